// pmeter-cli against the virtual instrument on a pseudo-terminal. Most tests run the program's
// code in this process, with a fixed clock, virtual time between readings and short read
// time-outs; the log file is compared byte for byte with the one the window's own record code
// writes for the same readings; the program itself is run for its signals and its exit codes.
#include "cli/cli.h"
#include "cli/exitcode.h"
#include "clirig.h"
#include "discovery/fakedevicesource.h"
#include "filesizelimit.h"
#include "log/logrules.h"
#include "log/logwindow.h"
#include "platform/comport.h"
#include "platform/cp1251.h"
#include "platform/exception.h"
#include "platform/logfile.h"
#include "platform/numconv.h"
#include "platform/timer.h"
#include "programfixture.h"
#include "protocol/reading.h"
#include "publish/publishrules.h"
#include "recordingdialogs.h"
#include "scratchconfig.h"
#include "scratchinstrument.h"
#include "testmain.h"
#include "ui/mainwindow.h"
#include "virtualinstrument.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

// Lets DeviceEnumeration travel through QVariant, which the test tables of ports_data() use to
// store their cells and QFETCH uses to read them back. The macro has to stand outside the
// anonymous namespace and before the first addColumn<DeviceEnumeration>().
Q_DECLARE_METATYPE(DeviceEnumeration)

namespace {

// The units are kept as raw bytes because the same constants serve twice: the virtual instrument
// gets them as the unit of a reading, and the expected log files are put together from them. What
// read prints is compared as text instead, so there the tests spell the unit out in letters.
const QByteArray kDbm("\xE4\xC1\xEC");           // дБм
const QByteArray kDb("\xE4\xC1");                // дБ
const QByteArray kMicroWatt("\xEC\xEA\xC2\xF2"); // мкВт
// "Номер\tМощность\tЕдиницы\t\r\n" in Windows-1251.
const QByteArray kNumberPowerHeader("\xCD\xEE\xEC\xE5\xF0\t\xCC\xEE\xF9\xED\xEE\xF1\xF2\xFC\t"
                                    "\xC5\xE4\xE8\xED\xE8\xF6\xFB\t\r\n");
// "Мощность\tЕдиницы\t\r\n": the window's default fields.
const QByteArray
    kPowerHeader("\xCC\xEE\xF9\xED\xEE\xF1\xF2\xFC\t\xC5\xE4\xE8\xED\xE8\xF6\xFB\t\r\n");

// A log of "number,power" as a stopped run leaves it: the header, then at least `atLeast` complete
// records numbered without a gap, and nothing after the last.
bool wholeRecordsOnly(const QByteArray &bytes, int atLeast)
{
    // Both ends are checked before anything is cut. The header has to be there for mid() to drop
    // the right bytes, and the final CR LF is what makes the last piece of the split an empty one.
    if (!bytes.startsWith(kNumberPowerHeader) || !bytes.endsWith("\r\n")) {
        qWarning("not a header and whole lines: %s", bytes.toHex(' ').constData());
        return false;
    }
    // Splitting at LF leaves a CR at the end of every record and one empty piece after the last
    // LF. Two records therefore give three pieces, which is why the size is held against atLeast +
    // 1 and the loop below stops one piece short of the end.
    const QList<QByteArray> records = bytes.mid(kNumberPowerHeader.size()).split('\n');
    if (records.size() < atLeast + 1) {
        qWarning("%d records", int(records.size() - 1));
        return false;
    }
    // A record is its number, a value with one decimal and a unit, each closed by a tab, then the
    // CR that the split left. The bytes are read as Latin-1 below, so that one Windows-1251 byte
    // is one character and the two to four characters of the unit count bytes.
    const QRegularExpression record(QStringLiteral("^([0-9]+)\t-?[0-9]+[.,][0-9]\t.{2,4}\t\r$"));
    for (int i = 0; i + 1 < records.size(); ++i) {
        const QRegularExpressionMatch match = record.match(QString::fromLatin1(records.at(i)));
        // The number must equal the record's place in the file, so a lost, doubled or swapped
        // record is caught as surely as a torn one. The first record, at i = 0, has to carry the
        // number 1.
        if (!match.hasMatch() || match.captured(1).toInt() != i + 1) {
            qWarning("record %d: %s", i + 1, records.at(i).constData());
            return false;
        }
    }
    return records.constLast().isEmpty();
}

// The lock file of the virtual instrument's line where the program puts it, when it can.
// A user id no one on the test machine has.
constexpr uid_t kOtherUser = 4242;

// What another user could have left for a run as root in `folder`: a folder anyone may write
// (sticky, as /tmp) with a link in it, a link of their own, and a file of their own. Each link
// leads to "precious.txt", a file of root's own.
void plantFiles(const QString &folder)
{
    // Builds three traps around one file. The caller must be root, because giving the planted link
    // and the foreign file to kOtherUser takes that right. The function returns void because
    // QVERIFY and QCOMPARE leave it by a plain return when a check fails.
    const QString precious = folder + QStringLiteral("/precious.txt");
    QFile file(precious);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("a file of root's own\r\n") > 0);
    file.close();
    const QString sticky = folder + QStringLiteral("/sticky");
    QVERIFY(QDir().mkdir(sticky));
    // The mode is set by chmod and not while the folder is made, since the process's umask would
    // take bits off a mode given to mkdir. The link placed here stays the property of whoever runs
    // the test, so the folder alone is what makes this case suspicious.
    QCOMPARE(::chmod(QFile::encodeName(sticky).constData(), 01777), 0);
    QVERIFY(QFile::link(precious, sticky + QStringLiteral("/run.txt")));
    const QString planted = folder + QStringLiteral("/planted.txt");
    QVERIFY(QFile::link(precious, planted));
    // lchown changes the owner of the link itself. A plain chown would follow it and give
    // precious.txt away, and the case would no longer be a foreign link leading to a file of
    // root's.
    QCOMPARE(::lchown(QFile::encodeName(planted).constData(), kOtherUser, kOtherUser), 0);
    const QString theirs = folder + QStringLiteral("/theirs.txt");
    QFile their(theirs);
    QVERIFY(their.open(QIODevice::WriteOnly) && their.write("their own line\r\n") > 0);
    their.close();
    QCOMPARE(::chown(QFile::encodeName(theirs).constData(), kOtherUser, kOtherUser), 0);
}

QString lockFileOf(const VirtualInstrument &sim)
{
    // Follows the naming of serial lock files: the device path without its leading "/dev/", with
    // the remaining slashes made underscores. For /dev/pts/3, mid(5) leaves "pts/3" and the name
    // becomes "LCK..pts_3" in the lock folder.
    return LockFile::directory() + QStringLiteral("/LCK..") +
           sim.slavePath().mid(5).replace('/', '_');
}

} // namespace

// Qt Test runs the private slots in the order they are declared; a slot whose name ends in _data
// fills the table for the slot named like it, which then runs once a row. The class holds no
// fields, so each test builds its own instrument, settings and scratch files and can be run alone.
// The slots named program... start the built program as a child process, while the rest call its
// code here and get back its exit code and its two outputs as a Run.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void ports_data();
    void ports();

    void readPrintsEachReading();
    void readJson_data();
    void readJson();
    void readFormats_data();
    void readFormats();
    void readUntilStopped_data();
    void readUntilStopped();
    void readRejects_data();
    void readRejects();

    void status_data();
    void status();
    void statusRejects_data();
    void statusRejects();

    void commands_data();
    void commands();
    void ident();
    void identWithoutUnlock();
    void identMarksControlBytes();

    void portProblems_data();
    void portProblems();
    void portHeldByALockNamesItsHolder();
    void longErrorLinesAreShortened_data();
    void longErrorLinesAreShortened();

    void logMatchesWindow_data();
    void logMatchesWindow();
    void logStopsAfterTheCurrentRecord();
    void logDuration();
    void logProgressOnTerminal();
    void logToStandardOutput();
    void logNoClobber_data();
    void logNoClobber();
    void logFailures_data();
    void logFailures();
    void logOutputPatternNeverReplaces();
    void logOutputPatternFailures_data();
    void logOutputPatternFailures();
    void logRotatesAtTheTime_data();
    void logRotatesAtTheTime();
    void logRotatesAtItsSize();
    void logRotationThatCannotCreateEnds();

    void readKeepsGoingThroughFaults();
    void logKeepsGoingThroughALostConverter();
    void keepGoingRecordsNothingOfAnotherMeter_data();
    void keepGoingRecordsNothingOfAnotherMeter();
    void keepGoingRunEndsAtItsDuration();
    void keepGoingRunEndsBySignal();
    void keepGoingStillEndsOnAnUnwritableFile();
    void logFileLosingItsNameEndsTheRun_data();
    void logFileLosingItsNameEndsTheRun();

    // From here on time is real: the child process has no virtual pacer or fixed clock. The tests
    // therefore poll the log file or the instrument's counters with a time limit before they act,
    // rather than count on the child having reached a certain point.
    void programStopsBySignal_data();
    void programStopsBySignal();
    void programKeepsGoingAgainstTheChaoticInstrument();
    void programStatisticsOnSigusr1();
    void programStopsAtOnceWhileTheInstrumentIsAwaited_data();
    void programStopsAtOnceWhileTheInstrumentIsAwaited();
    void programUnderNohupGoesOnAfterSIGHUP();
    void programNamesWhyARecordWasCutShort_data();
    void programNamesWhyARecordWasCutShort();
    void programExitCodes_data();
    void programExitCodes();
};

// --- ports ---------------------------------------------------------------------------------

void TestCli::ports_data()
{
    QTest::addColumn<DeviceEnumeration>("found");
    QTest::addColumn<bool>("json");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    // Makes one entry of the device list. The name is optional, because a device can be listed
    // without one; the path and the product are set afterwards, and an empty product stands for a
    // device that does not report it.
    const auto device = [](const char *maker, std::optional<QByteArray> name, const char *path,
                           const char *product) {
        PortDevice found(maker, std::move(name));
        found.devicePath = QString::fromLatin1(path);
        found.product = product;
        return found;
    };
    const PortDevice first =
        device("FTDI", QByteArray("FT232R USB UART (COM33)"), "/dev/ttyUSB0", "FT232R USB UART");
    // This one is in the list but in none of the expected outputs: the command shows converters by
    // their maker, and Prolific is not the maker it looks for. It sits between the two FTDI
    // entries, so a listing that stopped at the first stranger would lose the third.
    const PortDevice modem = device("Prolific", QByteArray("USB-Serial Controller (COM34)"),
                                    "/dev/ttyUSB1", "USB-Serial Controller");
    // With neither name nor product, the listing falls back on what is left: the port is "-" in
    // the text and null in JSON, and the maker's name, FTDI, stands where the product would.
    const PortDevice unnamed = device("FTDI", std::nullopt, "/dev/ttyUSB2", "");
    DeviceEnumeration two;
    two.devices = {first, modem, unnamed};

    QTest::newRow("converters only, unknown parts as '-'")
        << two << false << 0 << "COM33\t/dev/ttyUSB0\tFT232R USB UART\n-\t/dev/ttyUSB2\tFTDI\n"
        << "";
    QTest::newRow("json, one object a line")
        << two << true << 0
        << "{\"device\":\"/dev/ttyUSB0\",\"name\":\"FT232R USB UART (COM33)\",\"port\":\"COM33\","
           "\"product\":\"FT232R USB UART\"}\n"
           "{\"device\":\"/dev/ttyUSB2\",\"name\":\"FTDI\",\"port\":null,\"product\":\"FTDI\"}\n"
        << "";
    // Finding nothing is a valid answer and so ends with code 0. The remark goes to the error
    // output, which leaves the standard output empty for a script that reads it.
    QTest::newRow("none found") << DeviceEnumeration() << false << 0 << ""
                                << "pmeter-cli: no FTDI converter found\n";
    QTest::newRow("no device set")
        << DeviceEnumeration::setFailed(EACCES) << false << 1 << ""
        << "pmeter-cli: cannot list the serial ports: Permission denied\n";
    // Entries met before the error are still printed, and the exit code of 1 together with the
    // message tells that the list may lack some. The row above differs in that nothing could be
    // listed at all.
    QTest::newRow("the list ended early")
        << DeviceEnumeration::endedWithError({first}, EIO) << false << 1
        << "COM33\t/dev/ttyUSB0\tFT232R USB UART\n"
        << "pmeter-cli: the list of serial ports ended early: Input/output error\n";
}

void TestCli::ports()
{
    // No CliRig is needed here, as the command lists ports without opening one; the fake device
    // source and a pacer are enough. The count at the end holds the command to a single pass over
    // the devices for a run.
    QFETCH(DeviceEnumeration, found);
    QFETCH(bool, json);
    FakeDeviceSource devices;
    devices.result = found;
    VirtualPacer pacer;
    const Run run = runIn(json ? args("ports --json") : args("ports"), pacer);
    QTEST(run.code, "code");
    QTEST(run.out, "out");
    QTEST(run.err, "err");
    QCOMPARE(devices.enumerations, 1);
}

