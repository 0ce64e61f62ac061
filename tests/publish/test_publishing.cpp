// pmeter-cli publishing to a real mosquitto on a loopback port of the test's own, against the
// virtual instrument. The runs take place in this process with virtual time between readings;
// what the broker does in between (start late, stop, come back) happens inside those waits, and
// the test waits for what the broker and the subscriber say, never for a time. The password's
// test runs the program itself.
#include "cli/cli.h"
#include "clirig.h"
#include "platform/comport.h"
#include "platform/cp1251.h"
#include "platform/exception.h"
#include "publish/publisher.h"
#include "publish/publishrules.h"
#include "scratchbroker.h"
#include "testmain.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>
#include <QTest>

#include <QDir>

#include <csignal>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Units as the instrument sends them, in Windows-1251 with one byte a letter. Escapes keep these
// bytes independent of the encoding of the source, where the same letters take two bytes each.
const QByteArray kDbm("\xE4\xC1\xEC");           // дБм
const QByteArray kDb("\xE4\xC1");                // дБ
const QByteArray kMicroWatt("\xEC\xEA\xC2\xF2"); // мкВт
constexpr int kEventMs = 20000;                  // the longest wait for any one event
// The topics are the path of the URL that url() builds plus a last level, so a change to "lab/pm1"
// there must be made here too.
const QString kReadingTopic = QStringLiteral("lab/pm1/reading");
const QString kStatusTopic = QStringLiteral("lab/pm1/status");

// The address given to --publish, which is also the text expected back in messages. It may hold a
// user name but never a password; the tests pass that by the environment or a file.
QString url(const ScratchBroker &broker, const QString &user = QString())
{
    const QString who = user.isEmpty() ? QString() : user + QLatin1Char('@');
    return QStringLiteral("mqtt://") + who +
           QStringLiteral("127.0.0.1:%1/lab/pm1").arg(broker.port());
}

// Text that is not a JSON object gives an empty object, so a broken payload shows up as missing
// keys in the caller's comparison.
QJsonObject json(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

// The record numbers of the readings received, in order.
QList<int> numbersIn(const QList<QByteArray> &payloads)
{
    // A payload without a whole "number" counts as -1, which no list from oneTo() contains, so it
    // fails the comparison and isn't skipped.
    QList<int> numbers;
    for (const QByteArray &payload : payloads)
        numbers.append(json(payload).value(QStringLiteral("number")).toInt(-1));
    return numbers;
}

// The numbers 1 to last, as a run with --count last should deliver them; empty for 0.
QList<int> oneTo(int last)
{
    QList<int> numbers;
    for (int n = 1; n <= last; ++n)
        numbers.append(n);
    return numbers;
}

// The record lines of a log file, after its header line (and the identification block before
// it, if any).
QList<QByteArray> recordsOf(const QString &path)
{
    // The header line ends in a tab before its line break, and the 3 skips those bytes. Only lines
    // closed by a line feed are counted, so a record still being written is left out:
    // "1\t-12,5\r\n2\t" gives one record. This lets recordsWritten() read the file while the
    // program writes it.
    const QByteArray bytes = fileBytes(path);
    const qsizetype header = bytes.indexOf("\t\r\n");
    return bytes.mid(header + 3).split('\n').mid(0, bytes.mid(header + 3).count('\n'));
}

// The latest status decides, because a second run on the same topic adds another "online" after an
// earlier "offline". Tests wait for this before they read the other payloads, as "offline" is the
// last message of a run.
bool statusEnded(ScratchSubscriber &subscriber)
{
    const QList<QByteArray> status = subscriber.payloads(kStatusTopic);
    return !status.isEmpty() && status.constLast() == "offline";
}

// The subscriber's session is on the broker and its subscription acknowledged.
bool subscribed(ScratchBroker &broker)
{
    // Readings are not retained, so one published before the subscription stands would never reach
    // the subscriber. Tests that count readings therefore call this before the run starts.
    return broker.waitForLog(QStringLiteral("Sending SUBACK to scratch-subscriber"), kEventMs);
}

// The subscriber has the reading of that number: pmeter-cli's client is connected and its queue
// flows. (The broker's own line on a new client comes before the client knows it is connected.)
bool received(ScratchSubscriber &subscriber, int number)
{
    // The messages handed to the condition are ignored; the payloads are fetched afresh at each
    // check. After kEventMs without the reading the result is false, which the callers keep in a
    // flag, since a check inside a pacer callback could not end the test.
    return subscriber.waitFor(
        [&](const auto &) {
            return numbersIn(subscriber.payloads(kReadingTopic)).contains(number);
        },
        kEventMs);
}

// Counts occurrences of the part, not lines that hold it. With "\n" it gives the number of
// complete lines.
int linesWith(const QString &text, const QString &part)
{
    return int(text.count(part));
}

} // namespace

// A typical test starts a broker, subscribes, runs "log" or "read" through CliRig, and then
// compares the exit code, standard error, the log file and what the subscriber got. Exit code 0
// means that every reading was published, 7 that some were not though the file is whole, and 2
// that the command was refused before a reading. The tests that signal the program, or need two of
// it at once, start it as a QProcess.
class TestPublishing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // The tests share one process and some set this variable, so it is cleared before each test;
    // otherwise the wrong password of refusedCredentials() would go along with the next run.
    void init() { qunsetenv("PMETER_MQTT_PASSWORD"); }

    void everyReadingPublishedOnce();
    void readPublishes();
    void readJsonIsWhatTheBrokerGets();
    void brokerStartsLate();
    void brokerRestartsMidRun();
    void fullQueueDropsTheOldest();
    void brokerNeverThere();
    void brokerBackWithinASecond();
    void lastAttemptAtTheEnd();
    void endWaitBounded();
    void stopWhileTheBrokerHangs();
    void endWaitGivesThePortBack();
    void keepGoingCountsWhatWasNotPublished_data();
    void keepGoingCountsWhatWasNotPublished();
    void refusedCredentials();
    void passwordFromFile();
    void passwordNeverShown();
    void twoMetersOnOneHost();
    void labMessages();
    void meterNamedByTheDevice();
    void tls_data();
    void tls();
    void unreadableTlsFile();
    void pahoThreadsGiveWay();
};

void TestPublishing::initTestCase()
{
    // A skip in initTestCase() skips the whole class, so a machine without mosquitto reports
    // skipped tests and not failed ones.
    if (!ScratchBroker::available())
        QSKIP("mosquitto, mosquitto_sub or mosquitto_passwd is not installed (scripts/setup "
              "installs them)");
}

