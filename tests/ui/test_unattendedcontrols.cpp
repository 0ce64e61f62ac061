// The window's controls while a run keeps going after faults: a command that cannot reach the
// instrument leaves the run, the connection and the log file alone; a silent instrument leaves the
// window free while its reply is awaited, and a stop meanwhile does not wait for it; the status
// line says what happened to the last reading. Against the virtual instrument; controls are found
// by their object names.
#include "platform/cp1251.h"
#include "platform/timer.h"
#include "programtest.h"
#include "protocol/readingsink.h"
#include "testmain.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

const QByteArray kDbm("\xE4\xC1\xEC"); // дБм
// The longest the window may take to answer while a reply is awaited.
constexpr qint64 kAnswerBoundMs = 200;

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QByteArray record(int number, const QByteArray &value)
{
    return QByteArray::number(number) + '\t' + value + '\t' + kDbm + "\t\r\n";
}

// The columns of `image`'s rows [top, bottom) that hold a pixel darker than the background.
std::optional<std::pair<int, int>> inkColumns(const QImage &image, int top, int bottom)
{
    std::optional<std::pair<int, int>> span;
    for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) >= 128)
                continue;
            if (!span)
                span = std::pair(x, x);
            span->first = std::min(span->first, x);
            span->second = std::max(span->second, x);
        }
    }
    return span;
}

} // namespace

class TestUnattendedControls : public ProgramTest
{
    Q_OBJECT

private slots:
    void init()
    {
        m_program = std::make_unique<ProgramFixture>();
        m_program->sim.setFixedReading("-12,5", kDbm);
        m_folder = std::make_unique<QTemporaryDir>();
        m_logPath = m_folder->filePath(QStringLiteral("run.txt"));
        // COM4 reaches the instrument through a link that the tests take away and put back.
        m_link = m_folder->filePath(QStringLiteral("ttyPM"));
        QVERIFY(QFile::link(m_program->sim.slavePath(), m_link));
        m_program->config.set(QStringLiteral("ports/COM4"), m_link);
    }
    void cleanup()
    {
        m_program.reset();
        m_folder.reset();
    }

    void commandWhileTheConverterIsAwayIsNotSent_data();
    void commandWhileTheConverterIsAwayIsNotSent();
    void withoutKeepGoingTheCommandEndsTheRunAsBefore();
    void silentInstrumentLeavesTheWindowFree();
    void stopWhileAReplyIsAwaited_data();
    void stopWhileAReplyIsAwaited();
    void withoutKeepGoingTheReadingBlocksAsBefore();
    void operatorsReadingLeavesTheWindowFree();
    void operatorsReadingShowsAsABlockingOne();
    void statusQueryLeavesTheWindowFree();
    void aReadingReachesEverySinkOnce_data();
    void aReadingReachesEverySinkOnce();
    void portFailureThatEndsARunIsCounted();
    void countsKeepAMarginFromTheEdge();
    void longDevicePathWrapsAtASlash();

private:
    template<typename T>
    T *control(const char *name)
    {
        T *found = mainWindow().findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    QAbstractButton *box(const char *name) { return control<QAbstractButton>(name); }
    Timer *timer(const char *name) { return control<Timer>(name); }
    QString statusText() { return control<QLabel>("linkStateLabel")->text(); }
    QString connectedText() const { return QStringLiteral("связь с COM4 (%1)").arg(m_link); }
    // Numbered values into m_logPath, "Непрерывно" ticked, one good reading recorded.
    void startRun(bool keepGoing);
    void tick()
    {
        timer("measurementTimer")->fire();
        QVERIFY(m_program->finishExchange());
    }
    // The operator's way to each control that talks to the instrument.
    void operate(const QString &control);

    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_logPath;
    QString m_link;
};

void TestUnattendedControls::startRun(bool keepGoing)
{
    control<QAction>("keepGoingAction")->setChecked(keepGoing);
    logWindow().findChild<QAbstractButton *>(QStringLiteral("numberingBox"))->setChecked(true);
    m_program->dialogs.saveAnswers.append(m_logPath);
    logWindow().findChild<QAbstractButton *>(QStringLiteral("saveToFileBox"))->setChecked(true);
    m_program->connect();
    box("continuousBox")->setChecked(true);
    QVERIFY(timer("measurementTimer")->isActive());
    tick();
    QCOMPARE(mainWindow().linkStatistics().answered(), 1);
}

void TestUnattendedControls::operate(const QString &name)
{
    if (name == QLatin1String("language")) {
        control<QAction>("languageAction")->trigger();
    } else if (name == QLatin1String("light")) {
        ProgramFixture::click(box("lightBox"));
    } else if (name == QLatin1String("frequency")) {
        ProgramFixture::pick(control<ComboBox>("frequencyList"), 5);
    } else if (name == QLatin1String("memory")) {
        control<QAction>("storeSlot2Action")->trigger();
    } else if (name == QLatin1String("power")) {
        ProgramFixture::click(box("powerButton"));
    } else if (name == QLatin1String("status")) {
        ProgramFixture::click(box("statusButton"));
    } else if (name == QLatin1String("reset")) {
        ProgramFixture::click(box("resetButton"));
    } else {
        QFAIL(qPrintable(name));
    }
}

void TestUnattendedControls::commandWhileTheConverterIsAwayIsNotSent_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("noticed"); // a reading found the converter gone before the click
    for (const char *control :
         {"language", "light", "frequency", "memory", "power", "status", "reset"}) {
        QTest::addRow("%s, the run waiting for the converter", control) << control << true;
        QTest::addRow("%s, the converter gone since the last reading", control) << control << false;
    }
}