// --- read ----------------------------------------------------------------------------------

void TestCli::readPrintsEachReading()
{
    // Three readings go in with different separators and units, "3.25" with a point among them,
    // and come out with the locale's comma as "3,25". The units are passed on as the instrument
    // sent them, so "dBm" in Latin letters stays Latin.
    CliRig rig;
    feedReadings(rig, {{"-12,5", kDbm}, {"3.25", "dBm"}, {"989,9", kMicroWatt}});
    const Run run = rig.run(args("read --port COM4 --count 3 --interval 2"));
    QCOMPARE(run.err, QString());
    QCOMPARE(run.code, 0);
    // The value as the log gets it: the locale's separator, no blanks.
    QCOMPARE(run.out, QStringLiteral("-12,5 дБм\n3,25 dBm\n989,9 мкВт\n"));
    // The pause comes between readings only, and each reading is one request byte.
    QCOMPARE(rig.pacer.waits, (QList<qint64>{2000, 2000}));
    // A request for a reading is a single zero byte, so three readings leave three one-byte
    // frames. More frames would mean that the command had asked for something the operator did not
    // want, or had asked twice.
    QCOMPARE(rig.sim.frames(), (QList<QByteArray>(3, QByteArray(1, '\0'))));
    QVERIFY(rig.portReleased());
}

void TestCli::readJson_data()
{
    // The value becomes a number whichever separator the instrument used, and the unit becomes a
    // Latin name fit for programs. The text keeps the display's form, five characters wide before
    // the unit: "3.25" has four and gains a leading blank, while "-12,5" fills the width as it is.
    QTest::addColumn<FixedReading>("reading");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("text");
    QTest::newRow("дБм") << FixedReading{"-12,5", kDbm} << -12.5 << "dBm"
                         << QStringLiteral("-12,5дБм");
    QTest::newRow("dBm in Latin") << FixedReading{"3.25", "dBm"} << 3.25 << "dBm"
                                  << " 3.25dBm";
    QTest::newRow("мкВт") << FixedReading{"989,9", kMicroWatt} << 989.9 << "uW"
                          << QStringLiteral("989,9мкВт");
    QTest::newRow("нВт") << FixedReading{" 12,0", "\xED\xC2\xF2"} << 12.0 << "nW"
                         << QStringLiteral(" 12,0нВт");
}

void TestCli::readJson()
{
    QFETCH(FixedReading, reading);
    CliRig rig;
    feedReadings(rig, {reading});
    // --json is --format json: the message the broker gets.
    for (const QString &line :
         {QStringLiteral("read --json"), QStringLiteral("read --format json")}) {
        const Run run = rig.run(args(line));
        QCOMPARE(run.code, 0);
        // One line feed in total, and that at the end, means one object on one line. A consumer
        // that reads line by line depends on it, and pretty-printed JSON would fail here.
        QVERIFY(run.out.endsWith(QLatin1Char('\n')) && run.out.count(QLatin1Char('\n')) == 1);
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(run.out.toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QTEST(object.value(QStringLiteral("value")).toDouble(), "value");
        QTEST(object.value(QStringLiteral("unit")).toString(), "unit");
        // The text as the display shows it; the port as the operator named it.
        QTEST(object.value(QStringLiteral("text")).toString(), "text");
        QCOMPARE(object.value(QStringLiteral("port")).toString(), QStringLiteral("COM4"));
        QVERIFY(!object.contains(QStringLiteral("unitText")));
        const QDateTime time = QDateTime::fromString(
            object.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
        QVERIFY(time.isValid());
        // The time must survive the trip through ISO text with milliseconds and come back equal to
        // the rig's fixed clock. Had the command asked the system for the time, this would not
        // match.
        QCOMPARE(time, rig.clock.now);
    }
}

void TestCli::readFormats_data()
{
    // The expected text holds placeholders, since the name of the pseudo-terminal and the clock
    // are known only once the rig exists. In the CSV rows a text with a decimal comma is put in
    // quotes, as the comma would otherwise split the field; "  -30дБм" has none and stays bare,
    // with its two leading blanks.
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("out"); // $METER: the meter's default name, $NS: the time in ns

    QTest::newRow("line protocol") << "influx"
                                   << "pmeter,meter=$METER,port=COM4 value=-12.5,unit=\"dBm\" $NS\n"
                                      "pmeter,meter=$METER,port=COM4 value=-30.0,unit=\"dBm\" $NS\n"
                                      "pmeter,meter=$METER,port=COM4 value=989.9,unit=\"uW\" $NS\n";
    QTest::newRow("csv, one header") << "csv"
                                     << "time,meter,port,value,unit,text\n"
                                        "$TIME,$METER,COM4,-12.5,dBm,\"-12,5дБм\"\n"
                                        "$TIME,$METER,COM4,-30.0,dBm,  -30дБм\n"
                                        "$TIME,$METER,COM4,989.9,uW,\"989,9мкВт\"\n";
}

void TestCli::readFormats()
{
    QFETCH(QString, format);
    QFETCH(QString, out);
    CliRig rig;
    feedReadings(rig, {{"-12,5", kDbm}, {"-30", kDbm}, {"989,9", kMicroWatt}});
    const Run run = rig.run(args(QStringLiteral("read --count 3 --interval 0 --format ") + format));
    QCOMPARE(run.err, QString());
    QCOMPARE(run.code, 0);
    // COM4 maps to the virtual instrument's device: the meter is named after it below /dev, its
    // folder's slash made '_' as in the broker's messages.
    out.replace(QLatin1String("$METER"),
                rig.sim.slavePath().mid(5).replace(QLatin1Char('/'), QLatin1Char('_')));
    // Line protocol wants nanoseconds while the clock gives milliseconds, hence the factor of
    // 1000000. The rig's clock stands still during the run, so one replacement fits the three
    // lines.
    out.replace(QLatin1String("$NS"), QString::number(rig.clock.now.toMSecsSinceEpoch() * 1000000));
    out.replace(QLatin1String("$TIME"), isoTimeWithOffset(rig.clock.now));
    QCOMPARE(run.out, out);
}

void TestCli::readUntilStopped_data()
{
    // Codes follow the shell's convention of 128 plus the signal number: SIGINT is 2 and gives
    // 130, SIGTERM is 15 and gives 143. The code under test returns them to its caller here; the
    // program itself dies of the signal instead, as programStopsBySignal() checks.
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("code");
    QTest::newRow("SIGINT") << int(SIGINT) << 130;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
}

void TestCli::readUntilStopped()
{
    QFETCH(int, signal);
    CliRig rig;
    // A count of 0 means reading without end, so the stop asked for at the second pause is what
    // ends this run. Two readings are out by then, the second one taken right before that pause.
    // The interval is typed with a comma to show that this form is taken too.
    rig.sim.setFixedReading("-1,5", kDb);
    rig.pacer.stopAtWait = 2;
    rig.pacer.stopWith = signal;
    const Run run = rig.run(args("read --count 0 --interval 0,5"));
    QTEST(run.code, "code");
    QCOMPARE(run.out, QStringLiteral("-1,5 дБ\n-1,5 дБ\n"));
    QCOMPARE(run.err, QString());
    QVERIFY(rig.portReleased());
}

void TestCli::readRejects_data()
{
    // The first column is a fault in the virtual instrument's own notation, a name with an
    // optional parameter after a colon. The codes tell the causes apart: 4 for an instrument that
    // does not answer, 5 for an answer that cannot be used, 3 for a port that is gone.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    QTest::newRow("silent") << "silent" << 4 << "no reply from the instrument on COM4 (/dev/pts/";
    QTest::newRow("short reply") << "short:7" << 5 << "7 bytes where 9 belong";
    QTest::newRow("unit outside the table")
        << "bad-unit:2" << 5 << "the unit 'xyz' is none of dB, dBm, nW, uW, mW";
    // The table's units are compared exactly. "dBm " with a blank after it is refused although it
    // looks right on a screen, and the quotes in the message make the blank visible.
    QTest::newRow("unit with a trailing blank") << "bad-unit:0" << 5 << "the unit 'dBm '";
    QTest::newRow("value no number") << "bad-value:1" << 5 << "the value 'ab,c' is no number";
    QTest::newRow("garbage") << "garbage" << 5 << "malformed reply from the instrument (";
    QTest::newRow("converter pulled out mid-reply")
        << "hang-up:4" << 3 << "the device was disconnected";
}

void TestCli::readRejects()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    CliRig rig;
    // A misspelt fault in the table would parse to nothing; checking the optional first makes the
    // row fail there instead of running against an instrument that behaves.
    const std::optional<sim::FaultSetting> setting = sim::parseFault(fault);
    QVERIFY(setting);
    rig.sim.setFault(setting->fault, setting->parameter);
    const Run run = rig.run(args("read"));
    QTEST(run.code, "code");
    QCOMPARE(run.out, QString());
    QVERIFY2(run.err.startsWith(QStringLiteral("pmeter-cli: ")) && run.err.contains(message),
             qPrintable(run.err));
    // A refused reading leaves the standard output empty and exactly one line on the error output,
    // so that a script never takes half a result for a reading.
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    // A pulled converter is gone; only its lock file can be looked for.
    QVERIFY(setting->fault == sim::Fault::HangUp ? rig.noLockLeft() : rig.portReleased());
}

// --- status --------------------------------------------------------------------------------

void TestCli::status_data()
{
    // The first four columns are what the instrument holds, the last two what the operator sees.
    // Averaging and offset are plain numbers, while frequency and units are places in a list: 0 is
    // 0.1 GHz, and the other rows fit half a gigahertz a step, 1 giving 0.5, 5 giving 2.5 and 36
    // giving 18.
    QTest::addColumn<int>("frequency");
    QTest::addColumn<int>("averaging");
    QTest::addColumn<int>("units");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("json");

    // The text form writes fractions with the locale's comma, "0,1 GHz", while JSON needs a point
    // and bare numbers. Both forms are checked from one state, so a change to one cannot pass
    // unnoticed in the other.
    QTest::newRow("instrument defaults")
        << 0 << 1 << 1 << 0 << "frequency: 0,1 GHz\naveraging: 1\nunits: dBm\noffset: 0 dB\n"
        << "{\"averaging\":1,\"frequency_ghz\":0.1,\"offset_db\":0,\"units\":\"dBm\"}\n";
    QTest::newRow("2,5 GHz, 8, dB, 10")
        << 5 << 8 << 0 << 10 << "frequency: 2,5 GHz\naveraging: 8\nunits: dB\noffset: 10 dB\n"
        << "{\"averaging\":8,\"frequency_ghz\":2.5,\"offset_db\":10,\"units\":\"dB\"}\n";
    QTest::newRow("last items")
        << 36 << 64 << 2 << 60 << "frequency: 18 GHz\naveraging: 64\nunits: W\noffset: 60 dB\n"
        << "{\"averaging\":64,\"frequency_ghz\":18,\"offset_db\":60,\"units\":\"W\"}\n";
    // The window's averaging rule puts a count between items on the item below it.
    QTest::newRow("count 3 reads as 2")
        << 1 << 3 << 1 << 1 << "frequency: 0,5 GHz\naveraging: 2\nunits: dBm\noffset: 1 dB\n"
        << "{\"averaging\":2,\"frequency_ghz\":0.5,\"offset_db\":1,\"units\":\"dBm\"}\n";
}

void TestCli::status()
{
    QFETCH(int, frequency);
    QFETCH(int, averaging);
    QFETCH(int, units);
    QFETCH(int, offset);
    CliRig rig;
    sim::InstrumentState state;
    // The table holds int, since that is simple to write in a row, and the instrument's state
    // holds single bytes. The casts keep the value as long as the rows stay between 0 and 255.
    state.frequency = std::uint8_t(frequency);
    state.averaging = std::uint8_t(averaging);
    state.units = std::uint8_t(units);
    state.offset = std::uint8_t(offset);
    rig.sim.setState(state);

    const Run text = rig.run(args("status"));
    QCOMPARE(text.code, 0);
    QTEST(text.out, "text");
    const Run json = rig.run(args("status --json"));
    QCOMPARE(json.code, 0);
    QTEST(json.out, "json");
    // The length of 3 is given explicitly because the request ends in a zero byte, which a plain C
    // string would drop. Two runs must leave two such frames, so neither form of the output asks
    // the instrument more than once.
    QCOMPARE(rig.sim.frames(), (QList<QByteArray>(2, QByteArray("ST\0", 3))));
    QVERIFY(rig.portReleased());
}

void TestCli::statusRejects_data()
{
    // In the rows with the fault "none" the reply arrives whole and only its content is wrong.
    // Three of them use the first value past the end: 37 after 36 for frequency, 3 after 2 for
    // units and 61 after 60 for offset. Averaging jumps to 128, since counts between two items are
    // rounded down, as status_data() shows with 3.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("frequency");
    QTest::addColumn<int>("averaging");
    QTest::addColumn<int>("units");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    QTest::newRow("silent") << "silent" << 0 << 1 << 1 << 0 << 4 << "no reply from the instrument";
    QTest::newRow("short reply") << "short:2" << 0 << 1 << 1 << 0 << 5 << "2 bytes where 4 belong";
    QTest::newRow("frequency beyond the list")
        << "none" << 37 << 1 << 1 << 0 << 5 << "frequency index 37 is beyond the list";
    QTest::newRow("averaging beyond the list")
        << "none" << 0 << 128 << 1 << 0 << 5 << "averaging count 128 is beyond the list";
    QTest::newRow("units beyond the list")
        << "none" << 0 << 1 << 3 << 0 << 5 << "units index 3 is beyond the list";
    QTest::newRow("offset beyond the list")
        << "none" << 0 << 1 << 1 << 61 << 5 << "offset 61 is beyond the list";
}

void TestCli::statusRejects()
{
    QFETCH(QString, fault);
    CliRig rig;
    sim::InstrumentState state;
    QFETCH(int, frequency);
    QFETCH(int, averaging);
    QFETCH(int, units);
    QFETCH(int, offset);
    state.frequency = std::uint8_t(frequency);
    state.averaging = std::uint8_t(averaging);
    state.units = std::uint8_t(units);
    state.offset = std::uint8_t(offset);
    rig.sim.setState(state);
    // value() throws on a fault that does not parse, which fails the row. The fault is set after
    // the state, so that the instrument is fully prepared before the command opens the port.
    const sim::FaultSetting setting = sim::parseFault(fault).value();
    rig.sim.setFault(setting.fault, setting.parameter);

    const Run run = rig.run(args("status"));
    QTEST(run.code, "code");
    QCOMPARE(run.out, QString());
    QFETCH(QString, message);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY(rig.portReleased());
}

// --- set, reset, store, ident --------------------------------------------------------------

void TestCli::commands_data()
{
    // A setting goes out as two letters and one byte. The byte is the item's place for frequency,
    // where 2.5 GHz is 5, and the number itself for averaging, where 16 is 0x10. The last column
    // names the field of the instrument's state to look at afterwards and the value it must hold.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("setting"); // what the instrument then holds, "name=value"

    QTest::newRow("frequency") << "set frequency 2.5" << QByteArray("FR\x05") << "frequency=5";
    QTest::newRow("averaging") << "set averaging 16" << QByteArray("AV\x10") << "averaging=16";
    QTest::newRow("units, port after the command")
        << "set units W --port COM4" << QByteArray("MG\x02") << "units=2";
    QTest::newRow("offset") << "set offset 7" << QByteArray("AT\x07") << "offset=7";
    QTest::newRow("reference") << "set reference 2" << QByteArray("RM\x02") << "reference=2";
    QTest::newRow("light") << "set light on" << QByteArray("LI\x01") << "light=1";
    // Not each switch sends 1 for on: light and peak hold do, while pre-averaging sends 0x80,
    // which the state then shows as 128.
    QTest::newRow("pre-averaging")
        << "set preaveraging on" << QByteArray("OD\x80") << "preAveraging=128";
    QTest::newRow("peak hold") << "set peak-hold on" << QByteArray("PH\x01") << "peakHold=1";
    // Storing uses the same two letters as choosing a reference, with the top bit set: place 1
    // goes out as 0x81. The check on the state makes sure that the instrument took it as a store,
    // as its chosen reference is still 0.
    QTest::newRow("store keeps the reference")
        << "store 1" << QByteArray("RM\x81") << "reference=0";
    QTest::newRow("reset") << "reset" << QByteArray("\xFF\xFF\xFF") << "units=1";
}

void TestCli::commands()
{
    QFETCH(QString, line);
    QFETCH(QByteArray, frame);
    QFETCH(QString, setting);
    CliRig rig;
    // The reset row, known by its first byte, starts from units moved away to 2. The instrument
    // begins with units 1, so without this step a reset that did nothing would pass as well.
    if (frame.startsWith('\xFF')) {
        sim::InstrumentState changed;
        changed.units = 2;
        rig.sim.setState(changed);
    }
    const Run run = rig.run(args(line));
    QCOMPARE(run.err, QString());
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out, QString());
    // The command can be over before the virtual instrument has taken the bytes off the line.
    // Waiting up to two seconds for the first frame keeps the comparison from running too early;
    // the comparison then also shows that no second frame came.
    QVERIFY(rig.sim.waitForFrames(1, 2000));
    QCOMPARE(rig.sim.frames(), QList<QByteArray>{frame});

    const sim::InstrumentState state = rig.sim.state();
    // Maps the names used in the table to the state's fields, so that one test body serves all the
    // rows. The default of -1 in the lookup below is a value no row expects, which makes a
    // misspelt name fail instead of matching a zero.
    const QMap<QString, int> held{
        {QStringLiteral("frequency"), state.frequency},
        {QStringLiteral("averaging"), state.averaging},
        {QStringLiteral("units"), state.units},
        {QStringLiteral("offset"), state.offset},
        {QStringLiteral("reference"), state.reference},
        {QStringLiteral("light"), state.light},
        {QStringLiteral("preAveraging"), state.preAveraging},
        {QStringLiteral("peakHold"), state.peakHold},
    };
    const QStringList nameValue = setting.split(QLatin1Char('='));
    QCOMPARE(held.value(nameValue.at(0), -1), nameValue.at(1).toInt());
    QVERIFY(rig.portReleased());
}