void TestPublishing::everyReadingPublishedOnce()
{
    VirtualInstrument::Options options;
    // The instrument holds its name in Windows-1251; the JSON is checked further down against the
    // same name in Unicode, so the conversion is part of the test.
    options.identification = toCp1251(QStringLiteral("М3-51 № 7"));
    CliRig rig(options);
    ScratchBroker broker;
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    ScratchSubscriber subscriber(broker.port(), QStringLiteral("lab/pm1/#"));
    QVERIFY(subscribed(broker));

    feedReadings(
        rig, {{"-12,5", kDbm}, {"16,5", kDbm}, {"-75", kDb}, {"989,9", kMicroWatt}, {"1.5", "mW"}});
    // --identification puts a block of its own ahead of the header line, which recordsOf() has to
    // step over to find the five records.
    const QString file = rig.path(QStringLiteral("run.txt"));
    const Run run = rig.run({QStringLiteral("log"), QStringLiteral("--count"), QStringLiteral("5"),
                             QStringLiteral("--fields"), QStringLiteral("number,power,minmax,time"),
                             QStringLiteral("--identification"), QStringLiteral("-o"), file,
                             QStringLiteral("--publish"), url(broker)});
    QCOMPARE(run.err, QStringLiteral("pmeter-cli: 5 readings published to %1\n").arg(url(broker)));
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.err, QStringLiteral("pmeter-cli: 5 readings published to %1\n").arg(url(broker)));
    // The run's end doesn't mean that the subscriber has everything yet: its messages come through
    // a process of its own. Waiting for "offline" makes the lists below complete.
    QVERIFY2(subscriber.waitFor([&](const auto &) { return statusEnded(subscriber); }, kEventMs),
             qPrintable(subscriber.errors()));

    // Once each, in order, as the file has them.
    const QList<QByteArray> readings = subscriber.payloads(kReadingTopic);
    QCOMPARE(numbersIn(readings), oneTo(5));
    const QList<QByteArray> records = recordsOf(file);
    QCOMPARE(records.size(), 5);
    const QStringList units{"dBm", "dBm", "dB", "uW", "mW"};
    // The number is set right in five places before the unit: "16,5" becomes " 16,5" and "-75"
    // becomes "  -75". The instrument's own decimal sign stays, so "1.5" keeps its point here,
    // while "value" is a plain number.
    const QStringList texts{"-12,5дБм", " 16,5дБм", "  -75дБ", "989,9мкВт", "  1.5mW"};
    const QList<double> values{-12.5, 16.5, -75, 989.9, 1.5};
    // The thresholds compare the value as it stands, whatever its unit, as the window does.
    const QList<QJsonValue> alarms{QJsonValue(), QStringLiteral("upper"), QStringLiteral("lower"),
                                   QStringLiteral("upper"), QJsonValue()};
    for (int i = 0; i < 5; ++i) {
        const QJsonObject reading = json(readings.at(i));
        QCOMPARE(reading.value(QStringLiteral("value")).toDouble(), values.at(i));
        QCOMPARE(reading.value(QStringLiteral("unit")).toString(), units.at(i));
        // QJsonValue() is null, which differs from the undefined value of an absent key. A reading
        // within the thresholds must therefore carry "alarm": null, whereas a "read", which has no
        // thresholds, leaves the key out.
        QCOMPARE(reading.value(QStringLiteral("alarm")), alarms.at(i));
        QCOMPARE(reading.value(QStringLiteral("port")).toString(), QStringLiteral("COM4"));
        QCOMPARE(reading.value(QStringLiteral("instrument")).toString(),
                 QStringLiteral("М3-51 № 7"));
        // All five times are compared with the one value that the rig's clock has after the run.
        QCOMPARE(reading.value(QStringLiteral("time")).toString(),
                 isoTimeWithOffset(rig.clock.now));
        // The text is the display's, value and unit as the instrument sent them.
        QCOMPARE(reading.value(QStringLiteral("text")).toString(), texts.at(i));
    }
    // The link's state, and what stays for a subscriber that comes later.
    QCOMPARE(subscriber.payloads(kStatusTopic), (QList<QByteArray>{"online", "offline"}));
    // The second subscriber needs an id of its own: a broker drops the older of two clients with
    // the same id. It joins after the run, so only a retained message can reach it, and that must
    // be "offline" and not the earlier "online".
    ScratchSubscriber later(broker.port(), kStatusTopic, {}, QStringLiteral("later"));
    QVERIFY(later.waitFor([](const auto &m) { return !m.isEmpty(); }, kEventMs));
    QCOMPARE(later.payloads(kStatusTopic), QList<QByteArray>{"offline"});
    // The client id names the host and the device that COM4 maps to.
    const QString device = rig.sim.slavePath();
    // The spaces on both sides of the id keep a longer id that merely contains this one from
    // matching.
    QVERIFY(broker.waitForLog(QStringLiteral(" as %1 ").arg(mqttClientId(
                                  QSysInfo::machineHostName(), clientIdDeviceName(device, device))),
                              kEventMs));
    QVERIFY(rig.portReleased());
}

void TestPublishing::readPublishes()
{
    CliRig rig;
    ScratchBroker broker;
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    ScratchSubscriber subscriber(broker.port(), QStringLiteral("lab/pm1/#"));
    QVERIFY(subscribed(broker));
    feedReadings(rig, {{"-12,5", kDbm}, {"3.25", "dBm"}});

    // QoS 0 is asked for here, where the other tests leave the default. There is no
    // acknowledgement at that level, yet the run must still end with code 0 and deliver both
    // readings.
    const Run run = rig.run(args("read --count 2 --interval 1 --qos 0 --publish " + url(broker)));
    QCOMPARE(run.code, 0);
    // Printed values use the decimal comma even when the instrument sent a point: "3.25" comes out
    // as "3,25". The published number is the same either way.
    QCOMPARE(run.out, QStringLiteral("-12,5 дБм\n3,25 dBm\n"));
    QVERIFY(subscriber.waitFor([&](const auto &) { return statusEnded(subscriber); }, kEventMs));
    const QList<QByteArray> readings = subscriber.payloads(kReadingTopic);
    QCOMPARE(readings.size(), 2);
    // No numbering, thresholds or identification in a read: their keys are left out.
    const QJsonObject first = json(readings.at(0));
    // QJsonObject::keys() is sorted, so this list must be alphabetical, whatever the order in the
    // payload.
    QCOMPARE(first.keys(), (QStringList{"meter", "port", "text", "time", "unit", "value"}));
    QCOMPARE(first.value(QStringLiteral("text")).toString(), QStringLiteral("-12,5дБм"));
    QCOMPARE(json(readings.at(1)).value(QStringLiteral("value")).toDouble(), 3.25);
    // The broker logs duplicate flag, QoS, retain flag and message id. q0 shows that the option
    // took effect, r0 that a reading is not retained, and m0 is what a QoS 0 message has, since it
    // carries no id.
    QVERIFY(
        broker.waitForLogCount(QStringLiteral("(d0, q0, r0, m0, 'lab/pm1/reading'"), 2, kEventMs));
}

void TestPublishing::readJsonIsWhatTheBrokerGets()
{
    CliRig rig;
    ScratchBroker broker;
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    ScratchSubscriber subscriber(broker.port(), QStringLiteral("lab/pm1/#"));
    QVERIFY(subscribed(broker));
    feedReadings(rig, {{"-12,5", kDbm}, {"-30", kDbm}, {"989,9", kMicroWatt}});

    const Run run = rig.run(args("read --count 3 --interval 1 --json --publish " + url(broker)));
    QCOMPARE(run.code, 0);
    QVERIFY(subscriber.waitFor([&](const auto &) { return statusEnded(subscriber); }, kEventMs));
    // Byte for byte, key for key: a tool reads standard output as it reads the broker.
    QList<QByteArray> printed = run.outBytes.split('\n');
    // The output ends in a line feed, so the split leaves one empty item behind the last line.
    // Taking it off checks that final line feed and leaves one item per reading.
    QCOMPARE(printed.takeLast(), QByteArray());
    QCOMPARE(printed, subscriber.payloads(kReadingTopic));
    QCOMPARE(printed.size(), 3);
}

void TestPublishing::brokerStartsLate()
{
    CliRig rig;
    ScratchBroker broker;
    QString error;
    // The subscriber's session is kept on the broker across its stop.
    QVERIFY2(broker.start(&error), qPrintable(error));
    ScratchSubscriber subscriber(broker.port(), QStringLiteral("lab/pm1/#"));
    QVERIFY(subscribed(broker));
    // The broker is needed first, to take the subscription, and must be gone before the run so
    // that the first connection attempt fails.
    broker.stop();

    rig.sim.setFixedReading("-12,5", kDbm);
    bool started = false;
    // Wait n comes after reading n. Time in the run is virtual, so the callback can block for as
    // long as the broker really needs without disturbing the interval. Here readings 1 and 2 are
    // taken with no broker, and the run goes on only when the queued reading 2 has arrived.
    rig.pacer.onWait = [&](int wait) {
        if (wait == 2) {
            started = broker.start(&error) && received(subscriber, 2);
        }
    };
    const QString file = rig.path(QStringLiteral("run.txt"));
    const Run run = rig.run({QStringLiteral("log"), QStringLiteral("--count"), QStringLiteral("6"),
                             QStringLiteral("--fields"), QStringLiteral("number,power"),
                             QStringLiteral("-o"), file, QStringLiteral("--publish"), url(broker)});
    QVERIFY2(started, qPrintable(error + broker.log()));
    QCOMPARE(run.code, 0);
    // Said once each: the broker's absence at the start, its coming, and the count.
    QCOMPARE(linesWith(run.err, QStringLiteral("\n")), 3);
    QVERIFY2(run.err.startsWith(QStringLiteral("pmeter-cli: cannot reach the broker at %1 (no "
                                               "connection); readings wait in a queue of up to "
                                               "10000")
                                    .arg(url(broker))),
             qPrintable(run.err));
    QCOMPARE(
        linesWith(run.err,
                  QStringLiteral("pmeter-cli: the broker at %1 is there again").arg(url(broker))),
        1);
    QVERIFY(run.err.endsWith(
        QStringLiteral("pmeter-cli: 6 readings published to %1\n").arg(url(broker))));
    QCOMPARE(recordsOf(file).size(), 6);
    // With the default QoS a reading can still be on its way when the run ends, so the test waits
    // for six payloads and then compares numbers and order. Readings 1 and 2 from the queue must
    // come ahead of the later ones.
    QVERIFY2(
        subscriber.waitFor(
            [&](const auto &) { return subscriber.payloads(kReadingTopic).size() >= 6; }, kEventMs),
        qPrintable(subscriber.errors()));
    QCOMPARE(numbersIn(subscriber.payloads(kReadingTopic)), oneTo(6));
}