void TestUnattendedControls::commandWhileTheConverterIsAwayIsNotSent()
{
    QFETCH(QString, control);
    QFETCH(bool, noticed);
    startRun(true);
    QVERIFY(QFile::remove(m_link));
    if (noticed) {
        tick();
        QVERIFY(timer("converterLookTimer")->isActive());
    }
    m_program->sim.clearFrames();
    const int portFailures = noticed ? 1 : 0;
    QCOMPARE(mainWindow().linkStatistics().count(LinkStatistics::Failure::PortFailed),
             portFailures);

    operate(control);

    // No box; the run, the connection and the log file as they were; the converter looked for.
    QCOMPARE(m_program->dialogs.texts(), QStringList());
    QVERIFY(box("continuousBox")->isChecked());
    QVERIFY(box("connectBox")->isChecked());
    QVERIFY(mainWindow().measurementLog().file.isOpen());
    QVERIFY(timer("converterLookTimer")->isActive());
    QCOMPARE(mainWindow().linkStatistics().count(LinkStatistics::Failure::PortFailed), 1);
    const bool english = control == QLatin1String("language");
    QCOMPARE(statusText(), english
                               ? QStringLiteral("command not sent: waiting for the converter")
                               : QStringLiteral("команда не отправлена: ожидание преобразователя"));
    // The look that finds the converter still away changes nothing.
    timer("converterLookTimer")->fire();
    QVERIFY(statusText().startsWith(english ? QStringLiteral("command not sent")
                                            : QStringLiteral("команда не отправлена")));

    // Back: the run goes on where it was.
    QVERIFY(QFile::link(m_program->sim.slavePath(), m_link));
    m_program->sim.setFixedReading("-13,0", kDbm);
    timer("converterLookTimer")->fire();
    QVERIFY(m_program->finishExchange());
    QCOMPARE(statusText(),
             english ? QStringLiteral("connected to COM4 (%1)").arg(m_link) : connectedText());
    QCOMPARE(mainWindow().linkStatistics().answered(), 2);
    QCOMPARE(m_program->sim.frames(), QList<QByteArray>{QByteArray(1, '\0')});
    QCOMPARE(m_program->dialogs.texts(), QStringList());
    box("continuousBox")->setChecked(false);
    QVERIFY(fileBytes(m_logPath).endsWith(record(1, "-12,5") + record(2, "-13,0")));
}