void TestCli::ident()
{
    // The instrument is told to want a certain unlock byte and the settings file is given the same
    // one, in hexadecimal as an operator would write it. The identification is stored in
    // Windows-1251 and has to come out as readable text, the Cyrillic letters and the number sign
    // included.
    VirtualInstrument::Options options;
    options.unlockByte = 0x5A;
    options.identification = toCp1251(QStringLiteral("М3-51, зав. № 42"));
    CliRig rig(options);
    rig.config.set(QStringLiteral("instrument/unlock_byte"), QStringLiteral("0x5A"));
    const Run run = rig.run(args("ident"));
    QCOMPARE(run.err, QString());
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out, QStringLiteral("М3-51, зав. № 42\n"));
    // The unlock frame has to go out before the memory read, or the instrument would not answer,
    // as identWithoutUnlock() shows. The second frame has a zero byte inside, hence its explicit
    // length of 6.
    QCOMPARE(rig.sim.frames(),
             (QList<QByteArray>{QByteArray("BL\x5A"), QByteArray("\x80\x62\xFF\x00RZ", 6)}));
    QVERIFY(rig.portReleased());
}

// An ESC sequence of the instrument's must not steer the terminal, nor a CR LF split the block.
void TestCli::identMarksControlBytes()
{
    VirtualInstrument::Options options;
    // Five control characters are hidden in the block: ESC, a tab, CR, LF and DEL. Each becomes
    // one question mark, so CR LF gives two, and the printable "[2J" after the ESC stays as
    // harmless text.
    options.identification = QByteArray("M3\x1b[2J\tN\r\n42\x7f");
    CliRig rig(options);
    const Run run = rig.run(args("ident"));
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out, QStringLiteral("M3?[2J?N??42?\n"));

    // The same marking has to hold in a log file. There the identification is one line followed by
    // an empty one, and a raw CR LF inside it would shift the header for whoever reads the file by
    // lines.
    const QString file = rig.path(QStringLiteral("run.txt"));
    const Run logged = rig.run(args(QStringLiteral("log --count 1 --identification -o ") + file));
    QCOMPARE(logged.code, 0);
    QVERIFY2(fileBytes(file).startsWith("M3?[2J?N??42?\r\n\r\n"), fileBytes(file).constData());
}

void TestCli::identWithoutUnlock()
{
    // The instrument wants an unlock byte that this test does not put into the settings, so the
    // identification is never sent. The command reports that as silence, code 4, since from
    // outside the two cannot be told apart.
    VirtualInstrument::Options options;
    options.unlockByte = 0x11;
    CliRig rig(options);
    const Run run = rig.run(args("ident"));
    QCOMPARE(run.code, 4);
    QVERIFY2(run.err.startsWith(QStringLiteral("pmeter-cli: no identification from the instrument "
                                               "on COM4 (")),
             qPrintable(run.err));
    QVERIFY(rig.portReleased());
}

// --- the port ------------------------------------------------------------------------------

void TestCli::portProblems_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("message"); // a pattern

    // Commands that open the port are listed once and crossed with two problems, which makes 18
    // rows, and a last row covers a COM name whose device does not exist. The two lines with
    // --keep-going belong here on purpose: that option rides out a port lost during a run, but not
    // one that cannot be had at its start.
    const QStringList commands{QStringLiteral("read"),
                               QStringLiteral("status"),
                               QStringLiteral("set units dB"),
                               QStringLiteral("reset"),
                               QStringLiteral("store 3"),
                               QStringLiteral("ident"),
                               QStringLiteral("log -o $FILE"),
                               QStringLiteral("read --keep-going"),
                               QStringLiteral("log --keep-going -o $FILE")};
    for (const QString &command : commands) {
        QTest::addRow("%s, held by another program", qPrintable(command))
            << command << "held"
            << "^pmeter-cli: COM4 \\(/dev/pts/[0-9]+\\) is in use by another program\n$";
        QTest::addRow("%s, no such device", qPrintable(command))
            << command + QStringLiteral(" --port /nonexistent/ttyPM") << "missing"
            << "^pmeter-cli: Cannot open /nonexistent/ttyPM: No such file or directory\n$";
    }
    QTest::newRow("a COM name with nothing behind it")
        << "status --port COM90"
        << "missing"
        << "^pmeter-cli: Cannot open COM90 \\(/dev/ttyACM25\\): No such file or directory\n$";
}

void TestCli::portProblems()
{
    QFETCH(QString, line);
    QFETCH(QString, problem);
    QFETCH(QString, message);
    // The log file exists before the run with known content. The two log commands name it through
    // $FILE, and for the other rows it simply stays untouched, so a single check at the end fits
    // the whole table.
    CliRig rig;
    // An existing log file stays as it is when the port cannot be had.
    const QString file = rig.path(QStringLiteral("kept.txt"));
    {
        QFile existing(file);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("earlier run\r\n");
    }
    line.replace(QLatin1String("$FILE"), file);

    // Declared outside the condition so that a port held here stays open until the run is over.
    // The resolver ignores the name it is asked for and always gives the pseudo-terminal, so no
    // settings are involved. The "missing" rows need no preparation, as their command line already
    // names a path that is not there.
    ComPort holder;
    if (problem == QLatin1String("held")) {
        const QString path = rig.sim.slavePath();
        holder.setDeviceResolver([path](const QString &) { return path; });
        holder.open();
    }
    // A run that waited for the port instead would be stopped here, with another code.
    rig.pacer.stopAtWait = 3;
    const Run run = rig.run(args(line));
    QCOMPARE(run.code, 3);
    QCOMPARE(run.out, QString());
    QVERIFY2(QRegularExpression(message).match(run.err).hasMatch(), qPrintable(run.err));
    QCOMPARE(fileBytes(file), QByteArray("earlier run\r\n"));
    // Nothing may reach the instrument when the port is refused. In the "held" rows a stray byte
    // would land in the middle of the other program's exchange.
    QCOMPARE(rig.sim.frames(), QList<QByteArray>());
}

void TestCli::portHeldByALockNamesItsHolder()
{
    CliRig rig;
    // The lock has to name a living process for it to count as held and for the program's name to
    // be found, so a real sleep is started. Its 30 seconds are far more than the run needs, and it
    // is killed before the checks, so a failing one does not leave it behind.
    QProcess holder;
    holder.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(holder.waitForStarted());
    const qint64 pid = holder.processId();
    {
        // The holder's number is written in the customary form for such lock files, ten characters
        // padded with blanks on the left and a line feed: 4321 becomes six blanks and "4321". The
        // inner block closes the file, and so writes it out, before the command looks at it.
        QFile lock(lockFileOf(rig.sim));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(pid).rightJustified(10, ' ') + '\n');
    }
    const Run run = rig.run(args("status"));
    holder.kill();
    holder.waitForFinished();
    QCOMPARE(run.code, 3);
    QVERIFY2(
        QRegularExpression(QStringLiteral("^pmeter-cli: COM4 \\(/dev/pts/[0-9]+\\) is in use by "
                                          "another program: process %1 \\(sleep\\)\n$")
                               .arg(pid))
            .match(run.err)
            .hasMatch(),
        qPrintable(run.err));
}

void TestCli::longErrorLinesAreShortened_data()
{
    // The names are 5005 characters long, more than the system accepts in a path, so the failure
    // itself is a real one. The last column is the end of the message, the part that tells the
    // reason and must outlive the shortening.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("reason"); // the end of the line, kept
    const QString longName = QStringLiteral("/tmp/") + QString(5000, QLatin1Char('n'));
    QTest::newRow("a device path")
        << QStringLiteral("status --port ") + longName << "File name too long\n";
    QTest::newRow("a log file") << QStringLiteral("log -o ") + longName << "File name too long\n";
    QTest::newRow("a typed value")
        << QStringLiteral("read --count ") + QString(5000, 'x') << "xxx'\n";
}