void TestPublishing::brokerRestartsMidRun()
{
    CliRig rig;
    ScratchBroker broker;
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    ScratchSubscriber subscriber(broker.port(), QStringLiteral("lab/pm1/#"));
    QVERIFY(subscribed(broker));

    rig.sim.setFixedReading("-12,5", kDbm);
    bool connected = false;
    bool back = false;
    // Reading 1 must have arrived before the broker stops, or the run would report a broker it
    // cannot reach and not one it lost. The broker is away from wait 3 to wait 6, so readings 4, 5
    // and 6 are taken without it, and 7 to 9 after its return.
    rig.pacer.onWait = [&](int wait) {
        if (wait == 1)
            connected = received(subscriber, 1);
        if (wait == 3)
            broker.stop();
        if (wait == 6)
            back = broker.start(&error) && received(subscriber, 6);
    };
    const QString file = rig.path(QStringLiteral("run.txt"));
    const Run run = rig.run({QStringLiteral("log"), QStringLiteral("--count"), QStringLiteral("9"),
                             QStringLiteral("--fields"), QStringLiteral("number,power"),
                             QStringLiteral("-o"), file, QStringLiteral("--publish"), url(broker)});
    QVERIFY(connected);
    QVERIFY2(back, qPrintable(error + broker.log()));
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QCOMPARE(linesWith(run.err, QStringLiteral("\n")), 3);
    QCOMPARE(linesWith(run.err, QStringLiteral(
                                    "pmeter-cli: lost the broker at %1 (the connection was lost); ")
                                    .arg(url(broker))),
             1);
    QCOMPARE(
        linesWith(run.err,
                  QStringLiteral("pmeter-cli: the broker at %1 is there again").arg(url(broker))),
        1);
    QVERIFY(run.err.endsWith(
        QStringLiteral("pmeter-cli: 9 readings published to %1\n").arg(url(broker))));

    // No record missing from the file, and every reading delivered: those taken while the
    // broker was away after its return. QoS 1 may deliver one twice, never none.
    QCOMPARE(recordsOf(file).size(), 9);
    // The set holds each number once, so a reading delivered twice doesn't bring the count to nine
    // while another is still missing.
    QVERIFY2(subscriber.waitFor(
                 [&](const auto &) {
                     const QList<int> got = numbersIn(subscriber.payloads(kReadingTopic));
                     return QSet<int>(got.cbegin(), got.cend()).size() == 9;
                 },
                 kEventMs),
             qPrintable(subscriber.errors()));
    const QList<int> got = numbersIn(subscriber.payloads(kReadingTopic));
    const QList<int> all = oneTo(9);
    QCOMPARE(QSet<int>(got.cbegin(), got.cend()), QSet<int>(all.cbegin(), all.cend()));
}

void TestPublishing::fullQueueDropsTheOldest()
{
    CliRig rig;
    // A queue of three makes it overflow within a short run; the default of 10000 would never fill
    // here.
    rig.adjust = [](CliContext &context) {
        context.publishQueueLimit = 3;
    };
    ScratchBroker broker;
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    ScratchSubscriber subscriber(broker.port(), QStringLiteral("lab/pm1/#"));
    QVERIFY(subscribed(broker));
    broker.stop();

    rig.sim.setFixedReading("-12,5", kDbm);
    bool started = false;
    // Six readings are taken with no broker and a queue of three, so 1, 2 and 3 are certain to be
    // dropped and 4, 5 and 6 are the most that can be left when it starts.
    rig.pacer.onWait = [&](int wait) {
        if (wait == 6)
            started = broker.start(&error) && received(subscriber, 6);
    };
    const QString file = rig.path(QStringLiteral("run.txt"));
    const Run run = rig.run({QStringLiteral("log"), QStringLiteral("--count"), QStringLiteral("8"),
                             QStringLiteral("--fields"), QStringLiteral("number,power"),
                             QStringLiteral("-o"), file, QStringLiteral("--publish"), url(broker)});
    QVERIFY2(started, qPrintable(error + broker.log()));
    // Dropped readings make the exit code 7 even though the connection stands again at the end and
    // the file has all eight records.
    QCOMPARE(run.code, 7);
    QVERIFY2(run.err.contains(QStringLiteral("readings wait in a queue of up to 3, the oldest "
                                             "dropped first")),
             qPrintable(run.err));
    QCOMPARE(recordsOf(file).size(), 8);

    // The newest readings went out; the oldest were dropped, and counted.
    const bool newest = subscriber.waitFor(
        [&](const auto &) { return numbersIn(subscriber.payloads(kReadingTopic)).contains(8); },
        kEventMs);
    const QList<int> got = numbersIn(subscriber.payloads(kReadingTopic));
    QVERIFY2(newest,
             qPrintable(run.err + subscriber.payloads(kReadingTopic).join('\n') + broker.log()));
    // At its return the queue held the three newest; the status sent then, and readings taken
    // before the queue went out, may have pushed out more of the oldest.
    QVERIFY2(got.size() >= 2 && got.size() <= 5, qPrintable(run.err));
    // What arrived must be an unbroken run up to 8. With four received, mid(4) is 5, 6, 7, 8, and
    // the message must then speak of 4 of 8 not published. Tying both to the received count allows
    // for the timing without accepting a gap.
    QCOMPARE(got, oneTo(8).mid(8 - got.size()));
    QVERIFY2(run.err.endsWith(QStringLiteral("pmeter-cli: %1 of 8 readings not published to %2\n")
                                  .arg(8 - got.size())
                                  .arg(url(broker))),
             qPrintable(run.err));
}

void TestPublishing::brokerNeverThere()
{
    CliRig rig;
    ScratchBroker broker; // its port, never started
    rig.sim.setFixedReading("-12,5", kDbm);
    const QString file = rig.path(QStringLiteral("run.txt"));
    const Run run = rig.run({QStringLiteral("log"), QStringLiteral("--count"), QStringLiteral("3"),
                             QStringLiteral("-o"), file, QStringLiteral("--publish"), url(broker)});
    // The readings themselves succeeded, so the failure is only in the code and the two lines: one
    // at the first failed attempt, one with the count at the end. Later attempts add nothing.
    QCOMPARE(run.code, 7);
    QCOMPARE(run.err,
             QStringLiteral("pmeter-cli: cannot reach the broker at %1 (no connection); readings "
                            "wait in a queue of up to 10000, the oldest dropped first, until it "
                            "is there\npmeter-cli: 3 of 3 readings not published to %1\n")
                 .arg(url(broker)));
    QCOMPARE(recordsOf(file).size(), 3);
    QVERIFY(rig.portReleased());
}

