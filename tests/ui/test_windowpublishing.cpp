// The window publishes: "Связь" → "Публикация…" keeps a broker in the settings file's [publish]
// group by the command line's rules, and while connected every reading the window takes goes to
// a real mosquitto as pmeter-cli's do. The test waits for what the broker and the subscriber say,
// never for a time.
#include "clirig.h"
#include "log/logwindow.h"
#include "platform/settings.h"
#include "platform/timer.h"
#include "programtest.h"
#include "publish/publisher.h"
#include "scratchbroker.h"
#include "testmain.h"
#include "ui/publishingrules.h"

#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <memory>

namespace {

const QByteArray kDbm("\xE4\xC1\xEC"); // дБм
constexpr int kEventMs = 20000;        // the longest wait for any one event
const QString kReadingTopic = QStringLiteral("lab/pm1/reading");
const QString kStatusTopic = QStringLiteral("lab/pm1/status");

QJsonObject json(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

// The dialog's fields as the operator fills them in, and OK.
void fillIn(QDialog &dialog, const PublishSettings &settings)
{
    dialog.findChild<QLineEdit *>(QStringLiteral("urlField"))->setText(settings.url);
    dialog.findChild<QComboBox *>(QStringLiteral("qosList"))->setCurrentIndex(settings.qos);
    dialog.findChild<QLineEdit *>(QStringLiteral("caFileField"))->setText(settings.caFile);
    dialog.findChild<QLineEdit *>(QStringLiteral("meterField"))->setText(settings.meter);
    dialog.findChild<QPushButton *>(QStringLiteral("okButton"))->click();
}

PublishSettings fieldsOf(QDialog &dialog)
{
    PublishSettings settings;
    settings.url = dialog.findChild<QLineEdit *>(QStringLiteral("urlField"))->text();
    settings.qos = dialog.findChild<QComboBox *>(QStringLiteral("qosList"))->currentIndex();
    settings.caFile = dialog.findChild<QLineEdit *>(QStringLiteral("caFileField"))->text();
    settings.meter = dialog.findChild<QLineEdit *>(QStringLiteral("meterField"))->text();
    return settings;
}

QString problemOf(QDialog &dialog)
{
    const QLabel *problem = dialog.findChild<QLabel *>(QStringLiteral("problemLabel"));
    return problem->isHidden() ? QString() : problem->text();
}

} // namespace

class TestWindowPublishing : public ProgramTest
{
    Q_OBJECT

private slots:
    void init()
    {
        m_program = std::make_unique<ProgramFixture>();
        m_program->sim.setFixedReading("-12,5", kDbm);
        m_folder = std::make_unique<QTemporaryDir>();
        m_caFile = m_folder->filePath(QStringLiteral("lab-ca.pem"));
        QFile ca(m_caFile);
        QVERIFY(ca.open(QIODevice::WriteOnly) && ca.write("-----BEGIN CERTIFICATE-----\n") > 0);
    }
    void cleanup()
    {
        m_program.reset();
        m_folder.reset();
    }