void TestUnattendedControls::withoutKeepGoingTheCommandEndsTheRunAsBefore()
{
    startRun(false);
    QVERIFY(QFile::remove(m_link));
    operate(QStringLiteral("light"));
    QCOMPARE(m_program->dialogs.texts(), QStringList{QStringLiteral("Устройство не подключено")});
    QVERIFY(!box("continuousBox")->isChecked());
    QVERIFY(!box("connectBox")->isChecked());
    QVERIFY(!mainWindow().measurementLog().file.isOpen());
}

void TestUnattendedControls::silentInstrumentLeavesTheWindowFree()
{
    ComTimeouts timeouts = ProgramFixture::shortTimeouts();
    timeouts.readTotalConstant = 3000;
    mainWindow().port().setTimeouts(timeouts);
    startRun(true);
    m_program->sim.setFault(sim::Fault::Silent);
    m_program->sim.clearFrames();

    // Measured on the event loop: when a zero timer fires after the tick, the longest gap between
    // the beats of a fast timer while the reply is awaited, and when a click is dealt with.
    QElapsedTimer clock;
    clock.start();
    qint64 zeroTimerAt = -1;
    qint64 lastBeat = 0;
    qint64 longestGap = 0;
    qint64 clickAt = -1;
    QString statusAtClick;
    QTimer beat;
    beat.setInterval(20);
    connect(&beat, &QTimer::timeout, this, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - lastBeat);
        lastBeat = clock.elapsed();
    });
    timer("measurementTimer")->fire();
    QTimer::singleShot(0, this, [&] { zeroTimerAt = clock.elapsed(); });
    QTimer::singleShot(100, this, [&] {
        ProgramFixture::click(box("powerButton"));
        clickAt = clock.elapsed();
        statusAtClick = statusText();
    });
    lastBeat = clock.elapsed();
    beat.start();
    QVERIFY(mainWindow().awaitsReply());
    QVERIFY(m_program->finishExchange());
    beat.stop();

    QVERIFY2(zeroTimerAt >= 0 && zeroTimerAt < kAnswerBoundMs,
             qPrintable(QString::number(zeroTimerAt)));
    QVERIFY2(longestGap < kAnswerBoundMs, qPrintable(QString::number(longestGap)));
    QVERIFY2(clickAt >= 0 && clickAt < 100 + kAnswerBoundMs, qPrintable(QString::number(clickAt)));
    // The click asked for another exchange meanwhile: refused, and said so.
    QCOMPARE(statusAtClick, QStringLiteral("команда не отправлена: ожидание ответа прибора"));
    QCOMPARE(m_program->sim.frames(), QList<QByteArray>{QByteArray(1, '\0')});

    // Counted as a reading with no reply, and said so.
    QCOMPARE(m_program->dialogs.texts(), QStringList());
    QCOMPARE(mainWindow().linkStatistics().count(LinkStatistics::Failure::TimedOut), 1);
    QCOMPARE(mainWindow().linkStatistics().answered(), 1);
    QCOMPARE(statusText(), QStringLiteral("нет ответа прибора на COM4 (%1)").arg(m_link));
    QCOMPARE(control<QLabel>("linkCountsLabel")->text(), QStringLiteral("1 / 1"));
    QVERIFY(timer("measurementTimer")->isActive());
    QVERIFY(!mainWindow().port().isOpen());

    // The next answer.
    m_program->sim.setFault(sim::Fault::None);
    m_program->sim.setFixedReading("-13,5", kDbm);
    tick();
    QCOMPARE(statusText(), connectedText());
    QCOMPARE(control<QLabel>("linkCountsLabel")->text(), QStringLiteral("2 / 1"));
    box("continuousBox")->setChecked(false);
    QVERIFY(fileBytes(m_logPath).endsWith(record(1, "-12,5") + record(2, "-13,5")));
}

void TestUnattendedControls::stopWhileAReplyIsAwaited_data()
{
    QTest::addColumn<QString>("stop");
    QTest::newRow("\"Непрерывно\" unticked") << "continuous";
    QTest::newRow("\"Установить связь\" unticked") << "connection";
    QTest::newRow("the program ends") << "program";
}