void TestPublishing::brokerBackWithinASecond()
{
    CliRig rig;
    ScratchBroker broker;
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    ScratchSubscriber subscriber(broker.port(), QStringLiteral("lab/pm1/#"));
    QVERIFY(subscribed(broker));

    rig.sim.setFixedReading("-12,5", kDbm);
    bool connected = false;
    bool tried = false;
    bool started = false;
    // Stays -1 if reading 2 never arrives, which the check after the run tells apart from a slow
    // return.
    qint64 backMs = -1;
    rig.pacer.onWait = [&](int wait) {
        // The broker is stopped only once reading 1 is through, so reading 2 is sure to be taken
        // while it is away. Its arrival is then a measure of the reconnection alone.
        if (wait == 1) {
            connected = received(subscriber, 1);
            broker.stop();
        }
        if (wait == 2) {
            // Away for three attempts, each refused at once: a pause doubled after each would
            // be past a second by now.
            {
                // The listener takes the broker's port and drops each connection, which counts the
                // attempts. The inner braces end its life before broker.start(), which needs the
                // same port. Pauses doubling from 0.2 s would be 0.2, 0.4 and then 0.8 s, far more
                // than the steady pause expected here.
                SilentListener dying(broker.port(), true);
                tried = dying.listening() && dying.waitForConnections(3, kEventMs);
            }
            started = broker.start(&error);
            QElapsedTimer back;
            back.start();
            if (subscriber.waitFor(
                    [&](const auto &) {
                        return numbersIn(subscriber.payloads(kReadingTopic)).contains(2);
                    },
                    kEventMs))
                backMs = back.elapsed();
        }
    };
    const QString file = rig.path(QStringLiteral("run.txt"));
    const Run run = rig.run({QStringLiteral("log"), QStringLiteral("--count"), QStringLiteral("3"),
                             QStringLiteral("--fields"), QStringLiteral("number,power"),
                             QStringLiteral("-o"), file, QStringLiteral("--publish"), url(broker)});
    QVERIFY(connected);
    QVERIFY(tried);
    QVERIFY2(started, qPrintable(error));
    // The reading held while the broker was away reaches it soon after its return: one retry
    // pause (0.2 s, and up to 0.1 s for Paho to see an attempt fail), the turn of Paho's idle loop
    // (0.1 s) and the second its receive thread polls a new socket before it sends CONNECT;
    // 20 returns took 1.19 to 1.39 s.
    QVERIFY2(backMs >= 0 && backMs <= 1700, qPrintable(QString::number(backMs)));
    QVERIFY2(run.code == 0, qPrintable(run.err));
}

void TestPublishing::lastAttemptAtTheEnd()
{
    CliRig rig;
    // No retry comes within the run: only the end's own attempt can reach the broker.
    rig.adjust = [](CliContext &context) {
        // Ten minutes between attempts, far longer than the test lasts.
        context.publishRetryMs = 600000;
    };
    ScratchBroker broker;
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    ScratchSubscriber subscriber(broker.port(), QStringLiteral("lab/pm1/#"));
    QVERIFY(subscribed(broker));

    rig.sim.setFixedReading("-12,5", kDbm);
    bool connected = false;
    bool lost = false;
    bool started = false;
    rig.pacer.onWait = [&](int wait) {
        if (wait == 1) {
            connected = received(subscriber, 1);
            broker.stop();
        }
        if (wait == 2) {
            // The run has seen the broker go before it comes back just ahead of the end.
            SilentListener dying(broker.port(), true);
            lost = dying.listening() && dying.waitForConnections(1, kEventMs);
        }
        if (wait == 3)
            started = broker.start(&error);
    };
    const QString file = rig.path(QStringLiteral("run.txt"));
    const Run run = rig.run({QStringLiteral("log"), QStringLiteral("--count"), QStringLiteral("4"),
                             QStringLiteral("--fields"), QStringLiteral("number,power"),
                             QStringLiteral("-o"), file, QStringLiteral("--publish"), url(broker)});
    QVERIFY(connected);
    QVERIFY(lost);
    QVERIFY2(started, qPrintable(error));
    // Readings 2, 3 and 4 were all queued at the end of the run. Code 0 and the full count show
    // that the last attempt connected and that the queue was emptied before the program gave up
    // its client.
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QVERIFY(run.err.endsWith(
        QStringLiteral("pmeter-cli: 4 readings published to %1\n").arg(url(broker))));
    QVERIFY(subscriber.waitFor(
        [&](const auto &) { return numbersIn(subscriber.payloads(kReadingTopic)).contains(4); },
        kEventMs));
}

void TestPublishing::endWaitBounded()
{
    CliRig rig;
    rig.adjust = [](CliContext &context) {
        // The end of a run waits for the broker in real time, not in the rig's virtual time, so
        // the limit is cut to 300 ms to keep the test short.
        context.publishDrainMs = 300;
    };
    ScratchBroker broker; // its port, taken by a broker that never answers
    // Unlike a closed port, this one accepts the TCP connection and then says nothing, so the
    // client is left waiting for the broker's answer. Only the limit on the end wait can finish
    // the run.
    SilentListener hanging(broker.port(), false);
    QVERIFY(hanging.listening());
    rig.sim.setFixedReading("-12,5", kDbm);
    const QString file = rig.path(QStringLiteral("run.txt"));
    const Run run = rig.run({QStringLiteral("log"), QStringLiteral("--count"), QStringLiteral("2"),
                             QStringLiteral("-o"), file, QStringLiteral("--publish"), url(broker)});
    QCOMPARE(run.code, 7);
    QVERIFY2(
        run.err.endsWith(
            QStringLiteral("pmeter-cli: 2 of 2 readings not published to %1\n").arg(url(broker))),
        qPrintable(run.err));
    QCOMPARE(recordsOf(file).size(), 2);
    // Shows that the client did connect and was held up by the silence; without it a refused
    // connection would give the same count and code.
    QVERIFY(hanging.waitForConnections(1, kEventMs));
    QVERIFY(rig.portReleased());
}

namespace {

// pmeter-cli logging from `sim` and publishing to a broker's place that never answers.
void startLogging(QProcess &run,
                  VirtualInstrument &sim,
                  const QString &file,
                  int brokerPort,
                  const QStringList &more)
{
    // There is no --count among these arguments, so the run goes on until a signal unless the
    // caller adds one in `more`. A reading every 0,05 s of real time gives a few records quickly.
    // The caller owns the process and must wait for it to end.
    run.start(QStringLiteral(PMETER_CLI),
              QStringList{QStringLiteral("log"), QStringLiteral("--port"), sim.slavePath(),
                          QStringLiteral("--interval"), QStringLiteral("0,05"),
                          QStringLiteral("--fields"), QStringLiteral("number,power"),
                          QStringLiteral("-o"), file, QStringLiteral("--publish"),
                          QStringLiteral("mqtt://127.0.0.1:%1/lab/pm1").arg(brokerPort)} +
                  more);
}

bool recordsWritten(const QString &file, int count)
{
    // Polls the file every 10 ms. qWait() runs the event loop meanwhile, which a sleep would not,
    // so Qt objects in this process keep working. The result is false if the records don't come
    // within kEventMs.
    QDeadlineTimer deadline(kEventMs);
    while (!deadline.hasExpired()) {
        if (recordsOf(file).size() >= count)
            return true;
        QTest::qWait(10);
    }
    return false;
}

} // namespace

void TestPublishing::stopWhileTheBrokerHangs()
{
    VirtualInstrument sim;
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    sim.setFixedReading("-12,5", kDbm);
    ScratchBroker broker; // its port, taken by a broker that never answers
    SilentListener hanging(broker.port(), false);
    QVERIFY(hanging.listening());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("run.txt"));
    QProcess run;
    startLogging(run, sim, file, broker.port(), {});
    // Both waits matter: the signal must come when the client is stuck in its connection and when
    // there are records to be counted as not published.
    QVERIFY(hanging.waitForConnections(1, kEventMs));
    QVERIFY(recordsWritten(file, 3));

    QElapsedTimer stop;
    stop.start();
    QCOMPARE(::kill(pid_t(run.processId()), SIGTERM), 0);
    QVERIFY(run.waitForFinished(kEventMs));
    const qint64 stopMs = stop.elapsed();
    // On Unix, QProcess reports a process ended by a signal as CrashExit, with the signal's number
    // as exit code. The program thus writes its last line and then ends by SIGTERM itself, so a
    // shell or service manager sees a stopped process and not an ordinary exit.
    QCOMPARE(run.exitStatus(), QProcess::CrashExit);
    QCOMPARE(run.exitCode(), SIGTERM);
    // Not the connect's time-out: the run ends at once, what the broker did not get counted.
    QVERIFY2(stopMs < 1000, qPrintable(QString::number(stopMs)));
    const QString err = QString::fromUtf8(run.readAllStandardError());
    // Records go on being written until the signal takes effect, so their number is read from the
    // finished file. It fills both places of %1: nothing was published, hence for instance "7 of
    // 7".
    const int records = int(recordsOf(file).size());
    QVERIFY2(err.endsWith(QStringLiteral("pmeter-cli: %1 of %1 readings not published to "
                                         "mqtt://127.0.0.1:%2/lab/pm1\n")
                              .arg(records)
                              .arg(broker.port())),
             qPrintable(err));
    // The instrument is still running, so the port can be opened only if the stopped program has
    // let go of it.
    QVERIFY(portOpens(sim.slavePath()));
    sim.stop();
}