    void menuItemInBothLanguages();
    void dialogTakesWhatTheCommandLineTakes_data();
    void dialogTakesWhatTheCommandLineTakes();
    void settingsAreKeptWithoutThePassword();
    void cancelKeepsTheSettings();
    void readingsReachTheBrokerAsTheCommandLines();
    void brokerAwayCostsNoReadingAndNoBox();
    void passwordFileThatCannotBeRead();
    void withoutUrlNothingShows();

private:
    // Keeps `settings` through the dialog; false when it refused them.
    bool keep(const PublishSettings &settings)
    {
        m_program->dialogs.fillIn = [settings](QDialog &dialog) {
            fillIn(dialog, settings);
        };
        controls().publishingAction->trigger();
        m_program->dialogs.fillIn = nullptr;
        return publishSettings() == settings;
    }
    PublishSettings broker(int port, const QString &user = QString()) const
    {
        PublishSettings settings;
        const QString who = user.isEmpty() ? QString() : user + QLatin1Char('@');
        settings.url =
            QStringLiteral("mqtt://") + who + QStringLiteral("127.0.0.1:%1/lab/pm1").arg(port);
        settings.meter = QStringLiteral("bench1");
        return settings;
    }
    QString stateText() const { return controls().publishingStateLabel->text(); }
    void tick()
    {
        controls().measurementTimer->fire();
        QVERIFY(m_program->finishExchange());
    }

    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_caFile;
};

void TestWindowPublishing::menuItemInBothLanguages()
{
    const MainWindowControls &ui = controls();
    const QList<QAction *> items = ui.linkMenu->actions();
    QCOMPARE(items.mid(0, 3),
             (QList<QAction *>{ui.keepGoingAction, ui.linkStatisticsAction, ui.publishingAction}));
    QCOMPARE(ui.publishingAction->text(), QStringLiteral("Публикация…"));
    ui.languageAction->trigger();
    QCOMPARE(ui.publishingAction->text(), QStringLiteral("Publishing…"));

    // The dialog follows the window's language.
    QString title;
    QString urlCaption;
    m_program->dialogs.fillIn = [&](QDialog &dialog) {
        title = dialog.windowTitle();
        urlCaption = dialog.findChild<QLabel *>(QStringLiteral("urlLabel"))->text();
    };
    ui.publishingAction->trigger();
    QCOMPARE(m_program->dialogs.dialogNames, QStringList{QStringLiteral("publishingDialog")});
    QCOMPARE(title, QStringLiteral("Publishing"));
    QCOMPARE(urlCaption, QStringLiteral("Broker URL:"));
}

void TestWindowPublishing::dialogTakesWhatTheCommandLineTakes_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("caFile"); // $CA: a readable file; $MISSING: none
    QTest::addColumn<QString>("meter");
    QTest::addColumn<int>("problem"); // PublishingCheck::Problem

    using Problem = PublishingCheck::Problem;
    QTest::newRow("no URL: nothing published") << ""
                                               << ""
                                               << "" << int(Problem::None);
    QTest::newRow("host, port and prefix") << "mqtt://127.0.0.1:1883/lab/pm1"
                                           << ""
                                           << "" << int(Problem::None);
    QTest::newRow("a user, the default port") << "mqtt://lab@broker/lab/pm1"
                                              << ""
                                              << "" << int(Problem::None);
    QTest::newRow("IPv6") << "mqtt://[::1]/lab/pm1"
                          << ""
                          << "" << int(Problem::None);
    QTest::newRow("TLS with a lab's CA") << "mqtts://broker/lab/pm1"
                                         << "$CA"
                                         << "" << int(Problem::None);
    QTest::newRow("a meter's name") << "mqtt://broker/lab/pm1"
                                    << ""
                                    << "bench_1-a" << int(Problem::None);
    QTest::newRow("a password in the URL") << "mqtt://lab:secret@broker/lab/pm1"
                                           << ""
                                           << "" << int(Problem::PasswordInUrl);
    QTest::newRow("no scheme") << "broker/lab/pm1"
                               << ""
                               << "" << int(Problem::Url);
    QTest::newRow("no topic prefix") << "mqtt://broker"
                                     << ""
                                     << "" << int(Problem::Url);
    QTest::newRow("a wildcard in the prefix") << "mqtt://broker/lab/#"
                                              << ""
                                              << "" << int(Problem::Url);
    QTest::newRow("a port out of range") << "mqtt://broker:70000/lab"
                                         << ""
                                         << "" << int(Problem::Url);
    QTest::newRow("a CA file without TLS") << "mqtt://broker/lab/pm1"
                                           << "$CA"
                                           << "" << int(Problem::CaFileWithoutTls);
    QTest::newRow("a CA file that is not there") << "mqtts://broker/lab/pm1"
                                                 << "$MISSING"
                                                 << "" << int(Problem::CaFileUnreadable);
    QTest::newRow("a meter's name with a space") << "mqtt://broker/lab/pm1"
                                                 << ""
                                                 << "bench 1" << int(Problem::Meter);
    QTest::newRow("a meter's name with a slash") << "mqtt://broker/lab/pm1"
                                                 << ""
                                                 << "lab/pm1" << int(Problem::Meter);
    QTest::newRow("a bad name without a URL") << ""
                                              << ""
                                              << "pm#1" << int(Problem::Meter);
}