void TestUnattendedControls::stopWhileAReplyIsAwaited()
{
    QFETCH(QString, stop);
    ComTimeouts timeouts = ProgramFixture::shortTimeouts();
    timeouts.readTotalConstant = 30000;
    mainWindow().port().setTimeouts(timeouts);
    startRun(true);
    m_program->sim.setFault(sim::Fault::Silent);
    timer("measurementTimer")->fire();
    QVERIFY(mainWindow().awaitsReply());

    QElapsedTimer clock;
    clock.start();
    if (stop == QLatin1String("continuous"))
        box("continuousBox")->setChecked(false);
    else if (stop == QLatin1String("connection"))
        box("connectBox")->setChecked(false);
    else
        m_program.reset();
    QVERIFY2(clock.elapsed() < kAnswerBoundMs, qPrintable(QString::number(clock.elapsed())));
    // The file holds what was answered; its lock and the port are given back when the program ends.
    QVERIFY(fileBytes(m_logPath).endsWith(record(1, "-12,5")));
    if (!m_program)
        return;
    QVERIFY(!mainWindow().awaitsReply());
    QVERIFY(!box("continuousBox")->isChecked());
    QVERIFY(!mainWindow().measurementLog().file.isOpen());
    QVERIFY(!mainWindow().port().isOpen());
    // The reading cut short is neither an answer nor a failure.
    QCOMPARE(mainWindow().linkStatistics().answered(), 1);
    QCOMPARE(mainWindow().linkStatistics().failures(), 0);
    QCOMPARE(m_program->dialogs.texts(), QStringList());
    // Nothing of it comes later: a delivery it had posted is dropped.
    QCoreApplication::processEvents();
    QCOMPARE(mainWindow().linkStatistics().failures(), 0);
}

void TestUnattendedControls::withoutKeepGoingTheReadingBlocksAsBefore()
{
    startRun(false);
    m_program->sim.setFault(sim::Fault::Silent);
    timer("measurementTimer")->fire();
    // Over when the tick returns: the box, the run ended, the count.
    QVERIFY(!mainWindow().awaitsReply());
    QCOMPARE(m_program->dialogs.texts(), QStringList{QStringLiteral("Проверьте питание")});
    QVERIFY(!box("continuousBox")->isChecked());
    QCOMPARE(mainWindow().linkStatistics().count(LinkStatistics::Failure::TimedOut), 1);
    QCOMPARE(statusText(), QStringLiteral("нет ответа прибора на COM4 (%1)").arg(m_link));
}

void TestUnattendedControls::operatorsReadingLeavesTheWindowFree()
{
    ComTimeouts timeouts = ProgramFixture::shortTimeouts();
    timeouts.readTotalConstant = 3000;
    mainWindow().port().setTimeouts(timeouts);
    control<QAction>("keepGoingAction")->setChecked(true);
    m_program->connect();
    m_program->sim.setFault(sim::Fault::Silent);
    m_program->sim.clearFrames();
    auto *display = control<QLineEdit>("readingDisplay");
    const QString shown = display->text();

    QElapsedTimer clock;
    clock.start();
    ProgramFixture::click(box("powerButton"));
    const qint64 clickTook = clock.elapsed();
    QVERIFY(mainWindow().awaitsReply());
    // The event loop runs while the reply is awaited: a zero timer fires, and another control's
    // click is dealt with, both while the wait goes on.
    qint64 zeroTimerAt = -1;
    qint64 statusClickAt = -1;
    bool awaitedAtClick = false;
    QString statusAtClick;
    QTimer::singleShot(0, this, [&] { zeroTimerAt = clock.elapsed(); });
    QTimer::singleShot(50, this, [&] {
        ProgramFixture::click(box("statusButton"));
        statusClickAt = clock.elapsed();
        awaitedAtClick = mainWindow().awaitsReply();
        statusAtClick = statusText();
    });
    QVERIFY(m_program->finishExchange());

    QVERIFY2(clickTook < kAnswerBoundMs, qPrintable(QString::number(clickTook)));
    QVERIFY2(zeroTimerAt >= 0 && zeroTimerAt < clickTook + kAnswerBoundMs,
             qPrintable(QString::number(zeroTimerAt)));
    QVERIFY2(statusClickAt >= 0 && statusClickAt < 50 + kAnswerBoundMs,
             qPrintable(QString::number(statusClickAt)));
    QVERIFY(awaitedAtClick);
    // The status query would have been another exchange: refused, and said so.
    QCOMPARE(statusAtClick, QStringLiteral("команда не отправлена: ожидание ответа прибора"));
    QCOMPARE(m_program->sim.frames(), QList<QByteArray>{QByteArray(1, '\0')});

    // No reply: said in the status line, no box, the connection kept, nothing shown.
    QCOMPARE(m_program->dialogs.texts(), QStringList());
    QCOMPARE(statusText(), QStringLiteral("нет ответа прибора на COM4 (%1)").arg(m_link));
    QVERIFY(box("connectBox")->isChecked());
    QCOMPARE(display->text(), shown);
    QVERIFY(!mainWindow().port().isOpen());

    // The next one answers, and the window is free for the operator's next exchange.
    m_program->sim.setFault(sim::Fault::None);
    m_program->sim.setFixedReading("-13,5", kDbm);
    ProgramFixture::click(box("powerButton"));
    QVERIFY(m_program->finishExchange());
    QCOMPARE(display->text(), QStringLiteral("-13,5дБм"));
    QCOMPARE(statusText(), connectedText());
    QCOMPARE(m_program->dialogs.texts(), QStringList());
}