void TestPublishing::endWaitGivesThePortBack()
{
    VirtualInstrument sim;
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    sim.setFixedReading("-12,5", kDbm);
    ScratchBroker broker;
    SilentListener hanging(broker.port(), false);
    QVERIFY(hanging.listening());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("run.txt"));
    QProcess run;
    // With a count the readings end by themselves, and what keeps the process alive afterwards is
    // the wait for the silent broker.
    startLogging(run, sim, file, broker.port(), {QStringLiteral("--count"), QStringLiteral("3")});
    QVERIFY(hanging.waitForConnections(1, kEventMs));
    QVERIFY(recordsWritten(file, 3));

    // The run waits for the broker at its end (ten seconds); the port is free meanwhile.
    QDeadlineTimer deadline(kEventMs);
    bool free = false;
    // The loop also ends if the program does, so a port that comes free only at exit can't pass
    // for one given back during the wait. The state check after it confirms that the program was
    // still running.
    while (!free && !deadline.hasExpired() && run.state() == QProcess::Running) {
        free = portOpens(sim.slavePath());
        if (!free)
            QTest::qWait(10);
    }
    QVERIFY(free);
    QCOMPARE(run.state(), QProcess::Running);

    // A signal cuts the end wait short.
    QElapsedTimer stop;
    stop.start();
    QCOMPARE(::kill(pid_t(run.processId()), SIGTERM), 0);
    QVERIFY(run.waitForFinished(kEventMs));
    // Well below the ten seconds of the end wait, so only the signal can have ended it. The count
    // must still be written, as in a run that waits to the end.
    QVERIFY2(stop.elapsed() < 1000, qPrintable(QString::number(stop.elapsed())));
    QCOMPARE(run.exitStatus(), QProcess::CrashExit);
    QCOMPARE(run.exitCode(), SIGTERM);
    QVERIFY(QString::fromUtf8(run.readAllStandardError())
                .endsWith(QStringLiteral("pmeter-cli: 3 of 3 readings not published to "
                                         "mqtt://127.0.0.1:%1/lab/pm1\n")
                              .arg(broker.port())));
    sim.stop();
}

void TestPublishing::keepGoingCountsWhatWasNotPublished_data()
{
    QTest::addColumn<bool>("brokerThere");
    QTest::newRow("every reading published") << true;
    QTest::newRow("a broker that never comes") << false;
}

void TestPublishing::keepGoingCountsWhatWasNotPublished()
{
    QFETCH(bool, brokerThere);
    CliRig rig;
    ScratchBroker broker;
    QString error;
    // For the second row the broker object only lends its port number; nothing listens there and
    // every attempt fails.
    if (brokerThere)
        QVERIFY2(broker.start(&error), qPrintable(error));
    // A time-out between the first and the second record.
    rig.sim.setFixedReading("-12,5", kDbm);
    // The instrument falls silent in the first wait and answers again from the second on. The
    // attempt between them times out, --keep-going carries on, and the next one gives the second
    // record.
    rig.pacer.onWait = [&rig](int wait) {
        rig.sim.setFault(wait == 1 ? sim::Fault::Silent : sim::Fault::None);
    };
    const QString file = rig.path(QStringLiteral("run.txt"));
    const Run run = rig.run({QStringLiteral("log"), QStringLiteral("--keep-going"),
                             QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("-o"),
                             file, QStringLiteral("--publish"), url(broker)});
    QCOMPARE(run.code, brokerThere ? 0 : 7);
    QCOMPARE(recordsOf(file).size(), 2);
    // One line says it all: the statistics, with the count the broker did not get at its end.
    const QString statistics = QStringLiteral("pmeter-cli: 2 readings, 1 time-out, 0 malformed "
                                              "replies, 0 port failures, 0 reconnects, mean "
                                              "interval 10.000 s, worst interval 10.000 s, %1 not "
                                              "published\n")
                                   .arg(brokerThere ? 0 : 2);
    QVERIFY2(run.err.endsWith(statistics), qPrintable(run.err));
    // The leading space makes this match both "not published" and the "readings published to" line
    // of a run without --keep-going. One match therefore means that the count stands in the
    // statistics alone.
    QCOMPARE(linesWith(run.err, QStringLiteral(" published")), 1);
    QVERIFY(rig.portReleased());
}

void TestPublishing::refusedCredentials()
{
    CliRig rig;
    // The broker knows the user "lab" with one password and the run gets another, so the
    // connection is made but the login fails. The message must tell this apart from a broker that
    // isn't there.
    ScratchBroker broker({QStringLiteral("lab"), "right-horse", {}, {}});
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    qputenv("PMETER_MQTT_PASSWORD", "wrong-horse");
    rig.sim.setFixedReading("-12,5", kDbm);
    const QString file = rig.path(QStringLiteral("run.txt"));
    const Run run = rig.run({QStringLiteral("log"), QStringLiteral("--count"), QStringLiteral("3"),
                             QStringLiteral("-o"), file, QStringLiteral("--publish"),
                             url(broker, QStringLiteral("lab"))});
    QCOMPARE(run.code, 7);
    QVERIFY2(run.err.startsWith(QStringLiteral("pmeter-cli: cannot reach the broker at %1 (the "
                                               "broker refused the connection as not authorised: "
                                               "check the user name and the password)")
                                    .arg(url(broker, QStringLiteral("lab")))),
             qPrintable(run.err));
    QVERIFY(run.err.endsWith(QStringLiteral("pmeter-cli: 3 of 3 readings not published to %1\n")
                                 .arg(url(broker, QStringLiteral("lab")))));
    // The file is still the whole record, and the password is nowhere.
    QCOMPARE(recordsOf(file).size(), 3);
    // Both passwords contain "horse", so one search finds the wrong one that was sent as well as
    // the right one.
    for (const QByteArray &text : {run.err.toUtf8(), run.out.toUtf8(), fileBytes(file)})
        QVERIFY(!text.contains("horse"));
}

void TestPublishing::passwordFromFile()
{
    CliRig rig;
    ScratchBroker broker({QStringLiteral("lab"), "right-horse", {}, {}});
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    // This broker asks for a login from its subscribers too, so mosquitto_sub gets the user and
    // password as options of its own.
    ScratchSubscriber subscriber(
        broker.port(), QStringLiteral("lab/pm1/#"),
        {QStringLiteral("-u"), QStringLiteral("lab"), QStringLiteral("-P"), "right-horse"});
    QVERIFY(subscribed(broker));
    const QString passwordFile = rig.path(QStringLiteral("password"));
    QFile password(passwordFile);
    // Eleven characters and a line feed make 12 bytes. The run logs in with this file, so the line
    // feed must not count as part of the password. close() writes the buffer out before the run
    // reads the file.
    QVERIFY(password.open(QIODevice::WriteOnly) && password.write("right-horse\n") == 12);
    password.close();
    // The file wins over the environment.
    qputenv("PMETER_MQTT_PASSWORD", "wrong-horse");

    rig.sim.setFixedReading("-12,5", kDbm);
    const QString file = rig.path(QStringLiteral("run.txt"));
    const Run run =
        rig.run({QStringLiteral("log"), QStringLiteral("--count"), QStringLiteral("2"),
                 QStringLiteral("--fields"), QStringLiteral("number,power"), QStringLiteral("-o"),
                 file, QStringLiteral("--mqtt-password-file"), passwordFile,
                 QStringLiteral("--publish"), url(broker, QStringLiteral("lab"))});
    QCOMPARE(run.err, QStringLiteral("pmeter-cli: 2 readings published to %1\n")
                          .arg(url(broker, QStringLiteral("lab"))));
    QCOMPARE(run.code, 0);
    QVERIFY(subscriber.waitFor([&](const auto &) { return statusEnded(subscriber); }, kEventMs));
    QCOMPARE(numbersIn(subscriber.payloads(kReadingTopic)), oneTo(2));

    // A password file that is no regular file is refused before anything else happens.
    const Run refused = rig.run({QStringLiteral("log"), QStringLiteral("-o"), file,
                                 QStringLiteral("--mqtt-password-file"), rig.path(QString()),
                                 QStringLiteral("--publish"), url(broker, QStringLiteral("lab"))});
    QCOMPARE(refused.code, 2);
    QVERIFY2(refused.err.startsWith(QStringLiteral("pmeter-cli: cannot read the password file ")) &&
                 refused.err.endsWith(QStringLiteral(": it is not a regular file\n")),
             qPrintable(refused.err));
    QCOMPARE(recordsOf(file).size(), 2);
}