void TestCli::longErrorLinesAreShortened()
{
    QFETCH(QString, line);
    QFETCH(QString, reason);
    CliRig rig;
    const Run run = rig.run(args(line));
    // The rows end with different codes, so the test asks for no particular one. What counts is
    // the line: at most 220 characters, an ellipsis for what was left out, and both the program's
    // name at the front and the reason at the end still there.
    QVERIFY(run.code != 0);
    QVERIFY2(run.err.size() <= 220 && run.err.contains(QChar(0x2026)) && run.err.endsWith(reason) &&
                 run.err.startsWith(QStringLiteral("pmeter-cli: ")),
             qPrintable(run.err));
}

// --- log -----------------------------------------------------------------------------------

void TestCli::logMatchesWindow_data()
{
    // Thresholds are written here as the operator types them in the window, with a decimal comma
    // where there is a fraction. Two rows put a comma into a marker too, or into a threshold, to
    // show that neither form splits or changes what reaches the file.
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QStringList>("thresholds"); // upper, its marker, lower, its marker; as typed
    QTest::addColumn<bool>("identification");

    QTest::newRow("every field, identification, markers with a comma")
        << "number,power,minmax,time,date" << QStringList{"16", "Max,1", "-70", "Мин,2"} << true;
    QTest::newRow("the window's defaults") << "power" << QStringList() << false;
    QTest::newRow("thresholds with a decimal comma, no value field")
        << "minmax,time" << QStringList{"12,5", "Max", "-3,5", "Min"} << false;
    QTest::newRow("no field at all") << "none" << QStringList() << true;
}

void TestCli::logMatchesWindow()
{
    QFETCH(QString, fields);
    QFETCH(QStringList, thresholds);
    QFETCH(bool, identification);
    // The readings are picked for the rules of the record code: with the thresholds 16 and -70 of
    // the first row, 16,1 lies just above the upper and -75 below the lower. One value uses a
    // point, and one has a blank in its middle.
    const QList<FixedReading> readings{
        {"-12,5", kDbm}, {"16,1", kDbm}, {"-75", kDb}, {"989.9", kMicroWatt}, {"1 2,5", "mW"},
    };

    VirtualInstrument::Options options;
    options.identification = toCp1251(QStringLiteral("Измеритель М3, № 7"));
    ProgramFixture fixture(options);
    QTemporaryDir dir;
    const QString windowFile = dir.filePath(QStringLiteral("window.txt"));
    const QString cliFile = dir.filePath(QStringLiteral("cli.txt"));

    // The window: log window settings, "Непрерывно" on, one timer tick per reading, off again.
    LogWindow &log = fixture.logWindow();
    log.numberingBox->setChecked(fields.contains(QLatin1String("number")));
    log.powerBox->setChecked(fields.contains(QLatin1String("power")));
    log.minMaxBox->setChecked(fields.contains(QLatin1String("minmax")));
    log.timeBox->setChecked(fields.contains(QLatin1String("time")));
    log.dateBox->setChecked(fields.contains(QLatin1String("date")));
    if (!thresholds.isEmpty()) {
        log.upperThresholdField->setText(thresholds.at(0));
        log.upperMarkerField->setText(thresholds.at(1));
        log.lowerThresholdField->setText(thresholds.at(2));
        log.lowerMarkerField->setText(thresholds.at(3));
    }
    log.identificationBox->setChecked(identification);
    log.intervalField->setText(QStringLiteral("2"));
    // The file name is laid ready before the box is ticked, because the recorded dialogs answer
    // from this list and not by waiting for a person.
    fixture.dialogs.saveAnswers = {windowFile};
    log.saveToFileBox->setChecked(true);
    fixture.connect();
    const MainWindowControls &ui = fixture.controls();
    ui.continuousBox->setChecked(true);
    for (const FixedReading &reading : readings) {
        // The reading is set first and the timer fired after it, so each tick meets its own value
        // and the file gets five records in a known order. No real time passes between them.
        fixture.sim.setFixedReading(reading.value, reading.unit);
        ui.measurementTimer->fire();
    }
    ui.continuousBox->setChecked(false);
    // The window reports its troubles in message boxes. An empty list means that none came up, so
    // the file written so far is a fair model for the comparison.
    QCOMPARE(fixture.dialogs.texts(), QStringList());

    // pmeter-cli with the same settings, the thresholds typed with a point.
    QStringList line = args(QStringLiteral("log --port COM4 --interval 2 --count %1 --fields %2")
                                .arg(readings.size())
                                .arg(fields));
    line << QStringLiteral("-o") << cliFile;
    if (!thresholds.isEmpty()) {
        // The threshold is copied into a new QString before the replacement, since at() gives a
        // constant reference. The markers are passed unchanged: a comma in "Max,1" is part of the
        // text and has to reach the file.
        line << QStringLiteral("--upper") << QString(thresholds.at(0)).replace(',', '.')
             << QStringLiteral("--upper-marker") << thresholds.at(1) << QStringLiteral("--lower")
             << QString(thresholds.at(2)).replace(',', '.') << QStringLiteral("--lower-marker")
             << thresholds.at(3);
    }
    if (identification)
        line << QStringLiteral("--identification");
    VirtualPacer pacer;
    // The first reading is taken before the first pause, so it has to be in place when the run
    // starts. Pauses are counted from 1, which makes the pause's number the index of the reading
    // that follows it: five readings have four pauses, and the last one sets readings.at(4).
    fixture.sim.setFixedReading(readings.at(0).value, readings.at(0).unit);
    pacer.onWait = [&](int wait) {
        fixture.sim.setFixedReading(readings.at(wait).value, readings.at(wait).unit);
    };
    const Run run = runIn(line, pacer);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.code, 0);

    const QByteArray window = fileBytes(windowFile);
    QCOMPARE(fileBytes(cliFile), window);
    // Not two empty files: every record is there, after the header and identification block.
    const int lines = (identification ? 2 : 0) + 1 + (fields == QLatin1String("none") ? 0 : 5);
    // With every field and the identification there are 2 + 1 + 5 = 8 lines, with the defaults 1 +
    // 5 = 6. With no field at all there are 3, as the header line is still written but the
    // readings add nothing.
    QCOMPARE(window.count("\r\n"), lines);
}

void TestCli::logStopsAfterTheCurrentRecord()
{
    CliRig rig;
    // Three readings are offered and the stop comes in the second pause, so the third must not
    // appear in the file. No count is given, which makes the signal the end of the run, and the
    // two waits of 5000 ms show the interval used when none is typed.
    feedReadings(rig, {{"-12,5", kDbm}, {"-13,0", kDbm}, {"-14,5", kDbm}});
    rig.pacer.stopAtWait = 2;
    const QString file = rig.path(QStringLiteral("run.txt"));
    const Run run = rig.run({QStringLiteral("log"), QStringLiteral("--fields=number,power"),
                             QStringLiteral("--output"), file});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.code, 130);
    QCOMPARE(fileBytes(file),
             kNumberPowerHeader + "1\t-12,5\t" + kDbm + "\t\r\n" + "2\t-13,0\t" + kDbm + "\t\r\n");
    QCOMPARE(rig.pacer.waits, (QList<qint64>{5000, 5000}));
    QVERIFY(rig.portReleased());
}

void TestCli::logDuration()
{
    // A run bounded by time ends with code 0, like one that has reached its count. The value -1 is
    // written as it came, without a decimal being added.
    CliRig rig;
    rig.sim.setFixedReading("-1", kDb);
    const QString file = rig.path(QStringLiteral("run.txt"));
    const Run run =
        rig.run({QStringLiteral("log"), QStringLiteral("--duration"), QStringLiteral("5s"),
                 QStringLiteral("--interval"), QStringLiteral("2"), QStringLiteral("-o"), file});
    QCOMPARE(run.code, 0);
    // Readings at 0, 2 and 4 s; the last pause is cut at the end of the duration.
    QCOMPARE(rig.pacer.waits, (QList<qint64>{2000, 2000, 1000}));
    QCOMPARE(fileBytes(file), kPowerHeader + QByteArray("-1\t" + kDb + "\t\r\n").repeated(3));
    QVERIFY(rig.portReleased());
}

void TestCli::logProgressOnTerminal()
{
    CliRig rig;
    rig.sim.setFixedReading("-12,5", kDbm);
    const QString file = rig.path(QStringLiteral("run.txt"));
    const QStringList line{QStringLiteral("log"), QStringLiteral("--count"), QStringLiteral("2"),
                           QStringLiteral("-o"), file};
    // The last argument says whether the error output is a terminal. When it is not, the progress
    // must stay away, or a log of the run's messages would fill up with control sequences.
    QCOMPARE(rig.run(line, false).err, QString());

    // A new pacer starts its virtual time and its count of pauses at zero again; the rig's own has
    // already been through a run.
    VirtualPacer fresh;
    const Run run = runIn(line, fresh, true);
    QCOMPARE(run.code, 0);
    // CR and the erase sequence redraw one line in place, and a line feed follows only at the end.
    // After one record no time has passed, so the rate is a dash. After the second, five seconds
    // on at the default interval, it is 2 records in 5 s, which makes 24.0 a minute.
    QCOMPARE(run.err, QStringLiteral("\r\x1b[Krecords: 1  rate: -/min  last: -12,5 дБм"
                                     "\r\x1b[Krecords: 2  rate: 24.0/min  last: -12,5 дБм\n"));
}

void TestCli::logToStandardOutput()
{
    CliRig rig;
    const QList<FixedReading> readings{{"-12,5", kDbm}, {"-13,0", kDbm}, {"3", kMicroWatt}};
    feedReadings(rig, readings);
    const QString file = rig.path(QStringLiteral("run.txt"));
    const QStringList line{QStringLiteral("log"),
                           QStringLiteral("--count"),
                           QStringLiteral("3"),
                           QStringLiteral("--fields"),
                           QStringLiteral("number,power,time,date"),
                           QStringLiteral("-o")};
    // The run into a file is the model and the run to "-" is held against it. The comparison uses
    // the raw bytes, since a log is Windows-1251 and would be damaged if it were taken for UTF-8
    // text on the way.
    const Run toFile = rig.run(line + QStringList{file});
    QCOMPARE(toFile.code, 0);

    // The same readings again, on a pacer of their own.
    VirtualPacer fresh;
    feedReadings(rig, readings);
    // The readings are handed out by the function that feedReadings() hangs on the rig's pacer, so
    // the new pacer needs a copy of it. Without the copy the second run would repeat the first
    // reading three times.
    fresh.onWait = rig.pacer.onWait;
    const Run toOutput = runIn(line + QStringList{QStringLiteral("-")}, fresh);
    QCOMPARE(toOutput.code, 0);
    QCOMPARE(toOutput.err, QString());
    QCOMPARE(toOutput.outBytes, fileBytes(file));
    QCOMPARE(toOutput.outBytes.count("\r\n"), 4);
    // "-" must not be taken for a file name. It is looked for in the scratch folder and in the
    // current one, where a relative name would end up.
    QVERIFY(!QFile::exists(rig.path(QStringLiteral("-"))));
    QVERIFY(!QFile::exists(QStringLiteral("-")));
    QVERIFY(rig.portReleased());
}

void TestCli::logNoClobber_data()
{
    QTest::addColumn<bool>("exists");
    QTest::newRow("a file that exists is left as it is") << true;
    QTest::newRow("a new file is written") << false;
}

void TestCli::logNoClobber()
{
    QFETCH(bool, exists);
    CliRig rig;
    rig.sim.setFixedReading("-12,5", kDbm);
    const QString file = rig.path(QStringLiteral("run.txt"));
    // The earlier file is a complete log with another value, -1,0, so whether it was replaced,
    // emptied or added to would show in the bytes.
    const QByteArray earlier = kPowerHeader + "-1,0\t" + kDbm + "\t\r\n";
    if (exists) {
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write(earlier) == earlier.size());
    }
    const Run run = rig.run({QStringLiteral("log"), QStringLiteral("--count"), QStringLiteral("1"),
                             QStringLiteral("--no-clobber"), QStringLiteral("-o"), file});
    if (exists) {
        QCOMPARE(run.code, 6);
        QCOMPARE(
            run.err,
            QStringLiteral("pmeter-cli: cannot create the log file %1: File exists\n").arg(file));
        QCOMPARE(fileBytes(file), earlier);
    } else {
        QCOMPARE(run.code, 0);
        QCOMPARE(run.err, QString());
        QCOMPARE(fileBytes(file), kPowerHeader + "-12,5\t" + kDbm + "\t\r\n");
    }
    QVERIFY(rig.portReleased());
}