void TestWindowPublishing::dialogTakesWhatTheCommandLineTakes()
{
    QFETCH(QString, url);
    QFETCH(QString, caFile);
    QFETCH(QString, meter);
    QFETCH(int, problem);
    caFile.replace(QLatin1String("$CA"), m_caFile);
    caFile.replace(QLatin1String("$MISSING"), m_folder->filePath(QStringLiteral("none.pem")));
    PublishSettings settings;
    settings.url = url;
    settings.qos = 2;
    settings.caFile = caFile;
    settings.meter = meter;
    QCOMPARE(int(checkPublishSettings(settings).problem), problem);

    bool accepted = false;
    QString said;
    m_program->dialogs.fillIn = [&](QDialog &dialog) {
        fillIn(dialog, settings);
        accepted = dialog.result() == QDialog::Accepted;
        said = problemOf(dialog);
    };
    controls().publishingAction->trigger();
    const bool fine = problem == int(PublishingCheck::Problem::None);
    QCOMPARE(accepted, fine);
    // The reason in the dialog, never a box; nothing kept.
    QCOMPARE(said.isEmpty(), fine);
    QVERIFY(m_program->dialogs.entries.isEmpty());
    QVERIFY(!said.contains(QLatin1String("secret")));
    const QByteArray file = fileBytes(m_program->config.filePath());
    QCOMPARE(file.contains("[publish]"), fine);
    QCOMPARE(publishSettings() == settings, fine);
}

void TestWindowPublishing::settingsAreKeptWithoutThePassword()
{
    qputenv("PMETER_MQTT_PASSWORD", "word-of-the-lab");
    const auto unset = qScopeGuard([] { qunsetenv("PMETER_MQTT_PASSWORD"); });
    PublishSettings settings;
    settings.url = QStringLiteral("mqtts://lab@broker.example:8884/lab/pm1");
    settings.qos = 0;
    settings.caFile = m_caFile;
    settings.meter = QStringLiteral("bench1");
    QVERIFY(keep(settings));

    const QByteArray file = fileBytes(m_program->config.filePath());
    const SettingsGroup group = settingsFromText(file).value(QStringLiteral("publish"));
    QCOMPARE(group.keys(), (QStringList{QStringLiteral("cafile"), QStringLiteral("meter"),
                                        QStringLiteral("qos"), QStringLiteral("url")}));
    QCOMPARE(group.value(QStringLiteral("url")), settings.url);
    QCOMPARE(group.value(QStringLiteral("qos")), QStringLiteral("0"));
    QVERIFY2(!file.contains("word-of-the-lab"), file.constData());
    // Beside what other tools wrote there.
    QCOMPARE(devicePathFor(QStringLiteral("COM4")), m_program->sim.slavePath());

    // The next start shows them in the dialog.
    ProgramWindows next;
    PublishSettings shown;
    m_program->dialogs.fillIn = [&shown](QDialog &dialog) {
        shown = fieldsOf(dialog);
    };
    MainWindowControls(next.main()).publishingAction->trigger();
    QCOMPARE(shown, settings);
}