void TestPublishing::passwordNeverShown()
{
    ScratchConfig config;
    VirtualInstrument sim;
    QString error;
    QVERIFY2(sim.start(&error) && sim.mapPort(QStringLiteral("COM4")), qPrintable(error));
    ScratchBroker broker({QStringLiteral("lab"), "right-horse", {}, {}});
    QVERIFY2(broker.start(&error), qPrintable(error));
    ScratchSubscriber subscriber(
        broker.port(), QStringLiteral("lab/pm1/#"),
        {QStringLiteral("-u"), QStringLiteral("lab"), QStringLiteral("-P"), "right-horse"});
    QVERIFY(subscribed(broker));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("run.txt"));
    // The password goes only into the environment of the child processes; the test's own
    // environment stays without it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PMETER_MQTT_PASSWORD"), QStringLiteral("right-horse"));
    const QStringList arguments{QStringLiteral("log"),
                                QStringLiteral("--interval"),
                                QStringLiteral("0,02"),
                                QStringLiteral("--fields"),
                                QStringLiteral("number,power"),
                                QStringLiteral("-o"),
                                file,
                                QStringLiteral("--publish"),
                                url(broker, QStringLiteral("lab"))};

    // Killed: the broker tells the subscribers by the connection's last will.
    QProcess killed;
    killed.setProcessEnvironment(environment);
    killed.start(QStringLiteral(PMETER_CLI), arguments);
    // One status and at least two readings mean that the client is connected and publishing.
    // Killed earlier, it might not yet have left its last will with the broker.
    QVERIFY(subscriber.waitFor(
        [&](const auto &) {
            return subscriber.payloads(kStatusTopic).size() == 1 &&
                   subscriber.payloads(kReadingTopic).size() >= 2;
        },
        kEventMs));
    // SIGKILL can't be caught, so the program has no chance to send "offline" itself; the broker
    // has to send it when the connection breaks.
    QCOMPARE(::kill(pid_t(killed.processId()), SIGKILL), 0);
    QVERIFY(killed.waitForFinished(kEventMs));
    QVERIFY(subscriber.waitFor([&](const auto &) { return statusEnded(subscriber); }, kEventMs));
    QVERIFY2(subscriber.payloads(kStatusTopic) == (QList<QByteArray>{"online", "offline"}),
             subscriber.payloads(kStatusTopic).join(' ').constData());

    // Stopped: the password was never on its command line, nor in what it wrote.
    QProcess stopped;
    stopped.setProcessEnvironment(environment);
    stopped.start(QStringLiteral(PMETER_CLI), arguments);
    // The subscriber keeps the messages of the killed run, so new readings are counted from here.
    // The third status is the "online" of this second run, after "online" and "offline" of the
    // first.
    const qsizetype before = subscriber.payloads(kReadingTopic).size();
    QVERIFY(subscriber.waitFor(
        [&](const auto &) {
            return subscriber.payloads(kStatusTopic).size() == 3 &&
                   subscriber.payloads(kReadingTopic).size() >= before + 3;
        },
        kEventMs));
    // The command line in /proc can be read only while the process lives, hence before the signal.
    // The check for the URL shows that something was read, without which the search for the
    // password would pass on an empty text.
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(stopped.processId()));
    QVERIFY(commandLine.open(QIODevice::ReadOnly));
    const QByteArray shown = commandLine.readAll();
    QVERIFY(shown.contains("mqtt://lab@127.0.0.1"));
    QVERIFY(!shown.contains("horse"));
    QCOMPARE(::kill(pid_t(stopped.processId()), SIGTERM), 0);
    QVERIFY(stopped.waitForFinished(kEventMs));
    QCOMPARE(stopped.exitStatus(), QProcess::CrashExit);
    QCOMPARE(stopped.exitCode(), SIGTERM);
    const QByteArray err = stopped.readAllStandardError();
    // The number of readings depends on when the signal lands, so any number fits, but the anchors
    // allow no other line beside it. The URL is escaped because its dots would otherwise match any
    // character.
    QVERIFY2(
        QRegularExpression(QStringLiteral("^pmeter-cli: [0-9]+ readings published to %1\n$")
                               .arg(QRegularExpression::escape(url(broker, QStringLiteral("lab")))))
            .match(QString::fromUtf8(err))
            .hasMatch(),
        err.constData());
    for (const QByteArray &text : {err, stopped.readAllStandardOutput(), fileBytes(file)})
        QVERIFY(!text.contains("horse"));
    // The fourth status is this run's own "offline": a stop by SIGTERM takes leave of the broker
    // as a normal end does.
    QVERIFY(subscriber.waitFor(
        [&](const auto &) {
            return statusEnded(subscriber) && subscriber.payloads(kStatusTopic).size() == 4;
        },
        kEventMs));
    sim.stop();
}

void TestPublishing::twoMetersOnOneHost()
{
    // Two services of one host, each with its meter on a device of its own.
    ScratchConfig config;
    VirtualInstrument left;
    VirtualInstrument right;
    QString error;
    QVERIFY2(left.start(&error) && right.start(&error), qPrintable(error));
    left.setFixedReading("-12,5", kDbm);
    right.setFixedReading("-30,0", kDbm);
    ScratchBroker broker;
    QVERIFY2(broker.start(&error), qPrintable(error));
    // The wildcard one level higher covers both meters, so one subscriber sees the readings of the
    // two programs.
    ScratchSubscriber subscriber(broker.port(), QStringLiteral("lab/#"));
    QVERIFY(subscribed(broker));

    QTemporaryDir dir;
    constexpr int kReadings = 20;
    // The meter's name decides both the topic and the log file, so the two processes share nothing
    // but the broker and the host.
    const auto start = [&](QProcess &run, VirtualInstrument &sim, const QString &meter) {
        run.start(QStringLiteral(PMETER_CLI),
                  {QStringLiteral("log"), QStringLiteral("--port"), sim.slavePath(),
                   QStringLiteral("--interval"), QStringLiteral("0,05"), QStringLiteral("--count"),
                   QString::number(kReadings), QStringLiteral("--fields"),
                   QStringLiteral("number,power"), QStringLiteral("-o"),
                   dir.filePath(meter + QStringLiteral(".txt")), QStringLiteral("--publish"),
                   QStringLiteral("mqtt://127.0.0.1:%1/lab/%2").arg(broker.port()).arg(meter)});
    };
    QProcess first;
    QProcess second;
    start(first, left, QStringLiteral("pm1"));
    start(second, right, QStringLiteral("pm2"));
    // The programs run side by side; the order concerns only the waiting. Both have a count, so
    // they end by themselves.
    QVERIFY(first.waitForFinished(kEventMs) && second.waitForFinished(kEventMs));
    const QString firstErr = QString::fromUtf8(first.readAllStandardError());
    const QString secondErr = QString::fromUtf8(second.readAllStandardError());
    QVERIFY2(first.exitCode() == 0 && second.exitCode() == 0,
             qPrintable(firstErr + secondErr + broker.log()));

    // Every reading of each arrived, under its own meter's topic.
    for (const QString &meter : {QStringLiteral("pm1"), QStringLiteral("pm2")}) {
        const QString topic = QStringLiteral("lab/%1/reading").arg(meter);
        QVERIFY2(subscriber.waitFor(
                     [&](const auto &) {
                         const QList<int> got = numbersIn(subscriber.payloads(topic));
                         // Counted as a set because QoS 1 allows a reading to come twice; all 20
                         // different numbers have to be there.
                         return QSet<int>(got.cbegin(), got.cend()).size() == kReadings;
                     },
                     kEventMs),
                 qPrintable(meter + broker.log()));
    }
    // Two ids, each connected once, neither taking the other's place.
    const QString host = QSysInfo::machineHostName();
    // The ids are built here by the same functions as in the program. The host part is equal for
    // both, so the device part alone has to keep them apart.
    const QString leftId =
        mqttClientId(host, clientIdDeviceName(left.slavePath(), left.slavePath()));
    const QString rightId =
        mqttClientId(host, clientIdDeviceName(right.slavePath(), right.slavePath()));
    QVERIFY(leftId != rightId);
    const QString log = broker.log();
    // mosquitto writes this when a second client takes over an id in use. The two programs would
    // then keep throwing each other out, and each id would be logged more than once.
    QVERIFY2(!log.contains(QStringLiteral("already connected")), qPrintable(log));
    QCOMPARE(linesWith(log, QStringLiteral(" as %1 ").arg(leftId)), 1);
    QCOMPARE(linesWith(log, QStringLiteral(" as %1 ").arg(rightId)), 1);
    left.stop();
    right.stop();
}