void TestCli::logFailures_data()
{
    // An empty message stands for a run that must succeed. "<missing>" is the mark expected where
    // there is no file, and an empty last column goes with the targets that the test does not read
    // back. Code 6 means that the log file could not be had, whereas 3, 4 and 5 are the codes of
    // the port and the instrument, as for the other commands.
    QTest::addColumn<QString>("output"); // $DIR: a scratch folder
    QTest::addColumn<QString>("fields");
    QTest::addColumn<FixedReading>("reading");
    QTest::addColumn<QString>("faultAfterFirst"); // taken up by the instrument after a record
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("file"); // what the file holds afterwards

    const FixedReading good{"-12,5", kDbm};
    const QString none;
    const QByteArray oneRecord = kPowerHeader + "-12,5\t" + kDbm + "\t\r\n";
    QTest::newRow("a folder that does not exist")
        << "$DIR/missing/run.txt"
        << "power" << good << none << 6
        << "cannot create the log file $DIR/missing/run.txt: No such file or directory"
        << QByteArray("<missing>");
    QTest::newRow("a folder") << "$DIR"
                              << "power" << good << none << 6
                              << "cannot create the log file $DIR: Is a directory" << QByteArray();
    QTest::newRow("a FIFO") << "$DIR/fifo"
                            << "power" << good << none << 6
                            << "cannot create the log file $DIR/fifo: it is a FIFO or a socket"
                            << QByteArray();
    // Only "-" writes the log to a device: the meter's terminal would take records as commands.
    QTest::newRow("a full device")
        << "/dev/full"
        << "power" << good << none << 6
        << "cannot create the log file /dev/full: it is a device, not a file" << QByteArray();
    QTest::newRow("/dev/null") << "/dev/null"
                               << "power" << good << none << 6
                               << "cannot create the log file /dev/null: it is a device, not a file"
                               << QByteArray();
    QTest::newRow("the meter's own terminal")
        << "$TTY"
        << "power" << good << none << 6
        << "cannot create the log file $TTY: it is a device, not a file" << QByteArray();
    // For the two links the last column is the content of the file they lead to, because reading
    // back through the link shows whether the command wrote through it.
    const QByteArray precious("a file of root's own\r\n");
    QTest::newRow("a link planted in a world-writable sticky folder")
        << "$DIR/sticky/run.txt"
        << "power" << good << none << 6
        << "cannot create the log file $DIR/sticky/run.txt: it is a symbolic link in a folder "
           "other users can write"
        << precious;
    QTest::newRow("a link another user planted")
        << "$DIR/planted.txt"
        << "power" << good << none << 6
        << "cannot create the log file $DIR/planted.txt: it is a symbolic link that belongs to "
           "another user"
        << precious;
    QTest::newRow("a file another user made first")
        << "$DIR/theirs.txt"
        << "power" << good << none << 6
        << "cannot create the log file $DIR/theirs.txt: it belongs to another user"
        << QByteArray("their own line\r\n");
    QTest::newRow("a file another run writes")
        << "$DIR/held.txt"
        << "power" << good << none << 6
        << "cannot create the log file $DIR/held.txt: in use by another run"
        << QByteArray("another run's record\r\n");
    // In this row and the next the trouble starts after the first record. The file has to keep
    // that record, whole and with nothing after it, although the run ends with an error.
    QTest::newRow("the instrument falls silent")
        << "$DIR/run.txt"
        << "power" << good << "silent" << 4 << "no reply from the instrument on COM4" << oneRecord;
    QTest::newRow("the converter is pulled out")
        << "$DIR/run.txt"
        << "power" << good << "hang-up:3" << 3 << "the device was disconnected" << oneRecord;
    // The three rows from here on show when a value has to be a number. With a unit of the table
    // it is checked and refused; with an unknown unit it is written as it came; and when the
    // minimum and maximum field has to compare it, it is refused after all. The header is in the
    // file either way, as it is written before the first record.
    QTest::newRow("a value that is no number, unit of the table")
        << "$DIR/run.txt"
        << "power" << FixedReading{"--,--", kDbm} << none << 5 << "the value '--,--' is no number"
        << kPowerHeader;
    QTest::newRow("a unit outside the table is recorded, as by the window")
        << "$DIR/run.txt"
        << "power" << FixedReading{"ab", "xyz"} << none << 0 << ""
        << kPowerHeader + "ab\txyz\t\r\n";
    QTest::newRow("that value compared with the thresholds")
        << "$DIR/run.txt"
        << "minmax" << FixedReading{"ab", "xyz"} << none << 5
        << "'ab' is not a valid floating point value" << QByteArray("Min/Max\t\r\n");
}

void TestCli::logFailures()
{
    QFETCH(QString, output);
    QFETCH(QString, fields);
    QFETCH(FixedReading, reading);
    QFETCH(QString, faultAfterFirst);
    QFETCH(QString, message);
    CliRig rig;
    const QString folder = rig.path(QStringLiteral("scratch"));
    QVERIFY(QDir().mkpath(folder));
    // The FIFO and the file held by another run are made for every row, although one row each uses
    // them, which keeps the preparation the same throughout.
    QVERIFY(::mkfifo(QFile::encodeName(folder + QStringLiteral("/fifo")).constData(), 0600) == 0);
    // This object must live until the run is over: while it has held.txt open, the command has to
    // find the file in use. The line written into it is what the row expects to find unchanged.
    LogFile anotherRun;
    QVERIFY(anotherRun.create(folder + QStringLiteral("/held.txt")));
    QVERIFY(anotherRun.write("another run's record\r\n"));
    if (output.contains(QLatin1String("sticky")) || output.contains(QLatin1String("planted")) ||
        output.contains(QLatin1String("theirs"))) {
        // Changing the owner of a file is a right of root, so these rows are skipped for other
        // users. The rest of the table runs for everyone.
        if (::geteuid() != 0)
            QSKIP("needs root to give files to another user");
        plantFiles(folder);
    }
    // The placeholders are filled in both the argument and the expected message, since the message
    // repeats the path the operator gave.
    for (QString *text : {&output, &message}) {
        text->replace(QLatin1String("$DIR"), folder);
        text->replace(QLatin1String("$TTY"), rig.sim.slavePath());
    }
    rig.sim.setFixedReading(reading.value, reading.unit);
    const std::optional<sim::FaultSetting> fault =
        sim::parseFault(faultAfterFirst.isEmpty() ? QStringLiteral("none") : faultAfterFirst);
    QVERIFY(fault);
    // The fault is set in a pause, which is after the first record. Rows without one run with a
    // count of 1 and so have no pause; rows with one get a count of 2, and the second reading
    // meets the fault.
    rig.pacer.onWait = [&rig, fault](int) {
        rig.sim.setFault(fault->fault, fault->parameter);
    };

    const QString count = faultAfterFirst.isEmpty() ? QStringLiteral("1") : QStringLiteral("2");
    const Run run = rig.run({QStringLiteral("log"), QStringLiteral("--count"), count,
                             QStringLiteral("--fields"), fields, QStringLiteral("-o"), output});
    QTEST(run.code, "code");
    if (message.isEmpty()) {
        QCOMPARE(run.err, QString());
    } else {
        QVERIFY2(run.err.startsWith(QStringLiteral("pmeter-cli: ")) && run.err.contains(message) &&
                     run.err.count(QLatin1Char('\n')) == 1,
                 qPrintable(run.err));
    }
    // Ordinary files, links to them and absent files are compared. The FIFO, the folder and the
    // devices are left out: opening a FIFO to read would wait for a writer, and /dev/full would
    // give zeros without end.
    if (QFileInfo(output).isFile() || !QFileInfo::exists(output))
        QTEST(fileBytes(output), "file");
    // A pulled converter is gone; only its lock file can be looked for.
    QVERIFY(fault->fault == sim::Fault::HangUp ? rig.noLockLeft() : rig.portReleased());
}

void TestCli::logOutputPatternNeverReplaces()
{
    // The rig's clock stands at 5 March 2024, 09:05:07, so the pattern gives
    // pm1-20240305-090507.txt on each of the three runs and they have to compete for it. The name
    // used is told on the error output, as the operator typed a pattern and cannot know it.
    CliRig rig;
    rig.sim.setFixedReading("-12,5", kDbm);
    const QString pattern = rig.path(QStringLiteral("pm1-%Y%m%d-%H%M%S.txt"));
    const QStringList line{QStringLiteral("log"), QStringLiteral("--count"), QStringLiteral("1"),
                           QStringLiteral("--output-pattern"), pattern};
    const QString first = rig.path(QStringLiteral("pm1-20240305-090507.txt"));
    const QByteArray record = kPowerHeader + "-12,5\t" + kDbm + "\t\r\n";

    Run run = rig.run(line);
    QCOMPARE(run.code, 0);
    QCOMPARE(run.err, QStringLiteral("pmeter-cli: log file %1\n").arg(first));
    QCOMPARE(fileBytes(first), record);

    // A restart within the same second takes the next free name; whatever is there stays, a
    // FIFO included, and nothing waits for it.
    rig.sim.setFixedReading("-13,0", kDbm);
    run = rig.run(line);
    // The number is put before the extension, so the file keeps its type. Counting starts at 2, as
    // the name without a number is the first.
    const QString second = rig.path(QStringLiteral("pm1-20240305-090507-2.txt"));
    QCOMPARE(run.code, 0);
    QCOMPARE(run.err, QStringLiteral("pmeter-cli: log file %1\n").arg(second));
    QVERIFY(
        ::mkfifo(
            QFile::encodeName(rig.path(QStringLiteral("pm1-20240305-090507-3.txt"))).constData(),
            0600) == 0);
    run = rig.run(line);
    const QString fourth = rig.path(QStringLiteral("pm1-20240305-090507-4.txt"));
    QCOMPARE(run.code, 0);
    QCOMPARE(run.err, QStringLiteral("pmeter-cli: log file %1\n").arg(fourth));

    QCOMPARE(fileBytes(first), record);
    QCOMPARE(fileBytes(second), kPowerHeader + "-13,0\t" + kDbm + "\t\r\n");
    // The two files come from the second and third run, both with -13,0, and have to be equal. The
    // first still holds its -12,5, so neither of the later runs has touched it.
    QCOMPARE(fileBytes(fourth), fileBytes(second));
    QVERIFY(rig.portReleased());
}

void TestCli::logOutputPatternFailures_data()
{
    QTest::addColumn<QString>("pattern"); // $DIR: a scratch folder
    QTest::addColumn<QString>("message");
    QTest::newRow("a folder that does not exist")
        << "$DIR/missing/pm1-%Y.txt"
        << "cannot create the log file $DIR/missing/pm1-2024.txt: No such file or directory";
    // The name has no extension, so the numbers go at its very end. Those from 2 to 999 make 998,
    // the number in the message, and the plain name is taken besides.
    QTest::newRow("every name taken") << "$DIR/taken"
                                      << "cannot create the log file $DIR/taken: it and its 998 "
                                         "numbered names are taken";
}

void TestCli::logOutputPatternFailures()
{
    QFETCH(QString, pattern);
    QFETCH(QString, message);
    CliRig rig;
    const QString folder = rig.path(QStringLiteral("scratch"));
    QVERIFY(QDir().mkpath(folder));
    // Opening the temporary object is enough: it creates the empty file and closes it at the end
    // of the statement. The numbered names are taken by folders, which shows that anything of that
    // name counts, not only files.
    QVERIFY(QFile(folder + QStringLiteral("/taken")).open(QIODevice::WriteOnly));
    for (int n = 2; n <= 999; ++n)
        QVERIFY(QDir().mkdir(folder + QStringLiteral("/taken-%1").arg(n)));
    pattern.replace(QLatin1String("$DIR"), folder);
    message.replace(QLatin1String("$DIR"), folder);
    const Run run = rig.run({QStringLiteral("log"), QStringLiteral("--count"), QStringLiteral("1"),
                             QStringLiteral("--output-pattern"), pattern});
    QCOMPARE(run.code, 6);
    QVERIFY2(run.err.startsWith(QStringLiteral("pmeter-cli: ")) && run.err.contains(message) &&
                 run.err.count(QLatin1Char('\n')) == 1,
             qPrintable(run.err));
    // The file is settled before the instrument is asked for anything, so a run that cannot write
    // anywhere does not take a reading first.
    QCOMPARE(rig.sim.readingsAnswered(), 0);
    QVERIFY(rig.portReleased());
}

namespace {

// Each record a second, the fixed clock moved with the virtual time from `start`.
void secondsFrom(CliRig &rig, const QDateTime &start)
{
    // The start is captured by value, as the function stays with the pacer after this call has
    // returned. It takes the place of whatever was set for the pauses before, so a test that uses
    // it keeps to one fixed reading.
    rig.clock.now = start;
    rig.pacer.onWait = [&rig, start](int) {
        rig.clock.now = start.addMSecs(rig.pacer.now);
    };
}

QByteArray numberedRecord(int number)
{
    // With a number of one digit this is 14 bytes: 2 for the number and its tab, 6 for the value
    // and its tab, 3 for the unit, 3 for the tab and CR LF. logRotatesAtItsSize() relies on that.
    return QByteArray::number(number) + "\t-12,5\t" + kDbm + "\t\r\n";
}

} // namespace