void TestUnattendedControls::statusQueryLeavesTheWindowFree()
{
    ComTimeouts timeouts = ProgramFixture::shortTimeouts();
    timeouts.readTotalConstant = 3000;
    mainWindow().port().setTimeouts(timeouts);
    control<QAction>("keepGoingAction")->setChecked(true);
    m_program->connect();
    auto *units = control<ComboBox>("unitsList");
    m_program->sim.setFault(sim::Fault::Silent);
    m_program->sim.clearFrames();

    QElapsedTimer clock;
    clock.start();
    ProgramFixture::click(box("statusButton"));
    const qint64 clickTook = clock.elapsed();
    QVERIFY(mainWindow().awaitsReply());
    qint64 powerClickAt = -1;
    bool awaitedAtClick = false;
    QString statusAtClick;
    QTimer::singleShot(50, this, [&] {
        ProgramFixture::click(box("powerButton"));
        powerClickAt = clock.elapsed();
        awaitedAtClick = mainWindow().awaitsReply();
        statusAtClick = statusText();
    });
    QVERIFY(m_program->finishExchange());
    QVERIFY2(clickTook < kAnswerBoundMs, qPrintable(QString::number(clickTook)));
    QVERIFY2(powerClickAt >= 0 && powerClickAt < 50 + kAnswerBoundMs,
             qPrintable(QString::number(powerClickAt)));
    QVERIFY(awaitedAtClick);
    QCOMPARE(statusAtClick, QStringLiteral("команда не отправлена: ожидание ответа прибора"));
    QCOMPARE(m_program->sim.frames(), QList<QByteArray>{QByteArray("ST\0", 3)});
    // What a status query with no reply does, as a blocking one does it.
    QCOMPARE(m_program->dialogs.texts(), QStringList{QStringLiteral("Проверьте питание")});
    QVERIFY(!box("connectBox")->isChecked());
    QVERIFY(!mainWindow().port().isOpen());

    // Answered: the lists show what the instrument reports.
    m_program->sim.setFault(sim::Fault::None);
    m_program->connect();
    QCOMPARE(units->currentIndex(), 1);
    VirtualInstrument::State state = m_program->sim.state();
    state.units = 2;
    m_program->sim.setState(state);
    ProgramFixture::click(box("statusButton"));
    QVERIFY(mainWindow().awaitsReply());
    QVERIFY(m_program->finishExchange());
    QCOMPARE(units->currentIndex(), 2);
    QCOMPARE(m_program->dialogs.texts(), QStringList{QStringLiteral("Проверьте питание")});
}