void TestPublishing::labMessages()
{
    CliRig rig;
    ScratchBroker broker;
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    // Everything is subscribed to, since discovery messages go to a topic outside "lab". The
    // broker's own $SYS topics are not covered by this wildcard, so the first message is the
    // program's.
    ScratchSubscriber subscriber(broker.port(), QStringLiteral("#"));
    QVERIFY(subscribed(broker));

    // A reading every 5 s, the unit changing from dBm to µW at the fourth.
    feedReadings(rig, {{"-30,0", kDbm}, {"-29,5", kDbm}, {"-31", kDbm}, {"989,9", kMicroWatt}});
    const Run run =
        rig.run(args("log --keep-going --count 5 --interval 5 --fields number,power "
                     "--meter pm1 --ha-discovery --statistics-interval 10 -o " +
                     rig.path(QStringLiteral("run.txt")) + " --publish " + url(broker)));
    QCOMPARE(run.code, 0);
    // The meter names its statistics line.
    QVERIFY2(run.err.startsWith(QStringLiteral("pmeter-cli: pm1: 5 readings, 0 time-outs")),
             qPrintable(run.err));
    QVERIFY(subscriber.waitFor([&](const auto &) { return statusEnded(subscriber); }, kEventMs));

    const QList<ScratchSubscriber::Message> messages = subscriber.messages();
    // Gives the place of the first message on a topic in order of arrival, or -1 if there is none.
    // The check on the discovery topic needs its ">= 0" for that reason: -1 would also be less
    // than the place of the first reading.
    const auto firstOn = [&](const QString &topic) {
        for (qsizetype i = 0; i < messages.size(); ++i) {
            if (messages.at(i).topic == topic)
                return i;
        }
        return qsizetype(-1);
    };
    // "online" before any reading; discovery before the reading it announces.
    const QString config = QStringLiteral("homeassistant/sensor/pmeter_pm1/power/config");
    // value(0) gives an empty message when nothing arrived, so the test fails with a comparison
    // where at(0) would stop the program.
    QCOMPARE(messages.value(0).topic, kStatusTopic);
    QCOMPARE(messages.value(0).payload, QByteArray("online"));
    QVERIFY(firstOn(config) >= 0 && firstOn(config) < firstOn(kReadingTopic));

    // Each reading carries the meter and its value as a decimal, whole or not.
    const QList<QByteArray> readings = subscriber.payloads(kReadingTopic);
    QCOMPARE(readings.size(), 5);
    // The raw bytes are searched because a JSON parser gives the same number for -31 and -31.0.
    // The closing brace also pins "value" as the last key.
    QVERIFY2(readings.at(0).contains("\"value\":-30.0}"), readings.at(0).constData());
    QVERIFY2(readings.at(2).contains("\"value\":-31.0}"), readings.at(2).constData());
    for (const QByteArray &reading : readings)
        QCOMPARE(json(reading).value(QStringLiteral("meter")).toString(), QStringLiteral("pm1"));

    // Discovery once for dBm, again for the change to µW.
    const QList<QByteArray> configs = subscriber.payloads(config);
    // Five readings but two announcements: dBm is announced once for the first three, µW once for
    // the last two. One per reading would give five.
    QCOMPARE(configs.size(), 2);
    QCOMPARE(json(configs.at(0)).value(QStringLiteral("unit_of_measurement")).toString(),
             QStringLiteral("dBm"));
    QCOMPARE(json(configs.at(0)).value(QStringLiteral("device_class")).toString(),
             QStringLiteral("signal_strength"));
    QCOMPARE(json(configs.at(1)).value(QStringLiteral("unit_of_measurement")).toString(),
             QStringLiteral("uW"));
    QCOMPARE(json(configs.at(1)).value(QStringLiteral("state_topic")).toString(), kReadingTopic);

    // Readings from 0 to 20 s: statistics at 10 s and 20 s, and the last at the end, before
    // "offline".
    const QList<QByteArray> statistics = subscriber.payloads(QStringLiteral("lab/pm1/statistics"));
    QCOMPARE(statistics.size(), 3);
    // At 10 s, as the wait before the third reading ends.
    QCOMPARE(json(statistics.at(0)).value(QStringLiteral("answered")).toInt(), 2);
    const QJsonObject last = json(statistics.constLast());
    QCOMPARE(last.value(QStringLiteral("answered")).toInt(), 5);
    // Compared as a JSON value, since toInt() gives 0 for a missing key as well and would hide its
    // absence.
    QCOMPARE(last.value(QStringLiteral("not_published")), QJsonValue(0));
    QCOMPARE(last.value(QStringLiteral("meter")).toString(), QStringLiteral("pm1"));
    // Five readings have four gaps between them: 20 s / 4 = 5 s.
    QCOMPARE(last.value(QStringLiteral("mean_interval")).toDouble(), 5.0);
    QVERIFY(messages.constLast().topic == kStatusTopic);

    // Retained: a subscriber that comes later has the last of each.
    ScratchSubscriber later(broker.port(), QStringLiteral("#"), {}, QStringLiteral("later"));
    // Three topics are retained: the status, the discovery and the statistics. The readings are
    // not, so a late subscriber gets these and must find the µW announcement and the final
    // statistics, not the earlier ones.
    QVERIFY(later.waitFor([](const auto &m) { return m.size() >= 3; }, kEventMs));
    QCOMPARE(later.payloads(config), QList<QByteArray>{configs.constLast()});
    QCOMPARE(later.payloads(QStringLiteral("lab/pm1/statistics")),
             QList<QByteArray>{statistics.constLast()});

    // The client id is the meter's; the broker drops a silent client after 15 s.
    QVERIFY(broker.waitForLog(
        QStringLiteral(" as %1 (p2, c0, k10")
            .arg(mqttClientId(QSysInfo::machineHostName(), QStringLiteral("pm1"))),
        kEventMs));
}

void TestPublishing::meterNamedByTheDevice()
{
    CliRig rig;
    ScratchBroker broker;
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    ScratchSubscriber subscriber(broker.port(), QStringLiteral("lab/pm1/#"));
    QVERIFY(subscribed(broker));
    rig.sim.setFixedReading("-12,5", kDbm);
    // Without --count, --meter or --statistics-interval everything comes from the defaults: one
    // reading, a meter name made from the device and a single statistics message.
    const Run run = rig.run(args("read --publish " + url(broker)));
    QCOMPARE(run.code, 0);
    QVERIFY(subscriber.waitFor([&](const auto &) { return statusEnded(subscriber); }, kEventMs));
    // The device names the meter; a run shorter than the period has its statistics at the end.
    const QString device = rig.sim.slavePath();
    const QString meter = defaultMeterName(clientIdDeviceName(device, device));
    // The virtual instrument sits on a pseudo-terminal, whose path /dev/pts/N has a slash that
    // cannot stay in a name used as one topic level; the prefix shows it turned into an
    // underscore.
    QVERIFY(meter.startsWith(QStringLiteral("pts_")));
    QCOMPARE(json(subscriber.payloads(kReadingTopic).value(0)).value(QStringLiteral("meter")),
             QJsonValue(meter));
    QCOMPARE(subscriber.payloads(QStringLiteral("lab/pm1/statistics")).size(), 1);
}

// The rows vary who vouches for the broker's certificate, which host it is made out to, and
// whether the broker wants one from the client. The failing rows expect code 7, like any broker
// that can't be reached, with the cause in the message.
void TestPublishing::tls_data()
{
    QTest::addColumn<bool>("trusted");       // the test's CA in the system's place (SSL_CERT_FILE)
    QTest::addColumn<bool>("insecure");      // --mqtt-insecure
    QTest::addColumn<bool>("cafile");        // --mqtt-cafile with the test's CA
    QTest::addColumn<QString>("serverName"); // what the broker's certificate is for
    QTest::addColumn<bool>("clientWanted");  // the broker asks for a client certificate
    QTest::addColumn<bool>("clientGiven");   // --mqtt-cert and --mqtt-key
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason"); // why it failed

    const QString loopback = QStringLiteral("IP:127.0.0.1");
    QTest::newRow("the broker's certificate checked")
        << true << false << false << loopback << false << false << 0 << "";
    QTest::newRow("an unknown issuer refused")
        << false << false << false << loopback << false << false << 7
        << "TLS failed: certificate verify failed";
    QTest::newRow("--mqtt-insecure takes it")
        << false << true << false << loopback << false << false << 0 << "";
    QTest::newRow("the lab's own CA")
        << false << false << true << loopback << false << false << 0 << "";
    // The CA is given here, so the chain of the certificate is good and only the host name can be
    // the reason for the refusal. Without the CA this row would fail like the unknown issuer.
    QTest::newRow("a certificate for another host")
        << false << false << true << QStringLiteral("DNS:broker.example.org") << false << false << 7
        << "TLS failed: the broker's certificate is for another host name";
    QTest::newRow("a client certificate")
        << false << false << true << loopback << true << true << 0 << "";
}