void TestCli::logRotatesAtTheTime_data()
{
    // Both rows begin two seconds before the change. With a record a second, the first two fall at
    // :58 and :59 and the third exactly on the boundary, so an error of one record either way
    // would show.
    QTest::addColumn<QString>("rotate");
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("at midnight") << "daily" << QDateTime(QDate(2026, 12, 19), QTime(23, 59, 58))
                                 << "pm1-20261219-235958.txt"
                                 << "pm1-20261220-000000.txt";
    QTest::newRow("at the full hour")
        << "hourly" << QDateTime(QDate(2026, 12, 19), QTime(10, 59, 58))
        << "pm1-20261219-105958.txt"
        << "pm1-20261219-110000.txt";
}

void TestCli::logRotatesAtTheTime()
{
    QFETCH(QString, rotate);
    QFETCH(QDateTime, start);
    QFETCH(QString, first);
    QFETCH(QString, second);
    VirtualInstrument::Options options;
    options.identification = toCp1251(QStringLiteral("М3-51, № 42"));
    CliRig rig(options);
    rig.sim.setFixedReading("-12,5", kDbm);
    secondsFrom(rig, start);
    const Run run =
        rig.run({QStringLiteral("log"), QStringLiteral("--count"), QStringLiteral("4"),
                 QStringLiteral("--interval"), QStringLiteral("1"), QStringLiteral("--fields"),
                 QStringLiteral("number,power"), QStringLiteral("--identification"),
                 QStringLiteral("--rotate"), rotate, QStringLiteral("--output-pattern"),
                 rig.path(QStringLiteral("pm1-%Y%m%d-%H%M%S.txt"))});
    QCOMPARE(run.code, 0);
    first = rig.path(first);
    second = rig.path(second);
    QCOMPARE(
        run.err,
        QStringLiteral("pmeter-cli: log file %1\npmeter-cli: log file %2\n").arg(first, second));
    // Each file opens as a run's would, with the identification; the numbers go on, and the
    // record of the new day's first second is the new file's first.
    RecordFields fields;
    // The expected header comes from the same function that writes it, given the fields of the
    // command line; power is left as RecordFields sets it. The check that it ends with the known
    // header bytes keeps the comparison from resting on that function alone.
    fields.numbering = true;
    const QByteArray header = headerBlock(options.identification, fields);
    QVERIFY(header.endsWith(kNumberPowerHeader));
    QCOMPARE(fileBytes(first), header + numberedRecord(1) + numberedRecord(2));
    QCOMPARE(fileBytes(second), header + numberedRecord(3) + numberedRecord(4));
    // Two files and no more: a run that opened the next file too early, or once for each record,
    // would leave others behind.
    QCOMPARE(QDir(rig.path(QString())).entryList(QDir::Files).size(), 2);
    QVERIFY(rig.portReleased());
}

void TestCli::logRotatesAtItsSize()
{
    CliRig rig;
    rig.sim.setFixedReading("-12,5", kDbm);
    // The header is 25 bytes, a record 14: a second record fills 50 bytes, the third begins a
    // new file. The clock stands still, so the names are numbered.
    const Run run =
        rig.run({QStringLiteral("log"), QStringLiteral("--count"), QStringLiteral("5"),
                 QStringLiteral("--fields"), QStringLiteral("number,power"),
                 QStringLiteral("--rotate"), QStringLiteral("50"),
                 QStringLiteral("--output-pattern"), rig.path(QStringLiteral("pm1.txt"))});
    QCOMPARE(run.code, 0);
    const QStringList names{rig.path(QStringLiteral("pm1.txt")),
                            rig.path(QStringLiteral("pm1-2.txt")),
                            rig.path(QStringLiteral("pm1-3.txt"))};
    QCOMPARE(run.err, QStringLiteral("pmeter-cli: log file %1\npmeter-cli: log file %2\n"
                                     "pmeter-cli: log file %3\n")
                          .arg(names.at(0), names.at(1), names.at(2)));
    // The sizes behind the rows above, worked out: 25 + 14 = 39 is below 50, so a second record
    // still goes into the file and brings it to 53. The limit is thus looked at before a record is
    // written, and a file may pass it by part of a record but never splits one.
    QCOMPARE(kNumberPowerHeader.size() + numberedRecord(1).size(), 39);
    QCOMPARE(fileBytes(names.at(0)), kNumberPowerHeader + numberedRecord(1) + numberedRecord(2));
    QCOMPARE(fileBytes(names.at(1)), kNumberPowerHeader + numberedRecord(3) + numberedRecord(4));
    QCOMPARE(fileBytes(names.at(2)), kNumberPowerHeader + numberedRecord(5));
}

void TestCli::logRotationThatCannotCreateEnds()
{
    // The run has no count and would go on for ever; the missing folder is what ends it. Records 1
    // and 2 are written at 23:59:58 and :59, and at midnight %d turns from 19 to 20, for which no
    // folder was made.
    CliRig rig;
    rig.sim.setFixedReading("-12,5", kDbm);
    secondsFrom(rig, QDateTime(QDate(2026, 12, 19), QTime(23, 59, 58)));
    // A folder a day: the next day's is not there.
    QVERIFY(QDir().mkpath(rig.path(QStringLiteral("19"))));
    const Run run =
        rig.run({QStringLiteral("log"), QStringLiteral("--interval"), QStringLiteral("1"),
                 QStringLiteral("--fields"), QStringLiteral("number,power"),
                 QStringLiteral("--rotate"), QStringLiteral("daily"),
                 QStringLiteral("--output-pattern"), rig.path(QStringLiteral("%d/pm1.txt"))});
    QCOMPARE(run.code, 6);
    const QString first = rig.path(QStringLiteral("19/pm1.txt"));
    QCOMPARE(run.err, QStringLiteral("pmeter-cli: log file %1\npmeter-cli: cannot create the log "
                                     "file %2: No such file or directory\n")
                          .arg(first, rig.path(QStringLiteral("20/pm1.txt"))));
    // The file before the change is whole, and the run ended at the record that was due.
    QCOMPARE(fileBytes(first), kNumberPowerHeader + numberedRecord(1) + numberedRecord(2));
    // Three readings for two records: the third was taken, and its time called for the new file
    // that could not be made.
    QCOMPARE(rig.sim.readingsAnswered(), 3);
    QVERIFY(rig.portReleased());
}

// --- keep going ----------------------------------------------------------------------------

void TestCli::readKeepsGoingThroughFaults()
{
    CliRig rig;
    rig.sim.setFixedReading("-12,5", kDbm);
    // Silence, then a value that is no number, then good readings; SIGUSR1 in the second pause.
    rig.pacer.onWait = [&rig](int wait) {
        const sim::Fault faults[] = {sim::Fault::Silent, sim::Fault::BadValue};
        // The fault set in a pause meets the reading after it. Readings fall at 0, 1, 2, 3 and 4 s
        // of virtual time; the one at 1 s gets silence, the one at 2 s a bad value, and from the
        // third pause on the instrument behaves again.
        rig.sim.setFault(wait <= 2 ? faults[wait - 1] : sim::Fault::None);
        if (wait == 2)
            rig.pacer.statisticsWanted();
    };
    const Run run = rig.run(args("read --keep-going --count 3 --interval 1"));
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out, QStringLiteral("-12,5 дБм\n").repeated(3));
    // The count is of good readings, so five attempts and four pauses are needed for three. These
    // came at 0, 3 and 4 s, which gives intervals of 3 and 1 s: a mean of 2.000 and a worst of
    // 3.000. The first line was asked for when there was one reading, hence its dashes. Time-outs
    // take no virtual time.
    QCOMPARE(run.err,
             QStringLiteral("pmeter-cli: 1 reading, 1 time-out, 0 malformed replies, 0 port "
                            "failures, 0 reconnects, mean interval -, worst interval -\n"
                            "pmeter-cli: 3 readings, 1 time-out, 1 malformed reply, 0 port "
                            "failures, 0 reconnects, mean interval 2.000 s, worst interval 3.000 "
                            "s\n"));
    QCOMPARE(rig.pacer.waits, (QList<qint64>{1000, 1000, 1000, 1000}));
    QVERIFY(!rig.pacer.statisticsWanted);
    QVERIFY(rig.portReleased());
}

void TestCli::logKeepsGoingThroughALostConverter()
{
    CliRig rig;
    rig.sim.setFixedReading("-12,5", kDbm);
    // The converter is pulled in mid-reply after the first record, and is back in the second
    // look, on another device.
    rig.pacer.onWait = [&rig](int wait) {
        // The first pause sets the fault, so the reading at 1 s breaks off. Looks follow at 1.5 s,
        // in vain, and at 2 s, when the third pause has brought the instrument back. The new value
        // marks which records come from after the loss.
        if (wait == 1)
            rig.sim.setFault(sim::Fault::HangUp, 3);
        if (wait == 3) {
            QVERIFY(rig.sim.restart());
            rig.sim.setFixedReading("-13,0", kDbm);
        }
    };
    const QString file = rig.path(QStringLiteral("run.txt"));
    const Run run = rig.run(
        args(QStringLiteral("log --keep-going --count 3 --interval 1 --fields number,power -o ") +
             file));
    QCOMPARE(run.code, 0);
    // The numbers go on without a gap, as the broken reading was not recorded and used none up.
    // Records at 0, 2 and 3 s give intervals of 2 and 1 s, hence the mean of 1.500 and the worst
    // of 2.000 in the statistics.
    QCOMPARE(fileBytes(file), kNumberPowerHeader + "1\t-12,5\t" + kDbm + "\t\r\n" + "2\t-13,0\t" +
                                  kDbm + "\t\r\n" + "3\t-13,0\t" + kDbm + "\t\r\n");
    // Looks every half second while it is away; the reading at once when it is back.
    QCOMPARE(rig.pacer.waits, (QList<qint64>{1000, 500, 500, 1000}));
    QCOMPARE(run.err, QStringLiteral("pmeter-cli: 3 readings, 0 time-outs, 0 malformed replies, 1 "
                                     "port failure, 1 reconnect, mean interval 1.500 s, worst "
                                     "interval 2.000 s\n"));
    QVERIFY(rig.portReleased());
}

void TestCli::keepGoingRecordsNothingOfAnotherMeter_data()
{
    // The file name is added to the end of the line by the test, which is why both lines stop at
    // "-o". The patterns have no end mark, as the statistics follow the message they describe.
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("byIdentification"); // else by the converter's serial number
    QTest::addColumn<QString>("told");          // a pattern
    QTest::newRow("another identification")
        << "log --keep-going --identification --count 2 --interval 1 --fields number,power -o"
        << true
        << "^pmeter-cli: another meter on COM4 \\(/dev/pts/[0-9]+\\): its identification is "
           "'M3 No 2', not 'M3 No 1'; no record until the run's meter is back\n";
    QTest::newRow("another converter")
        << "log --keep-going --count 2 --interval 1 --fields number,power -o" << false
        << "^pmeter-cli: another converter on COM4 \\(/dev/pts/[0-9]+\\): serial number 'FT2', "
           "not 'FT1'; no record until the run's meter is back\n";
}

// The converter is pulled after the first record and its device name comes back on another
// meter, then on the run's own again.
void TestCli::keepGoingRecordsNothingOfAnotherMeter()
{
    QFETCH(QString, line);
    QFETCH(bool, byIdentification);
    QFETCH(QString, told);
    VirtualInstrument::Options options;
    options.identification = "M3 No 1";
    CliRig rig(options);
    // Lists one converter with the given serial number at the place where the pseudo-terminal is
    // now. The path is asked for on each call, since a restart may give the instrument another
    // device.
    const auto converter = [&rig](const QByteArray &serial) {
        PortDevice device = FakeDeviceSource::ftdi("USB Serial Port (COM4)");
        device.devicePath = rig.sim.slavePath();
        device.serialNumber = serial;
        rig.devices.setDevices({device});
    };
    converter("FT1");
    rig.sim.setFixedReading("-12,5", kDbm);
    // The pauses set the scene: the line drops after the first, a strange meter is there from the
    // third at 2 s, and the run's own is back in the fifth at 3 s. The strange one sends -40,0, a
    // value that must not turn up in the file. Depending on the row it gives itself away by its
    // identification or by its converter's serial number.
    rig.pacer.onWait = [&](int wait) {
        if (wait == 1)
            rig.sim.setFault(sim::Fault::HangUp, 3);
        if (wait == 3) {
            QVERIFY(rig.sim.restart());
            rig.sim.setFixedReading("-40,0", kDbm);
            if (byIdentification)
                rig.sim.setIdentification("M3 No 2");
            else
                converter("FT2");
        }
        if (wait == 5) {
            rig.sim.setFixedReading("-13,0", kDbm);
            rig.sim.setIdentification("M3 No 1");
            converter("FT1");
        }
    };
    const QString file = rig.path(QStringLiteral("run.txt"));
    const Run run = rig.run(args(line + QLatin1Char(' ') + file));
    QCOMPARE(run.code, 0);
    const QByteArray header =
        byIdentification ? QByteArray("M3 No 1\r\n\r\n") + kNumberPowerHeader : kNumberPowerHeader;
    // Two records, the first at 0 s and the second at 3 s with the number 2, so the looks at the
    // strange meter neither wrote nor counted anything. The single interval makes the mean and the
    // worst both 3.000 s.
    QCOMPARE(fileBytes(file),
             header + "1\t-12,5\t" + kDbm + "\t\r\n" + "2\t-13,0\t" + kDbm + "\t\r\n");
    // Said once while it stays; counted as one port failure beside the lost converter.
    QVERIFY2(QRegularExpression(told).match(run.err).hasMatch(), qPrintable(run.err));
    QVERIFY2(run.err.endsWith(QStringLiteral("0 malformed replies, 2 port failures, 1 reconnect, "
                                             "mean interval 3.000 s, worst interval 3.000 s\n")),
             qPrintable(run.err));
    QCOMPARE(run.err.count(QLatin1Char('\n')), 2);
    // Looked at again at every look while the other meter stays.
    QCOMPARE(rig.pacer.waits, (QList<qint64>{1000, 500, 500, 500, 500}));
    QVERIFY(rig.portReleased());
}