void TestWindowPublishing::cancelKeepsTheSettings()
{
    const PublishSettings settings = broker(1883);
    QVERIFY(keep(settings));
    m_program->dialogs.fillIn = [](QDialog &dialog) {
        dialog.findChild<QLineEdit *>(QStringLiteral("urlField"))->setText(QString());
        dialog.findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    };
    controls().publishingAction->trigger();
    QCOMPARE(publishSettings(), settings);
}

void TestWindowPublishing::readingsReachTheBrokerAsTheCommandLines()
{
    if (!ScratchBroker::available() || !publishingBuiltIn())
        QSKIP("needs mosquitto, mosquitto_sub and a build that publishes");
    ScratchBroker mosquitto;
    QString error;
    QVERIFY2(mosquitto.start(&error), qPrintable(error));
    ScratchSubscriber subscriber(mosquitto.port(), QStringLiteral("lab/pm1/#"));
    QVERIFY(mosquitto.waitForLog(QStringLiteral("scratch-subscriber"), kEventMs));

    // What pmeter-cli publishes of the same reply at the same time: its read prints it.
    VirtualPacer pacer;
    const Run cli =
        runIn(args(QStringLiteral("read --format json --port COM4 --meter bench1")), pacer);
    QCOMPARE(cli.code, 0);
    const QByteArray cliMessage = cli.out.trimmed().toUtf8();

    QVERIFY(keep(broker(mosquitto.port())));
    m_program->connect();
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("MQTT\nесть связь"), kEventMs);
    ProgramFixture::click(controls().powerButton);
    QVERIFY(subscriber.waitFor(
        [](const QList<ScratchSubscriber::Message> &m) { return !m.isEmpty(); }, kEventMs));
    QVERIFY(subscriber.waitFor(
        [&](const QList<ScratchSubscriber::Message> &) {
            return !subscriber.payloads(kReadingTopic).isEmpty();
        },
        kEventMs));
    QCOMPARE(subscriber.payloads(kReadingTopic).constFirst(), cliMessage);
    // "online" went out before the first reading.
    QCOMPARE(subscriber.messages().constFirst().topic, kStatusTopic);
    QCOMPARE(subscriber.messages().constFirst().payload, QByteArray("online"));

    // A run with numbering and thresholds: the keys of pmeter-cli log's messages.
    logWindow().numberingBox->setChecked(true);
    logWindow().minMaxBox->setChecked(true);
    controls().continuousBox->setChecked(true);
    tick();
    m_program->sim.setFixedReading("20,0", kDbm); // above the upper threshold
    tick();
    controls().continuousBox->setChecked(false);
    QVERIFY(subscriber.waitFor(
        [&](const QList<ScratchSubscriber::Message> &) {
            return subscriber.payloads(kReadingTopic).size() == 3;
        },
        kEventMs));
    const QList<QByteArray> readings = subscriber.payloads(kReadingTopic);
    const QJsonObject first = json(readings.at(1));
    QCOMPARE(first.keys(),
             (QStringList{"alarm", "meter", "number", "port", "text", "time", "unit", "value"}));
    QCOMPARE(first.value("number").toInt(), 1);
    QVERIFY(first.value("alarm").isNull());
    QCOMPARE(first.value("meter").toString(), QStringLiteral("bench1"));
    QCOMPARE(first.value("port").toString(), QStringLiteral("COM4"));
    QCOMPARE(first.value("unit").toString(), QStringLiteral("dBm"));
    QCOMPARE(first.value("value").toDouble(), -12.5);
    const QJsonObject second = json(readings.at(2));
    QCOMPARE(second.value("number").toInt(), 2);
    QCOMPARE(second.value("alarm").toString(), QStringLiteral("upper"));
    QVERIFY(readings.at(2).contains("\"value\":20.0"));

    // Letting go of the connection ends with the statistics and "offline", the window going on.
    controls().connectBox->setChecked(false);
    QVERIFY(controls().publishingStateLabel->isHidden());
    QVERIFY(subscriber.waitFor(
        [&](const QList<ScratchSubscriber::Message> &) {
            return subscriber.payloads(kStatusTopic).size() == 2;
        },
        kEventMs));
    QCOMPARE(subscriber.payloads(kStatusTopic), (QList<QByteArray>{"online", "offline"}));
    const QList<QByteArray> statistics = subscriber.payloads(QStringLiteral("lab/pm1/statistics"));
    QVERIFY(!statistics.isEmpty());
    QCOMPARE(json(statistics.constLast()).value("meter").toString(), QStringLiteral("bench1"));
    QCOMPARE(json(statistics.constLast()).value("answered").toInt(), 2);
    QVERIFY(m_program->dialogs.entries.isEmpty());
}