void TestUnattendedControls::operatorsReadingShowsAsABlockingOne()
{
    // The same readings by hand, awaited on the worker and blocking: the same window, pixel for
    // pixel.
    // Both through one path, which the status line shows.
    const QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("ttyPM"));
    const auto readByHand = [this, &link](bool keepGoing) {
        QFile::remove(link);
        if (!QFile::link(m_program->sim.slavePath(), link))
            return QImage();
        m_program->config.set(QStringLiteral("ports/COM4"), link);
        MainWindow &main = mainWindow();
        main.show();
        if (!QTest::qWaitForWindowExposed(&main))
            return QImage();
        control<QAction>("keepGoingAction")->setChecked(keepGoing);
        m_program->connect();
        for (const char *value : {"-12,5", "-3,25", "1,0"}) {
            m_program->sim.setFixedReading(value, kDbm);
            ProgramFixture::click(box("powerButton"));
            if (!m_program->finishExchange())
                return QImage();
        }
        if (!m_program->dialogs.texts().isEmpty())
            return QImage();
        return main.grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QImage awaited = readByHand(true);
    QVERIFY(!awaited.isNull());
    cleanup();
    init();
    const QImage blocking = readByHand(false);
    QVERIFY(!blocking.isNull());
    QCOMPARE(awaited, blocking);
}

namespace {

// Keeps every reading it is handed.
class RecordingSink final : public ReadingSink
{
public:
    void take(const Reading &reading) override { readings.append(reading); }
    QList<Reading> readings;
};

} // namespace

void TestUnattendedControls::aReadingReachesEverySinkOnce_data()
{
    QTest::addColumn<bool>("keepGoing");
    QTest::addColumn<bool>("byTimer"); // else by "Мощность"
    QTest::newRow("by the timer") << false << true;
    QTest::newRow("by hand") << false << false;
    QTest::newRow("by the timer, keeping going") << true << true;
    QTest::newRow("by hand, keeping going") << true << false;
}

// Each reading once, the same value in the display, the trace, the series, the log and any sink
// added: its time, value, unit, text, record number and alarm.
void TestUnattendedControls::aReadingReachesEverySinkOnce()
{
    QFETCH(bool, keepGoing);
    QFETCH(bool, byTimer);
    RecordingSink sink;
    mainWindow().addReadingSink(&sink);
    logWindow().minMaxBox->setChecked(true);
    logWindow().upperThresholdField->setText(QStringLiteral("-5"));
    startRun(keepGoing);
    if (!byTimer)
        box("continuousBox")->setChecked(false);
    sink.readings.clear();
    const std::size_t seriesBefore = mainWindow().readingSeries().size();
    const int stepsBefore = m_program->stepsWith(Qt::red);

    const char *values[] = {"-13,5", "-2,25", "-7,0"};
    for (const char *value : values) {
        m_program->sim.setFixedReading(value, kDbm);
        if (byTimer)
            tick();
        else
            ProgramFixture::click(box("powerButton"));
        QVERIFY(m_program->finishExchange());
    }
    QCOMPARE(m_program->dialogs.texts(), QStringList());
    QCOMPARE(sink.readings.size(), 3);
    const ReadingSeries &series = mainWindow().readingSeries();
    QCOMPARE(series.size(), seriesBefore + 3);
    QCOMPARE(m_program->stepsWith(Qt::red), stepsBefore + 3);
    for (int i = 0; i < 3; ++i) {
        const Reading &reading = sink.readings.at(i);
        const SeriesReading kept = series.at(seriesBefore + i);
        QCOMPARE(reading.value, QString::fromLatin1(values[i]));
        QCOMPARE(reading.unit, QStringLiteral("дБм"));
        QVERIFY(reading.number);
        QCOMPARE(kept.value, double(*reading.number));
        QCOMPARE(kept.time, reading.time);
        QCOMPARE(kept.unit, QStringLiteral("dBm"));
        QCOMPARE(kept.text, fromCp1251(reading.texts.display));
        QVERIFY(kept.text.endsWith(QString::fromLatin1(values[i]) + QStringLiteral("дБм")));
        // The record's number goes on from the run's first; the operator's own begin anew once
        // the run has ended.
        const qint32 number = byTimer ? i + 2 : i + 1;
        QCOMPARE(reading.record, std::optional<qint32>(number));
        QCOMPARE(kept.number, number);
        const bool above = i == 1;
        QCOMPARE(reading.alarm, above ? Reading::Alarm::Upper : Reading::Alarm::Within);
        QCOMPARE(kept.alarm, above ? ReadingAlarm::Upper : ReadingAlarm::None);
    }
    QCOMPARE(control<QLineEdit>("readingDisplay")->text(),
             fromCp1251(sink.readings.constLast().texts.display));
    if (byTimer) {
        box("continuousBox")->setChecked(false);
        const QByteArray file = fileBytes(m_logPath);
        for (const Reading &reading : std::as_const(sink.readings))
            QVERIFY(file.contains(QByteArray::number(*reading.record) + '\t' +
                                  reading.value.toLatin1() + '\t' + kDbm + '\t'));
    }
}