void TestCli::keepGoingRunEndsAtItsDuration()
{
    CliRig rig;
    // An instrument that never answers must not keep the run past its time. Attempts fall at 0, 1
    // and 2 s, the third pause reaches 3 s and the run ends with code 0, leaving a file with just
    // its header.
    rig.sim.setFault(sim::Fault::Silent);
    const QString file = rig.path(QStringLiteral("run.txt"));
    const Run run =
        rig.run(args(QStringLiteral("log --keep-going --duration 3 --interval 1 -o ") + file));
    QCOMPARE(run.code, 0);
    QCOMPARE(fileBytes(file), kPowerHeader);
    QCOMPARE(rig.pacer.waits, (QList<qint64>{1000, 1000, 1000}));
    QVERIFY2(run.err.startsWith(QStringLiteral("pmeter-cli: 0 readings, 3 time-outs, ")),
             qPrintable(run.err));
}

void TestCli::keepGoingRunEndsBySignal()
{
    CliRig rig;
    rig.sim.setFixedReading("-12,5", kDbm);
    rig.pacer.stopAtWait = 2;
    rig.pacer.stopWith = SIGTERM;
    const Run run = rig.run(args("read --keep-going --count 0"));
    // Keeping going is meant for faults, not for the operator's signals: SIGTERM ends the run as
    // it does without the option, with 128 + 15 = 143, but the statistics are printed on the way
    // out.
    QCOMPARE(run.code, 143);
    QCOMPARE(run.out, QStringLiteral("-12,5 дБм\n").repeated(2));
    QVERIFY2(run.err.startsWith(QStringLiteral("pmeter-cli: 2 readings, 0 time-outs")) &&
                 run.err.count(QLatin1Char('\n')) == 1,
             qPrintable(run.err));
    QVERIFY(rig.portReleased());
}

void TestCli::logFileLosingItsNameEndsTheRun_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<bool>("keepGoing");
    // At one reading a second, the change comes after the first record and is noticed before the
    // second is written. At four a second the records at 0, 0.25, 0.5 and 0.75 s still go into the
    // nameless file, and the look at 1 s ends the run after four.
    QTest::addColumn<int>("written"); // records the file got
    // The name is looked at about once a second of the run: a fast run notices within it.
    QTest::newRow("deleted") << "delete"
                             << "1" << false << 1;
    QTest::newRow("renamed") << "rename"
                             << "1" << false << 1;
    QTest::newRow("renamed, a new file in its place") << "replace"
                                                      << "1" << false << 1;
    QTest::newRow("deleted, keeping going") << "delete"
                                            << "1" << true << 1;
    QTest::newRow("deleted, four readings a second") << "delete"
                                                     << "0.25" << false << 4;
}

void TestCli::logFileLosingItsNameEndsTheRun()
{
    QFETCH(QString, change);
    QFETCH(QString, interval);
    QFETCH(bool, keepGoing);
    QFETCH(int, written);
    CliRig rig;
    rig.sim.setFixedReading("-12,5", kDbm);
    const QString file = rig.path(QStringLiteral("run.txt"));
    const QString moved = rig.path(QStringLiteral("run.txt.1"));
    // Acts in the first pause and then leaves the files alone. In the "replace" case a new empty
    // file takes the old name, so the command cannot be content with some file being there; it has
    // to be the one it writes.
    rig.pacer.onWait = [&](int wait) {
        if (wait != 1)
            return;
        if (change == QLatin1String("delete")) {
            QFile::remove(file);
            return;
        }
        QFile::rename(file, moved);
        if (change == QLatin1String("replace"))
            QFile(file).open(QIODevice::WriteOnly);
    };
    const QString line =
        QStringLiteral("log --count 10 --interval %1 %2 -o %3")
            .arg(interval, keepGoing ? QStringLiteral("--keep-going") : QString(), file);
    const Run run = rig.run(args(line));
    QCOMPARE(run.code, 6);
    // The end of the output is compared and not the whole, as the row that keeps going prints its
    // statistics before the reason. That option does not help here: without its file a log run has
    // nothing left to do.
    QVERIFY2(run.err.endsWith(QStringLiteral("pmeter-cli: cannot write the log file %1: it was "
                                             "deleted or renamed during the run\n")
                                  .arg(file)),
             qPrintable(run.err));
    // One reading more than there are records: the last was taken and then found no file to go
    // into. Where the file was renamed, its earlier records can be read under the new name; where
    // it was deleted there is nothing to look at.
    QCOMPARE(rig.sim.readingsAnswered(), written + 1);
    if (change != QLatin1String("delete"))
        QCOMPARE(fileBytes(moved),
                 kPowerHeader + QByteArray("-12,5\t" + kDbm + "\t\r\n").repeated(written));
    QVERIFY(rig.portReleased());
}

void TestCli::keepGoingStillEndsOnAnUnwritableFile()
{
    CliRig rig;
    rig.sim.setFixedReading("-12,5", kDbm);
    const QString file = rig.path(QStringLiteral("limited.txt"));
    const QByteArray record = QByteArray("-12,5\t") + kDbm + "\t\r\n";
    Run run;
    {
        // The header and three records fit (the run's copy of the settings file, 26 bytes at
        // most, and the port's lock file too), the fourth record does not.
        FileSizeLimit limit(rlim_t(64));
        QVERIFY(limit.isSet());
        run = rig.run(args(QStringLiteral("log --keep-going -o ") + file));
    }
    QCOMPARE(run.code, 6);
    // The run's statistics, then why it ended.
    QVERIFY2(run.err.startsWith(QStringLiteral("pmeter-cli: 4 readings, 0 time-outs")) &&
                 run.err.endsWith(QStringLiteral("\npmeter-cli: cannot write the log file %1: File "
                                                 "too large\n")
                                      .arg(file)),
             qPrintable(run.err));
    // Nine bytes of the fourth record would still have fitted under the limit, yet the file ends
    // after the third: what was written of a torn record is taken back. The statistics count four
    // readings, as the instrument did answer the fourth.
    QCOMPARE(fileBytes(file), kPowerHeader + record.repeated(3));
    QVERIFY(rig.portReleased());
}

// --- the program itself --------------------------------------------------------------------

void TestCli::programStopsBySignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestCli::programStopsBySignal()
{
    QFETCH(int, signal);
    ScratchConfig config;
    VirtualInstrument sim;
    QString error;
    QVERIFY2(sim.start(&error) && sim.mapPort(QStringLiteral("COM4")), qPrintable(error));
    // Slow bytes: the program spends its time inside readings, where the signal lands.
    sim.setFault(sim::Fault::Trickle, 30);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("run.txt"));

    QProcess cli;
    cli.start(QStringLiteral(PMETER_CLI),
              {QStringLiteral("log"), QStringLiteral("--port"), QStringLiteral("COM4"),
               QStringLiteral("--interval"), QStringLiteral("0"), QStringLiteral("--fields"),
               QStringLiteral("number,power"), QStringLiteral("-o"), file});
    QVERIFY(cli.waitForStarted());
    // Three line ends are the header and two records, the least that wholeRecordsOnly() is asked
    // for further down. Waiting for them shows that the run is well under way before it is
    // disturbed.
    QTRY_VERIFY_WITH_TIMEOUT(fileBytes(file).count("\r\n") >= 3, 20000);

    // Held for the whole run, not only during an exchange; with its lock file where serial tools
    // look for one, when that folder is writable.
    ComPort probe;
    const QString path = sim.slavePath();
    probe.setDeviceResolver([path](const QString &) { return path; });
    QVERIFY_THROWS_EXCEPTION(PortError, probe.open());
    const QString lockFile = lockFileOf(sim);
    if (QFileInfo(LockFile::directory()).isWritable())
        QVERIFY(QFile::exists(lockFile));

    QCOMPARE(::kill(pid_t(cli.processId()), signal), 0);
    QVERIFY(cli.waitForFinished(10000));
    // The program must end by the signal itself and not merely return a number: Qt reports such an
    // end as CrashExit with the signal as the code. A shell or a service manager then sees that
    // the run was interrupted.
    QCOMPARE(cli.exitStatus(), QProcess::CrashExit);
    QCOMPARE(cli.exitCode(), signal);
    QCOMPARE(cli.readAllStandardError(), QByteArray());

    QVERIFY(wholeRecordsOnly(fileBytes(file), 2));

    // Released: no lock file left behind, and the port opens again.
    QVERIFY(!QFile::exists(lockFile));
    probe.open();
    QVERIFY(probe.isOpen());
    probe.close();
    sim.stop();
}

void TestCli::programStopsAtOnceWhileTheInstrumentIsAwaited_data()
{
    // The last column differs because ident sends two frames that this silent instrument does not
    // answer, while a reading is one. Counting them tells the test when the program has gone quiet
    // and is waiting.
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("unanswered"); // the frames sent when the program waits for a reply
    QTest::newRow("read, SIGINT") << "read" << int(SIGINT) << 1;
    QTest::newRow("read, SIGHUP") << "read" << int(SIGHUP) << 1;
    QTest::newRow("ident, SIGTERM") << "ident" << int(SIGTERM) << 2; // unlock, memory read
    QTest::newRow("log, SIGINT") << "log" << int(SIGINT) << 1;
    QTest::newRow("log, SIGTERM") << "log" << int(SIGTERM) << 1;
}

void TestCli::programStopsAtOnceWhileTheInstrumentIsAwaited()
{
    QFETCH(QString, command);
    QFETCH(int, signal);
    QFETCH(int, unanswered);
    ScratchConfig config;
    VirtualInstrument sim;
    QString error;
    QVERIFY2(sim.start(&error) && sim.mapPort(QStringLiteral("COM4")), qPrintable(error));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("run.txt"));
    const bool log = command == QLatin1String("log");
    QStringList arguments{command, QStringLiteral("--port"), QStringLiteral("COM4")};
    if (log)
        arguments << QStringLiteral("--interval") << QStringLiteral("0")
                  << QStringLiteral("--fields") << QStringLiteral("number,power")
                  << QStringLiteral("-o") << file;
    else
        sim.setFault(sim::Fault::Silent);

    QProcess cli;
    cli.start(QStringLiteral(PMETER_CLI), arguments);
    QVERIFY(cli.waitForStarted());
    // A log run first gets a working instrument, so that there are records whose wholeness can be
    // checked, and the instrument falls silent afterwards. The other commands meet silence from
    // their first request.
    if (log) {
        QTRY_VERIFY_WITH_TIMEOUT(fileBytes(file).count("\r\n") >= 3, 20000);
        sim.setFault(sim::Fault::Silent);
    }
    // The program has sent its request and waits for the reply, which never comes (the link's
    // own time-outs give it 5 s and more). Frames first: a reply counted later only lowers it.
    const auto waiting = [&] {
        // The frames are read before the answers, and their difference is the number of requests
        // still open. For ident no readings are answered at all, so the difference is simply the
        // number of frames sent.
        const qsizetype frames = sim.frames().size();
        return frames - sim.readingsAnswered() >= unanswered;
    };
    QTRY_VERIFY_WITH_TIMEOUT(waiting(), 20000);

    QElapsedTimer stopping;
    stopping.start();
    QCOMPARE(::kill(pid_t(cli.processId()), signal), 0);
    QVERIFY(cli.waitForFinished(20000));
    const qint64 tookMs = stopping.elapsed();
    QCOMPARE(cli.exitStatus(), QProcess::CrashExit);
    QCOMPARE(cli.exitCode(), signal);
    QCOMPARE(cli.readAllStandardError(), QByteArray());
    QCOMPARE(cli.readAllStandardOutput(), QByteArray());
    // A generous bound, far below the reply's time-out: it catches a stop that waited for it.
    QVERIFY2(tookMs < 2500, qPrintable(QStringLiteral("%1 ms to stop").arg(tookMs)));
    if (log)
        QVERIFY(wholeRecordsOnly(fileBytes(file), 2));
    QVERIFY(!QFile::exists(lockFileOf(sim)));
    ComPort probe;
    const QString path = sim.slavePath();
    probe.setDeviceResolver([path](const QString &) { return path; });
    probe.open();
    QVERIFY(probe.isOpen());
    probe.close();
    sim.stop();
}