void TestWindowPublishing::brokerAwayCostsNoReadingAndNoBox()
{
    if (!ScratchBroker::available() || !publishingBuiltIn())
        QSKIP("needs mosquitto, mosquitto_sub and a build that publishes");
    ScratchBroker mosquitto; // not started yet: its port refuses
    QVERIFY(keep(broker(mosquitto.port())));
    m_program->connect();
    QVERIFY(!controls().publishingStateLabel->isHidden());
    for (int i = 0; i < 3; ++i)
        ProgramFixture::click(controls().powerButton);
    controls().continuousBox->setChecked(true);
    tick();
    tick();
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("MQTT\nнет связи"), kEventMs);
    tick();
    // Every reading taken and recorded; no box.
    QCOMPARE(m_program->stepsWith(Qt::red), 6);
    QCOMPARE(mainWindow().linkStatistics().answered(), 3);
    QVERIFY(m_program->dialogs.entries.isEmpty());
    QVERIFY(controls().continuousBox->isChecked());
    // The tool tip says why, in the command line's words, without a password.
    QVERIFY(controls().publishingStateLabel->toolTip().contains(QStringLiteral("127.0.0.1")));
    controls().languageAction->trigger();
    QCOMPARE(stateText(), QStringLiteral("MQTT\nbroker away"));

    // The broker comes: the window finds it without the operator.
    QString error;
    QVERIFY2(mosquitto.start(&error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("MQTT\nconnected"), kEventMs);
    ScratchSubscriber subscriber(mosquitto.port(), kStatusTopic);
    QVERIFY(subscriber.waitFor(
        [](const QList<ScratchSubscriber::Message> &m) {
            return !m.isEmpty() && m.constLast().payload == "online";
        },
        kEventMs));
    controls().continuousBox->setChecked(false);
}

void TestWindowPublishing::passwordFileThatCannotBeRead()
{
    if (!publishingBuiltIn())
        QSKIP("needs a build that publishes");
    const QString missing = m_folder->filePath(QStringLiteral("no-such-password"));
    qputenv("PMETER_MQTT_PASSWORD_FILE", QFile::encodeName(missing));
    const auto unset = qScopeGuard([] { qunsetenv("PMETER_MQTT_PASSWORD_FILE"); });
    QVERIFY(keep(broker(1, QStringLiteral("lab"))));
    m_program->connect();
    // Said in the status line; the readings go on.
    QCOMPARE(stateText(), QStringLiteral("MQTT\nсбой"));
    QVERIFY(controls().publishingStateLabel->toolTip().contains(missing));
    ProgramFixture::click(controls().powerButton);
    QCOMPARE(m_program->stepsWith(Qt::red), 1);
    QVERIFY(m_program->dialogs.entries.isEmpty());
}

void TestWindowPublishing::withoutUrlNothingShows()
{
    m_program->connect();
    ProgramFixture::click(controls().powerButton);
    QVERIFY(controls().publishingStateLabel->isHidden());
    QVERIFY(!fileBytes(m_program->config.filePath()).contains("[publish]"));
    QVERIFY(m_program->dialogs.entries.isEmpty());
}

PMETER_TEST_MAIN(TestWindowPublishing)
#include "test_windowpublishing.moc"