void TestPublishing::tls()
{
    QFETCH(bool, trusted);
    QFETCH(bool, insecure);
    QFETCH(bool, cafile);
    QFETCH(QString, serverName);
    QFETCH(bool, clientWanted);
    QFETCH(bool, clientGiven);
    QFETCH(int, code);
    QFETCH(QString, reason);
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        QSKIP("openssl is not installed (scripts/setup installs it)");
    QTemporaryDir keys;
    const auto path = [&keys](const char *name) {
        return keys.filePath(QString::fromLatin1(name));
    };
    // Runs one openssl command to its end. A tool that doesn't start, takes over a minute or
    // returns an error gives false, and the QVERIFY around the call ends the test there.
    const auto openssl = [](const QStringList &arguments) {
        QProcess tool;
        tool.start(QStringLiteral("openssl"), arguments);
        return tool.waitForFinished(60000) && tool.exitCode() == 0;
    };
    // The host or address a certificate is valid for stands in its subjectAltName. openssl leaves
    // out extensions of the request when it signs, so they are handed over in a file at that step.
    QFile extensions(path("server.ext"));
    QVERIFY(extensions.open(QIODevice::WriteOnly));
    extensions.write("subjectAltName=" + serverName.toUtf8() + '\n');
    extensions.close();
    // The CA signs itself. -nodes leaves its key without a passphrase, as a prompt would hold up a
    // test with nobody to answer it.
    QVERIFY(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                     "/CN=pmeter test CA", "-keyout", path("ca.key"), "-out", path("ca.crt")}));
    // The server's and the client's certificates, both signed by the test's CA.
    for (const char *who : {"server", "client"}) {
        const QString name = QString::fromLatin1(who);
        const QString key = keys.filePath(name + QStringLiteral(".key"));
        const QString request = keys.filePath(name + QStringLiteral(".csr"));
        QVERIFY(
            openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj",
                     QStringLiteral("/CN=pmeter test ") + name, "-keyout", key, "-out", request}));
        QStringList sign{"x509",
                         "-req",
                         "-days",
                         "2",
                         "-in",
                         request,
                         "-CA",
                         path("ca.crt"),
                         "-CAkey",
                         path("ca.key"),
                         "-CAcreateserial",
                         "-out",
                         keys.filePath(name + QStringLiteral(".crt"))};
        // Only the server's certificate is checked against a host name, so the client's gets no
        // such extension.
        if (name == QLatin1String("server"))
            sign << QStringLiteral("-extfile") << path("server.ext");
        QVERIFY(openssl(sign));
    }

    CliRig rig;
    ScratchBroker::Options options;
    options.certificate = path("server.crt");
    options.key = path("server.key");
    if (clientWanted)
        options.clientCa = path("ca.crt");
    ScratchBroker broker(options);
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    // The variable belongs to the whole process and is put back right after the run, before any
    // check. A failing check leaves the function at once, and later tests would otherwise inherit
    // this place for certificates.
    const QByteArray previous = qgetenv("SSL_CERT_FILE");
    // Both branches replace the system's certificates, so the result doesn't depend on which
    // authorities this machine trusts.
    if (trusted)
        qputenv("SSL_CERT_FILE", path("ca.crt").toUtf8());
    else
        qputenv("SSL_CERT_FILE", path("server.ext").toUtf8()); // holds no certificate at all
    rig.sim.setFixedReading("-12,5", kDbm);
    const QString tlsUrl = QStringLiteral("mqtts://127.0.0.1:%1/lab/pm1").arg(broker.port());
    QStringList line{QStringLiteral("log"),
                     QStringLiteral("--count"),
                     QStringLiteral("2"),
                     QStringLiteral("-o"),
                     rig.path(QStringLiteral("run.txt")),
                     QStringLiteral("--publish"),
                     tlsUrl};
    if (insecure)
        line << QStringLiteral("--mqtt-insecure");
    if (cafile)
        line << QStringLiteral("--mqtt-cafile") << path("ca.crt");
    if (clientGiven)
        line << QStringLiteral("--mqtt-cert") << path("client.crt") << QStringLiteral("--mqtt-key")
             << path("client.key");
    const Run run = rig.run(line);
    if (previous.isEmpty())
        qunsetenv("SSL_CERT_FILE");
    else
        qputenv("SSL_CERT_FILE", previous);

    QTEST(run.code, "code");
    if (code == 0) {
        QCOMPARE(run.err, QStringLiteral("pmeter-cli: 2 readings published to %1\n").arg(tlsUrl));
        // There is no subscriber in this test, so the broker's log has to show that the readings
        // came in; the quotes match the topic as mosquitto prints it in its publish lines.
        QVERIFY(broker.waitForLogCount(QStringLiteral("'lab/pm1/reading'"), 2, kEventMs));
    } else {
        QVERIFY2(
            run.err.startsWith(QStringLiteral("pmeter-cli: cannot reach the broker at %1 (%2); ")
                                   .arg(tlsUrl, reason)),
            qPrintable(run.err));
        // A failed check of the certificate must keep the readings back, not merely report the
        // failure: none may have reached the broker.
        QCOMPARE(broker.logCount(QStringLiteral("'lab/pm1/reading'")), 0);
    }
}

void TestPublishing::unreadableTlsFile()
{
    CliRig rig;
    rig.sim.setFixedReading("-12,5", kDbm);
    const QString missing = rig.path(QStringLiteral("no-such-ca.pem"));
    // No broker is needed: the missing file has to be noticed before a connection is tried or a
    // reading taken. Code 2 and the empty output show this, as a broker out of reach would give 7
    // with the reading printed.
    const Run run =
        rig.run(args("read --publish mqtts://127.0.0.1:1/lab/pm1 --mqtt-cafile " + missing));
    QCOMPARE(run.code, 2);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.err, QStringLiteral("pmeter-cli: --mqtt-cafile: cannot read '%1'\n").arg(missing));
}

namespace {

// Linux lists each thread of a process as a directory named by its thread id. Those are the
// numbers that sched_getscheduler() takes, which a pthread_t is not.
QSet<int> threadsOfThisProcess()
{
    QSet<int> threads;
    for (const QString &task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        threads.insert(task.toInt());
    return threads;
}

} // namespace

void TestPublishing::pahoThreadsGiveWay()
{
    ScratchBroker broker;
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    PublisherSettings settings;
    settings.broker = *parseBrokerUrl(url(broker)).address;
    settings.clientId = QStringLiteral("pmeter-test-threads");
    // Taken before the publisher exists, so that the difference afterwards holds just the threads
    // it brought in and not those of Qt or the test.
    const QSet<int> before = threadsOfThisProcess();
    Publisher publisher(settings);
    QVERIFY2(publisher.start(&error), qPrintable(error));
    // Once the broker has seen the client, the threads that carry the connection are running, so
    // the second listing can include them.
    QVERIFY(broker.waitForLog(QStringLiteral("New client connected"), kEventMs));
    // Paho's send and receive threads and the retry thread: a reading handed to them does not
    // make them run ahead of the thread that takes readings.
    const QSet<int> made = threadsOfThisProcess() - before;
    QVERIFY2(made.size() >= 3, qPrintable(QString::number(made.size())));
    // On Linux the policy belongs to each thread by itself, so each is asked by its id.
    // SCHED_BATCH makes the scheduler favour other threads when one of these wakes up.
    for (const int thread : made)
        QCOMPARE(sched_getscheduler(thread), SCHED_BATCH);
    // The thread that started them keeps its own policy.
    QCOMPARE(sched_getscheduler(int(gettid())), SCHED_OTHER);
    // The publisher is ended while the broker is still up, before either object is destroyed.
    publisher.finish(EndWait());
}

PMETER_TEST_MAIN(TestPublishing)
#include "test_publishing.moc"