void TestCli::programUnderNohupGoesOnAfterSIGHUP()
{
    ScratchConfig config;
    VirtualInstrument sim;
    QString error;
    QVERIFY2(sim.start(&error) && sim.mapPort(QStringLiteral("COM4")), qPrintable(error));
    // The function given to the child runs after the fork and before the program is started. A
    // signal ignored there stays ignored in the started program, which is how nohup works, and the
    // program must not put its own handler in its place.
    QProcess cli;
    // What nohup does before it starts the program.
    cli.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
    cli.start(QStringLiteral(PMETER_CLI), args("read --port COM4 --count 0 --interval 0"));
    QVERIFY(cli.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(sim.readingsAnswered() >= 2, 20000);
    QCOMPARE(::kill(pid_t(cli.processId()), SIGHUP), 0);
    // Three further readings are more than the one that could have been under way when the signal
    // came, so they show that the run goes on. SIGTERM, which nobody has ignored, must then still
    // end it.
    const int before = sim.readingsAnswered();
    QTRY_VERIFY_WITH_TIMEOUT(sim.readingsAnswered() >= before + 3, 20000);
    QCOMPARE(cli.state(), QProcess::Running);

    QCOMPARE(::kill(pid_t(cli.processId()), SIGTERM), 0);
    QVERIFY(cli.waitForFinished(20000));
    QCOMPARE(cli.exitStatus(), QProcess::CrashExit);
    QCOMPARE(cli.exitCode(), int(SIGTERM));
    QVERIFY(!QFile::exists(lockFileOf(sim)));
    sim.stop();
}

void TestCli::programNamesWhyARecordWasCutShort_data()
{
    QTest::addColumn<bool>("signalIgnored"); // SIGXFSZ as the program finds it at its start
    QTest::newRow("SIGXFSZ ignored already") << true;
    QTest::newRow("SIGXFSZ at its default, which kills") << false;
}

void TestCli::programNamesWhyARecordWasCutShort()
{
    QFETCH(bool, signalIgnored);
    ScratchConfig config;
    VirtualInstrument sim;
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("run.txt"));
    // "Номер\t\r\n", then "1\t\r\n": the file size limit cuts the second record after 2 bytes,
    // as a full disk would. The port is named by its device: no settings file to read.
    const QByteArray header("\xCD\xEE\xEC\xE5\xF0\t\r\n");
    // The header is 8 bytes and the first record 4, so a limit of 14 leaves room for "2" and its
    // tab. The write of the second record is cut there.
    const rlim_t limit = rlim_t(header.size() + 4 + 2);
    QProcess cli;
    cli.setChildProcessModifier([limit, signalIgnored] {
        ::signal(SIGXFSZ, signalIgnored ? SIG_IGN : SIG_DFL);
        // The present limits are read first and the soft one alone is changed, so the hard limit
        // stays as the system set it.
        rlimit size{};
        ::getrlimit(RLIMIT_FSIZE, &size);
        size.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &size);
    });
    cli.start(QStringLiteral(PMETER_CLI),
              {QStringLiteral("log"), QStringLiteral("--port"), sim.slavePath(),
               QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--interval"),
               QStringLiteral("0"), QStringLiteral("--fields"), QStringLiteral("number"),
               QStringLiteral("-o"), file});
    QVERIFY(cli.waitForFinished(20000));
    // Going over the limit raises SIGXFSZ, whose default action would kill the program without a
    // word. A normal end with code 6 in both rows shows that the program does not depend on how it
    // was started to be able to name the reason.
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    const QString stdErr = QString::fromUtf8(cli.readAllStandardError());
    QVERIFY2(cli.exitCode() == 6, qPrintable(stdErr));
    QCOMPARE(
        stdErr,
        QStringLiteral("pmeter-cli: cannot write the log file %1: File too large\n").arg(file));
    // The two bytes of the cut record are gone again, so the file ends after a whole line, 12
    // bytes long.
    QCOMPARE(fileBytes(file), header + "1\t\r\n");
    QVERIFY(!QFile::exists(lockFileOf(sim)));
    sim.stop();
}

void TestCli::programKeepsGoingAgainstTheChaoticInstrument()
{
    // A seed whose readings, up to the last one the run wants answered, meet malformed replies
    // and hang-ups but no silence, which would cost the program's whole read time-out each.
    constexpr int kAnswered = 20;
    std::optional<unsigned> seed;
    int malformed = 0;
    int hangUps = 0;
    // The instrument's faults are drawn from a seed, so the test plays the draws through
    // beforehand and knows what the program will meet. The loop ends as soon as a seed is found,
    // before the two counters are set to zero again, and they keep the numbers belonging to that
    // seed.
    for (unsigned candidate = 1; !seed && candidate < 10000; ++candidate) {
        sim::Chaos chaos({candidate, 30});
        malformed = hangUps = 0;
        bool silent = false;
        for (int answered = 0; answered < kAnswered && !silent;) {
            // Asks for the fate of a reading with a reply of 9 bytes. A trickling reply is slow
            // but whole and counts as answered; whatever has no case of its own spoils the reply
            // and counts as malformed.
            switch (chaos.next(true, 9).fault) {
            case sim::Fault::None:
            case sim::Fault::Trickle:
                ++answered;
                break;
            case sim::Fault::Silent:
                silent = true;
                break;
            case sim::Fault::HangUp:
                ++hangUps;
                break;
            default:
                ++malformed;
            }
        }
        // At least two of each kind are wanted, not just for a lively run: the expected line below
        // is written with "replies", "failures" and "reconnects", and the program uses the
        // singular for one.
        if (!silent && malformed >= 2 && hangUps >= 2)
            seed = candidate;
    }
    QVERIFY(seed);

    ScratchConfig config;
    VirtualInstrument::Options options;
    // The seed and the second setting have to be the same as in the search above, or the
    // instrument would draw another sequence and the counts would not fit.
    options.chaos = sim::ChaosSetting{*seed, 30};
    VirtualInstrument sim(options);
    QString error;
    QVERIFY2(sim.start(&error) && sim.mapPort(QStringLiteral("COM4")), qPrintable(error));

    QProcess cli;
    cli.start(QStringLiteral(PMETER_CLI),
              args(QStringLiteral("read --port COM4 --keep-going --interval 0 --count %1")
                       .arg(kAnswered)));
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(cli.readAllStandardOutput()).count(QLatin1Char('\n')), kAnswered);
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    // The number of hang-ups is used twice, since each one is a port failure followed by a
    // reconnect. The intervals depend on real time and are matched by their form alone.
    const QString expected =
        QStringLiteral("^pmeter-cli: %1 readings, 0 time-outs, %2 malformed replies, %3 port "
                       "failures, %3 reconnects, mean interval [0-9]+\\.[0-9]{3} s, worst interval "
                       "[0-9]+\\.[0-9]{3} s\n$")
            .arg(kAnswered)
            .arg(malformed)
            .arg(hangUps);
    QVERIFY2(QRegularExpression(expected).match(err).hasMatch(), qPrintable(err));
    QCOMPARE(sim.hangUps(), hangUps);
    sim.stop();
}

void TestCli::programStatisticsOnSigusr1()
{
    ScratchConfig config;
    VirtualInstrument sim;
    QString error;
    QVERIFY2(sim.start(&error) && sim.mapPort(QStringLiteral("COM4")), qPrintable(error));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("run.txt"));

    QProcess cli;
    cli.start(QStringLiteral(PMETER_CLI),
              {QStringLiteral("log"), QStringLiteral("--port"), QStringLiteral("COM4"),
               QStringLiteral("--keep-going"), QStringLiteral("--interval"), QStringLiteral("0,05"),
               QStringLiteral("-o"), file});
    QVERIFY(cli.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(fileBytes(file).count("\r\n") >= 3, 20000);

    // Used for both lines of statistics, the one asked for and the one at the end. It has no line
    // feed at its end, as the text is trimmed or split before the match.
    const QRegularExpression line(
        QStringLiteral("^pmeter-cli: [0-9]+ readings, 0 time-outs, 0 malformed replies, 0 port "
                       "failures, 0 reconnects, mean interval [0-9.]+ s, worst interval [0-9.]+ "
                       "s$"));
    QByteArray err;
    QCOMPARE(::kill(pid_t(cli.processId()), SIGUSR1), 0);
    // The line may arrive in pieces, so what has been read is gathered until one line feed is in
    // it. The run must go on afterwards, unlike with the signals that stop it.
    QTRY_VERIFY_WITH_TIMEOUT((err += cli.readAllStandardError()).count('\n') == 1, 10000);
    QVERIFY2(line.match(QString::fromUtf8(err).trimmed()).hasMatch(), err.constData());
    QVERIFY(cli.state() == QProcess::Running);

    QCOMPARE(::kill(pid_t(cli.processId()), SIGTERM), 0);
    QVERIFY(cli.waitForFinished(10000));
    QCOMPARE(cli.exitStatus(), QProcess::CrashExit);
    QCOMPARE(cli.exitCode(), SIGTERM);
    // What came after the signal is added to the first line, and there must be two in all. The
    // program thus prints its closing statistics before it lets SIGTERM end it.
    err += cli.readAllStandardError();
    const QList<QByteArray> lines = err.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY2(line.match(QString::fromUtf8(lines.at(1))).hasMatch(), lines.at(1).constData());
    sim.stop();
}

void TestCli::programExitCodes_data()
{
    // Runs through the exit codes a script would see from the real program: 0 for success, 2 for a
    // command line that makes no sense, 3 for the port and 6 for the log file. Both outputs are
    // patterns, and "^$" asks for an empty one, so a message on the wrong output fails the row.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out"); // a pattern
    QTest::addColumn<QString>("err"); // a pattern

    QTest::newRow("a reading") << args("read --port COM4") << 0 << "^-?[0-9]+[.,][0-9] дБм\n$"
                               << "^$";
    QTest::newRow("help") << args("read --help") << 0 << "^Usage: pmeter-cli read "
                          << "^$";
    QTest::newRow("version") << args("--version") << 0 << "^pmeter-cli [0-9.]+\n$"
                             << "^$";
    QTest::newRow("usage") << args("read --count x") << 2 << "^$"
                           << "^pmeter-cli: --count wants a whole number of readings, not 'x'\n$";
    QTest::newRow("no such port") << args("status --port /nonexistent/ttyPM") << 3 << "^$"
                                  << "^pmeter-cli: Cannot open /nonexistent/ttyPM: No such file "
                                     "or directory\n$";
    // The port given here works, yet the code is 2: the URL is refused for its form, and the
    // reading that would otherwise appear on the standard output does not.
    QTest::newRow("broker URL without a topic prefix")
        << args("read --port COM4 --publish mqtt://broker:1883") << 2 << "^$"
        << "^pmeter-cli: --publish: the URL wants a topic prefix after the host: "
           "mqtt://HOST\\[:PORT\\]/lab/pm1\n$";
    QTest::newRow("unwritable file") << args("log --port COM4 -o /nonexistent/run.txt") << 6 << "^$"
                                     << "^pmeter-cli: cannot create the log file "
                                        "/nonexistent/run.txt: No such file or directory\n$";
}

void TestCli::programExitCodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, out);
    QFETCH(QString, err);
    ScratchConfig config;
    VirtualInstrument sim;
    QString error;
    QVERIFY2(sim.start(&error) && sim.mapPort(QStringLiteral("COM4")), qPrintable(error));

    QProcess cli;
    cli.start(QStringLiteral(PMETER_CLI), arguments);
    QVERIFY(cli.waitForFinished(20000));
    // Checked before the code, because after a death by signal the code would hold the signal's
    // number and could pass for one of the program's own.
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QTEST(cli.exitCode(), "code");
    const QString stdOut = QString::fromUtf8(cli.readAllStandardOutput());
    const QString stdErr = QString::fromUtf8(cli.readAllStandardError());
    QVERIFY2(QRegularExpression(out).match(stdOut).hasMatch(), qPrintable(stdOut));
    QVERIFY2(QRegularExpression(err).match(stdErr).hasMatch(), qPrintable(stdErr));
    sim.stop();
}

// Supplies the main function that runs the class's slots. The class is declared in a source file
// and not in a header, so the code that moc makes for its Q_OBJECT has to be included at the end,
// after the declaration.
PMETER_TEST_MAIN(TestCli)
#include "test_cli.moc"