void TestUnattendedControls::portFailureThatEndsARunIsCounted()
{
    startRun(false);
    QVERIFY(QFile::remove(m_link));
    tick();
    QCOMPARE(m_program->dialogs.texts(), QStringList{QStringLiteral("Устройство не подключено")});
    QVERIFY(!box("continuousBox")->isChecked());
    const LinkStatistics &statistics = mainWindow().linkStatistics();
    QCOMPARE(statistics.count(LinkStatistics::Failure::PortFailed), 1);
    QVERIFY(statistics.lastFailure() && statistics.lastFailure()->portError);
    QCOMPARE(statistics.lastFailure()->portError->reason(), PortError::Reason::NotFound);
}

void TestUnattendedControls::countsKeepAMarginFromTheEdge()
{
    MainWindow &main = mainWindow();
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    startRun(true);
    // Wide digits on the right.
    for (int i = 0; i < 8; ++i)
        tick();
    QCOMPARE(control<QLabel>("linkCountsLabel")->text(), QStringLiteral("9 / 0"));
    const QImage image = main.grab().toImage();
    const QRect line = main.statusBar()->geometry();
    const std::optional<std::pair<int, int>> ink = inkColumns(image, line.top(), line.bottom() + 1);
    QVERIFY(ink);
    QVERIFY2(image.width() - 1 - ink->second >= 4,
             qPrintable(QStringLiteral("ink to x = %1 of %2").arg(ink->second).arg(image.width())));
    QVERIFY2(ink->first >= 4, qPrintable(QStringLiteral("ink from x = %1").arg(ink->first)));
}

void TestUnattendedControls::longDevicePathWrapsAtASlash()
{
    MainWindow &main = mainWindow();
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    const QString device =
        QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00");
    m_program->config.set(QStringLiteral("ports/COM33"), device);
    control<ComboBox>("portList")->setEditText(QStringLiteral("COM33"));
    m_program->connect();
    auto *label = control<QLabel>("linkStateLabel");
    QCOMPARE(label->text(), QStringLiteral("нет устройства %1").arg(device));

    // Two lines of ink: the words up to the last "/" that fits, then the device's own name.
    const QImage image = label->grab().toImage();
    const QFontMetrics metrics = label->fontMetrics();
    const int top = label->contentsRect().top();
    const QString lines[] = {QStringLiteral("нет устройства /dev/serial/by-id/"),
                             QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00")};
    for (int i = 0; i < 2; ++i) {
        const int lineTop = top + i * metrics.lineSpacing();
        const std::optional<std::pair<int, int>> ink =
            inkColumns(image, lineTop, lineTop + metrics.height());
        QVERIFY2(ink, qPrintable(lines[i]));
        const int width = ink->second - ink->first + 1;
        const int expected = metrics.boundingRect(lines[i]).width();
        QVERIFY2(std::abs(width - expected) <= 3,
                 qPrintable(QStringLiteral("line %1: %2 px of ink, \"%3\" takes %4")
                                .arg(i + 1)
                                .arg(width)
                                .arg(lines[i])
                                .arg(expected)));
    }
    const int thirdTop = top + 2 * metrics.lineSpacing();
    QVERIFY(!inkColumns(image, thirdTop, thirdTop + metrics.height()));
}

PMETER_TEST_MAIN(TestUnattendedControls)
#include "test_unattendedcontrols.moc"
