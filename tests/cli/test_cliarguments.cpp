// pmeter-cli's command line: what each form asks for, the frames set, reset and store send, every
// usage error, and the help that documents the exit codes.
#include "cli/arguments.h"
#include "cli/exitcode.h"
#include "platform/numconv.h"
#include "publish/publisher.h"
#include "testmain.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

QStringList words(const QString &line)
{
    return line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The exit codes as "code meaning" lines; --help and the manual page must both hold each code.
const int kExitCodes[] = {0, 1, 2, 3, 4, 5, 6, 7, 129, 130, 141, 143};

} // namespace

class TestCliArguments : public QObject
{
    Q_OBJECT

private slots:
    void init() { setDecimalSeparator(QLatin1Char(',')); }

    void invocation_data();
    void invocation();
    void logSettings_data();
    void logSettings();
    void frames_data();
    void frames();
    void publishing_data();
    void publishing();
    void labOptions_data();
    void labOptions();
    void usageErrors_data();
    void usageErrors();
    void helpAndVersion_data();
    void helpAndVersion();
    void exitCodesDocumented();
    void keepGoing_data();
    void keepGoing();
    void formatsAndRotation_data();
    void formatsAndRotation();
};

void TestCliArguments::invocation_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("portName");
    QTest::addColumn<QString>("devicePath");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<bool>("json");

    const int read = int(Subcommand::Read);
    QTest::newRow("read defaults: one reading, 5 s") << "read" << read << ""
                                                     << "" << 1 << 5000 << false;
    QTest::newRow("options after the command")
        << "read --count 3 --interval 0.25 --json" << read << ""
        << "" << 3 << 250 << true;
    QTest::newRow("options before the command, port in any case")
        << "--port com33 --count=0 read" << read << "COM33"
        << "" << 0 << 5000 << false;
    QTest::newRow("device path") << "read --port=/dev/ttyUSB0" << read << ""
                                 << "/dev/ttyUSB0" << 1 << 5000 << false;
    QTest::newRow("interval with a comma is cut, not rounded")
        << "read --interval 0,1239" << read << ""
        << "" << 1 << 123 << false;
    QTest::newRow("interval of 600 s, the longest") << "read --interval 600" << read << ""
                                                    << "" << 1 << 600000 << false;
    QTest::newRow("interval 0: back to back") << "read --interval 0" << read << ""
                                              << "" << 1 << 0 << false;
    QTest::newRow("ports json") << "ports --json" << int(Subcommand::Ports) << ""
                                << "" << 0 << 5000 << true;
    QTest::newRow("status") << "status --port COM4" << int(Subcommand::Status) << "COM4"
                            << "" << 0 << 5000 << false;
    QTest::newRow("log runs until stopped by default")
        << "log -o out.txt" << int(Subcommand::Log) << ""
        << "" << 0 << 5000 << false;
    QTest::newRow("ident") << "ident" << int(Subcommand::Ident) << ""
                           << "" << 0 << 5000 << false;
    QTest::newRow("-- ends the options, the command after it")
        << "--port COM4 -- read" << read << "COM4"
        << "" << 1 << 5000 << false;
}

void TestCliArguments::invocation()
{
    QFETCH(QString, line);
    const Invocation parsed = parseArguments(words(line));
    QTEST(int(parsed.command), "command");
    QTEST(parsed.portName, "portName");
    QTEST(parsed.devicePath, "devicePath");
    QTEST(parsed.count, "count");
    QTEST(parsed.intervalMs, "intervalMs");
    QTEST(parsed.json, "json");
    QVERIFY(!parsed.help && !parsed.version);
}

void TestCliArguments::logSettings_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("fields"); // numbering, value, minMax, time, date as 0/1
    QTest::addColumn<QString>("thresholds");
    QTest::addColumn<QString>("markers");
    QTest::addColumn<qint64>("durationMs");
    QTest::addColumn<bool>("identification");

    QTest::newRow("defaults: the log window's") << "log -o f"
                                                << "01000"
                                                << "16 -70"
                                                << "Max Min" << qint64(-1) << false;
    QTest::newRow("fields in any order, the file's order kept")
        << "log -o f --fields date,number,time"
        << "10011"
        << "16 -70"
        << "Max Min" << qint64(-1) << false;
    QTest::newRow("no field") << "log -o f --fields none"
                              << "00000"
                              << "16 -70"
                              << "Max Min" << qint64(-1) << false;
    QTest::newRow("thresholds take a point or a comma, markers as given")
        << "log --fields power,minmax --upper 1.5 --upper-marker Выше --lower -3,5 "
           "--lower-marker low --output f"
        << "01100"
        << "1,5 -3,5"
        << "Выше low" << qint64(-1) << false;
    QTest::newRow("duration in hours, identification")
        << "log -o f --duration 8h --identification"
        << "01000"
        << "16 -70"
        << "Max Min" << qint64(8 * 3600 * 1000) << true;
    QTest::newRow("duration with a decimal comma, in minutes")
        << "log -o f --duration 1,5m"
        << "01000"
        << "16 -70"
        << "Max Min" << qint64(90000) << false;
    QTest::newRow("duration in plain seconds") << "log -o f --duration 90"
                                               << "01000"
                                               << "16 -70"
                                               << "Max Min" << qint64(90000) << false;
}

void TestCliArguments::logSettings()
{
    QFETCH(QString, line);
    const Invocation parsed = parseArguments(words(line));
    QCOMPARE(parsed.output, QStringLiteral("f"));
    const RecordFields &f = parsed.record.fields;
    QString fields;
    for (const bool on : {f.numbering, f.value, f.minMax, f.time, f.date})
        fields += on ? QLatin1Char('1') : QLatin1Char('0');
    QTEST(fields, "fields");
    QTEST(parsed.record.upperThreshold + ' ' + parsed.record.lowerThreshold, "thresholds");
    QTEST(parsed.record.upperMarker + ' ' + parsed.record.lowerMarker, "markers");
    QTEST(parsed.durationMs.value_or(-1), "durationMs");
    QTEST(parsed.identification, "identification");
    QVERIFY(!parsed.record.upperAlarm && !parsed.record.lowerAlarm);
}

void TestCliArguments::frames_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("frequency 0.1 GHz is the first item")
        << "set frequency 0.1" << QByteArray("FR\x00", 3);
    QTest::newRow("frequency 2,5 GHz") << "set frequency 2,5" << QByteArray("FR\x05");
    QTest::newRow("frequency 18GHz is the last item")
        << "set frequency 18GHz" << QByteArray("FR\x24");
    QTest::newRow("averaging sends the count") << "set averaging 8" << QByteArray("AV\x08");
    QTest::newRow("averaging 64") << "set averaging 64" << QByteArray("AV\x40");
    QTest::newRow("units dBm") << "set units dBm" << QByteArray("MG\x01");
    QTest::newRow("units in Russian") << "set units Вт" << QByteArray("MG\x02");
    QTest::newRow("offset 60 dB") << "set offset 60dB" << QByteArray("AT\x3C");
    QTest::newRow("reference current") << "set reference current" << QByteArray("RM\x00", 3);
    QTest::newRow("reference memory 3") << "set reference memory3" << QByteArray("RM\x03");
    QTest::newRow("reference as the window's list says it")
        << "set reference Текущего" << QByteArray("RM\x00", 3);
    QTest::newRow("light on") << "set light on" << QByteArray("LI\x01");
    QTest::newRow("pre-averaging on is 128") << "set preaveraging on" << QByteArray("OD\x80");
    QTest::newRow("pre-averaging off") << "set preaveraging 0" << QByteArray("OD\x00", 3);
    QTest::newRow("peak hold off") << "set peak-hold off" << QByteArray("PH\x00", 3);
    QTest::newRow("reset") << "reset" << QByteArray("\xFF\xFF\xFF");
    QTest::newRow("store into memory 2") << "store 2" << QByteArray("RM\x82");
    QTest::newRow("setting and value after --") << "set -- units dBm" << QByteArray("MG\x01");
}

void TestCliArguments::frames()
{
    QFETCH(QString, line);
    QFETCH(QByteArray, frame);
    const CommandFrame parsed = parseArguments(words(line)).frame;
    QCOMPARE(QByteArray(1, char(parsed.letters.first)) + char(parsed.letters.second) +
                 char(parsed.argument),
             frame);
}

void TestCliArguments::publishing_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("broker"); // as shown; empty: nothing published
    QTest::addColumn<int>("qos");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<QString>("passwordFile");

    QTest::newRow("no publishing") << "log -o f"
                                   << "" << 1 << true << "";
    QTest::newRow("log publishes, QoS 1 by default")
        << "log -o f --publish mqtt://broker/lab/pm1"
        << "mqtt://broker:1883/lab/pm1" << 1 << true << "";
    QTest::newRow("read publishes with its options, before the command")
        << "--qos 2 --publish=mqtts://lab@broker:8884/lab/pm1 --mqtt-insecure read "
           "--mqtt-password-file /etc/pmeter/pw"
        << "mqtts://lab@broker:8884/lab/pm1" << 2 << false << "/etc/pmeter/pw";
    QTest::newRow("QoS 0") << "read --publish mqtt://[::1]/x --qos 0"
                           << "mqtt://[::1]:1883/x" << 0 << true << "";
    // A service passes its PUBLISH setting whether it is set or not.
    QTest::newRow("an empty URL publishes nothing, with its options")
        << "log -o f --publish= --qos 2 --mqtt-insecure"
        << "" << 2 << false << "";
}

void TestCliArguments::publishing()
{
    QFETCH(QString, line);
    QFETCH(QString, broker);
    if (!publishingBuiltIn() && !broker.isEmpty()) {
        // A build without the MQTT library says so before anything runs.
        try {
            parseArguments(words(line));
            QFAIL("a build that cannot publish took --publish");
        } catch (const CliError &error) {
            QCOMPARE(error.code(), ExitCode::Usage);
            QVERIFY2(error.message().contains(QStringLiteral("cannot publish")),
                     qPrintable(error.message()));
        }
        return;
    }
    const Invocation parsed = parseArguments(words(line));
    QCOMPARE(parsed.broker ? parsed.broker->displayUrl() : QString(), broker);
    QTEST(parsed.qos, "qos");
    QTEST(parsed.verifyCertificate, "verify");
    QTEST(parsed.passwordFile, "passwordFile");
}

void TestCliArguments::labOptions_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("meter");     // empty: the device's
    QTest::addColumn<QString>("discovery"); // empty: none
    QTest::addColumn<qint64>("statisticsMs");
    QTest::addColumn<QStringList>("tls"); // CA, certificate, key

    QTest::newRow("none of them") << "read --publish mqtt://b/lab"
                                  << ""
                                  << "" << qint64(10000) << QStringList{"", "", ""};
    QTest::newRow("a meter without publishing: the statistics line's")
        << "log -o f --keep-going --meter pm-1_a"
        << "pm-1_a"
        << "" << qint64(10000) << QStringList{"", "", ""};
    // The prefix only after "=": the next word stays the command.
    QTest::newRow("discovery under its default prefix, before the command")
        << "--publish mqtt://b/lab --ha-discovery read"
        << ""
        << "homeassistant" << qint64(10000) << QStringList{"", "", ""};
    QTest::newRow("discovery under a prefix of its own")
        << "read --publish mqtt://b/lab --ha-discovery=lab/ha"
        << ""
        << "lab/ha" << qint64(10000) << QStringList{"", "", ""};
    QTest::newRow("statistics every minute")
        << "read --publish mqtt://b/lab --statistics-interval 1m"
        << ""
        << "" << qint64(60000) << QStringList{"", "", ""};
    QTest::newRow("statistics only at the end")
        << "read --publish mqtt://b/lab --statistics-interval 0"
        << ""
        << "" << qint64(0) << QStringList{"", "", ""};
    QTest::newRow("a lab's CA and a client certificate")
        << "log -o f --publish mqtts://b/lab --mqtt-cafile ca.pem --mqtt-cert c.pem "
           "--mqtt-key k.pem"
        << ""
        << "" << qint64(10000) << QStringList{"ca.pem", "c.pem", "k.pem"};
}

void TestCliArguments::labOptions()
{
    QFETCH(QString, line);
    if (!publishingBuiltIn() && line.contains(QStringLiteral("--publish")))
        QSKIP("this build cannot publish: --publish is refused, as publishing() shows");
    const Invocation parsed = parseArguments(words(line));
    QTEST(parsed.meter, "meter");
    QTEST(parsed.discoveryPrefix.value_or(QString()), "discovery");
    QTEST(parsed.statisticsIntervalMs, "statisticsMs");
    QTEST((QStringList{parsed.caFile, parsed.certFile, parsed.keyFile}), "tls");
}

void TestCliArguments::usageErrors_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("message");

    QTest::newRow("nothing") << ""
                             << "no command given";
    QTest::newRow("unknown command") << "measure"
                                     << "unknown command 'measure'";
    QTest::newRow("unknown option") << "read --fast"
                                    << "unknown option '--fast'";
    QTest::newRow("option without its value") << "read --count"
                                              << "--count wants a value";
    QTest::newRow("flag with a value") << "ports --json=yes"
                                       << "--json takes no value";
    QTest::newRow("option of another command") << "read --output f"
                                               << "read does not take --output";
    QTest::newRow("json on set") << "set units dB --json"
                                 << "set does not take --json";
    QTest::newRow("keep going on status") << "status --keep-going"
                                          << "status does not take --keep-going";
    QTest::newRow("keep going with a value") << "log -o f --keep-going=yes"
                                             << "--keep-going takes no value";
    QTest::newRow("unknown format") << "read --format xml"
                                    << "--format takes json, influx or csv, not 'xml'";
    QTest::newRow("format on status") << "status --format json"
                                      << "status does not take --format";
    QTest::newRow("json and another format") << "read --json --format csv"
                                             << "read takes --json or another --format";
    QTest::newRow("rotation without a pattern") << "log -o f --rotate daily"
                                                << "--rotate goes with --output-pattern";
    QTest::newRow("rotation of no kind") << "log --output-pattern p --rotate weekly"
                                         << "--rotate takes daily, hourly or a size";
    QTest::newRow("rotation at no size") << "log --output-pattern p --rotate 0M"
                                         << "--rotate takes daily, hourly or a size";
    QTest::newRow("count no number") << "read --count many"
                                     << "--count wants a whole number";
    QTest::newRow("negative count") << "read --count -1"
                                    << "--count wants a whole number";
    QTest::newRow("negative interval") << "read --interval -1"
                                       << "--interval wants a number";
    QTest::newRow("interval with a letter") << "read --interval 1s"
                                            << "--interval wants a number";
    QTest::newRow("interval beyond 600 s") << "read --interval 750"
                                           << "--interval takes at most 600 seconds, not '750'";
    QTest::newRow("interval just beyond 600 s") << "log -o f --interval 600,001"
                                                << "--interval takes at most 600 seconds";
    QTest::newRow("threshold beyond a double") << "log -o f --fields minmax --upper 1e309"
                                               << "--upper wants a number, not '1e309'";
    QTest::newRow("threshold infinite") << "log -o f --fields minmax --lower inf"
                                        << "--lower wants a number, not 'inf'";
    QTest::newRow("interval of two separators") << "read --interval 1,2.3"
                                                << "--interval wants a number";
    QTest::newRow("port beyond COM96") << "read --port COM97"
                                       << "--port wants COM1 to COM96";
    QTest::newRow("port no name") << "read --port ttyUSB0"
                                  << "--port wants COM1 to COM96";
    QTest::newRow("log without a file") << "log --count 2"
                                        << "log wants --output FILE";
    QTest::newRow("log with a file and a pattern")
        << "log -o f --output-pattern f-%Y.txt"
        << "log takes --output or --output-pattern, not both";
    QTest::newRow("log with an empty pattern") << "log --output-pattern="
                                               << "--output-pattern wants a pattern";
    QTest::newRow("count and duration") << "log -o f --count 2 --duration 1h"
                                        << "not both";
    QTest::newRow("duration of nothing") << "log -o f --duration 0"
                                         << "--duration wants a time";
    QTest::newRow("duration unit unknown") << "log -o f --duration 3w"
                                           << "--duration wants a time";
    QTest::newRow("unknown field") << "log -o f --fields power,volts"
                                   << "not 'volts'";
    QTest::newRow("threshold no number") << "log -o f --fields minmax --upper high"
                                         << "--upper wants a number, not 'high'";
    QTest::newRow("thresholds without minmax") << "log -o f --lower -60"
                                               << "need minmax in --fields";
    QTest::newRow("set without a value") << "set units"
                                         << "set wants a setting and a value";
    QTest::newRow("set unknown setting") << "set gain 3"
                                         << "not 'gain'";
    QTest::newRow("auto-power is no instrument setting")
        << "set auto-power on"
        << "auto-power is the program's continuous measurement";
    QTest::newRow("frequency between items") << "set frequency 0.3"
                                             << "set frequency takes";
    QTest::newRow("frequency beyond the list") << "set frequency 18.5"
                                               << "set frequency takes";
    QTest::newRow("averaging not a power of two") << "set averaging 3"
                                                  << "set averaging takes";
    QTest::newRow("units outside the list") << "set units mW"
                                            << "set units takes";
    QTest::newRow("offset beyond 60") << "set offset 61"
                                      << "set offset takes";
    QTest::newRow("reference memory 4") << "set reference 4"
                                        << "set reference takes";
    QTest::newRow("light neither on nor off") << "set light bright"
                                              << "set light takes on or off";
    QTest::newRow("store memory 0") << "store 0"
                                    << "store takes a memory from 1 to 3";
    QTest::newRow("store memory 4") << "store 4"
                                    << "store takes a memory from 1 to 3";
    QTest::newRow("extra argument") << "status now"
                                    << "status: unexpected argument 'now'";
    QTest::newRow("negative offset is a value, not an option")
        << "set offset -3,5"
        << "set offset takes 0 to 60 (dB), not '-3,5'";
    QTest::newRow("negative frequency is a value") << "set frequency -.5"
                                                   << "set frequency takes";
    QTest::newRow("negative memory is a value") << "store -1"
                                                << "store takes a memory from 1 to 3, not '-1'";
    QTest::newRow("an option after -- is an argument") << "status -- --json"
                                                       << "status: unexpected argument '--json'";
    QTest::newRow("help after -- is an argument") << "status -- --help"
                                                  << "status: unexpected argument '--help'";
    QTest::newRow("publish URL of another scheme")
        << "read --publish http://broker/lab"
        << "--publish: the URL begins with neither mqtt:// nor mqtts://";
    QTest::newRow("publish URL without a prefix") << "log -o f --publish mqtt://broker"
                                                  << "--publish: the URL wants a topic prefix";
    QTest::newRow("publish URL with a wildcard") << "read --publish mqtt://broker/lab/+"
                                                 << "wildcard";
    QTest::newRow("publish URL with a password") << "read --publish mqtt://alice:s3cret@broker/lab"
                                                 << "PMETER_MQTT_PASSWORD";
    QTest::newRow("publish with status") << "status --publish mqtt://broker/lab"
                                         << "status does not take --publish";
    QTest::newRow("qos 3") << "read --publish mqtt://broker/lab --qos 3"
                           << "--qos takes 0, 1 or 2, not '3'";
    QTest::newRow("qos without publish") << "read --qos 0"
                                         << "go with --publish";
    QTest::newRow("insecure without publish") << "log -o f --mqtt-insecure"
                                              << "go with --publish";
    QTest::newRow("a second broker") << "read --publish mqtt://a/x --publish mqtt://b/y"
                                     << "--publish is given twice";
    QTest::newRow("a second, empty broker") << "log -o f --publish mqtt://a/x --publish="
                                            << "--publish is given twice";
    QTest::newRow("insecure without TLS") << "read --publish mqtt://broker/lab --mqtt-insecure"
                                          << "--mqtt-insecure is for TLS: the --publish URL "
                                             "wants mqtts://";
    QTest::newRow("a CA without TLS") << "read --publish mqtt://broker/lab --mqtt-cafile ca.pem"
                                      << "--mqtt-cafile is for TLS";
    QTest::newRow("a client certificate without TLS")
        << "read --publish mqtt://broker/lab --mqtt-cert c.pem --mqtt-key k.pem"
        << "--mqtt-cert is for TLS";
    QTest::newRow("a certificate without its key")
        << "read --publish mqtts://broker/lab --mqtt-cert c.pem"
        << "--mqtt-cert and --mqtt-key go together";
    QTest::newRow("a key without its certificate")
        << "read --publish mqtts://broker/lab --mqtt-key k.pem"
        << "--mqtt-cert and --mqtt-key go together";
    QTest::newRow("an empty CA file") << "read --publish mqtts://broker/lab --mqtt-cafile="
                                      << "--mqtt-cafile wants a file";
    QTest::newRow("a CA without publish") << "read --mqtt-cafile ca.pem"
                                          << "go with --publish";
    QTest::newRow("discovery without publish") << "read --ha-discovery"
                                               << "go with --publish";
    QTest::newRow("statistics without publish") << "log -o f --statistics-interval 5"
                                                << "go with --publish";
    QTest::newRow("a meter's name with a slash") << "read --meter lab/pm1"
                                                 << "--meter wants a name of letters, digits, - "
                                                    "and _, not 'lab/pm1'";
    QTest::newRow("a meter's name with a point") << "read --meter pm.1"
                                                 << "not 'pm.1'";
    QTest::newRow("an empty meter's name") << "log -o f --meter="
                                           << "--meter wants a name";
    QTest::newRow("meter on status") << "status --meter pm1"
                                     << "status does not take --meter";
    QTest::newRow("discovery prefix with a wildcard")
        << "read --publish mqtt://b/lab --ha-discovery=ha/#"
        << "--ha-discovery: the discovery prefix holds a wildcard";
    QTest::newRow("discovery prefix empty") << "read --publish mqtt://b/lab --ha-discovery="
                                            << "--ha-discovery: the discovery prefix is empty";
    QTest::newRow("statistics interval no time")
        << "read --publish mqtt://b/lab --statistics-interval often"
        << "--statistics-interval wants a time such as 10, 10s or 5m, or 0, not 'often'";
    QTest::newRow("password file without a user")
        << "read --publish mqtt://broker/lab --mqtt-password-file pw"
        << "--mqtt-password-file needs a user name in the --publish URL";
    QTest::newRow("password file of no name")
        << "read --publish mqtt://u@broker/lab --mqtt-password-file="
        << "--mqtt-password-file wants a file";
}

void TestCliArguments::usageErrors()
{
    QFETCH(QString, line);
    QFETCH(QString, message);
    try {
        parseArguments(words(line));
        QFAIL("no usage error");
    } catch (const CliError &error) {
        QCOMPARE(error.code(), ExitCode::Usage);
        // Without the MQTT library any --publish URL is refused first.
        const bool unbuilt =
            !publishingBuiltIn() && error.message().contains(QStringLiteral("cannot publish"));
        QVERIFY2(error.message().contains(message) || unbuilt, qPrintable(error.message()));
        QVERIFY(!error.message().contains(QLatin1Char('\n')));
        QVERIFY(!error.message().contains(QStringLiteral("s3cret")));
    }
}

void TestCliArguments::helpAndVersion_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("help");
    QTest::addColumn<int>("command");

    QTest::newRow("general help") << "--help" << true << int(Subcommand::None);
    QTest::newRow("help wins over a wrong line")
        << "read --count x -h" << true << int(Subcommand::Read);
    QTest::newRow("help before the command") << "--help log" << true << int(Subcommand::Log);
    QTest::newRow("version") << "--version" << false << int(Subcommand::None);
    QTest::newRow("version after a command")
        << "status --version" << false << int(Subcommand::Status);
    QTest::newRow("help before -- still wins")
        << "read --count x --help -- now" << true << int(Subcommand::Read);
}

void TestCliArguments::helpAndVersion()
{
    QFETCH(QString, line);
    QFETCH(bool, help);
    const Invocation parsed = parseArguments(words(line));
    QCOMPARE(parsed.help, help);
    QCOMPARE(parsed.version, !help);
    QTEST(int(parsed.command), "command");
    if (help) {
        const QString text = helpText(parsed.command);
        const QString name = subcommandName(parsed.command);
        QVERIFY(text.startsWith(QStringLiteral("Usage: pmeter-cli ") + name));
    } else {
        QVERIFY(QRegularExpression(QStringLiteral("^pmeter-cli [0-9]+\\.[0-9]+\\.[0-9]+\n$"))
                    .match(versionText())
                    .hasMatch());
    }
}

void TestCliArguments::exitCodesDocumented()
{
    QFile manual(QStringLiteral(PMETER_SOURCE_DIR "/packaging/pmeter-cli.1"));
    QVERIFY(manual.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(manual.readAll());
    const QString exitStatus = page.mid(page.indexOf(QLatin1String(".SH EXIT STATUS")));
    for (const Subcommand command : {Subcommand::None, Subcommand::Read, Subcommand::Log}) {
        const QString help = helpText(command);
        for (const int code : kExitCodes) {
            QVERIFY2(help.contains(QRegularExpression(QStringLiteral("\n +%1 ").arg(code))),
                     qPrintable(QStringLiteral("--help of %1 lacks %2")
                                    .arg(subcommandName(command))
                                    .arg(code)));
        }
    }
    for (const int code : kExitCodes) {
        QVERIFY2(exitStatus.contains(QRegularExpression(QStringLiteral("\n\\.B %1\n").arg(code))),
                 qPrintable(QStringLiteral("manual page lacks %1").arg(code)));
    }
}

void TestCliArguments::keepGoing_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("keepGoing");
    QTest::newRow("read stops at a fault by default") << "read --count 3" << false;
    QTest::newRow("read") << "read --keep-going --count 3" << true;
    QTest::newRow("log, before the command") << "--keep-going log -o f --duration 8h" << true;
    QTest::newRow("log stops at a fault by default") << "log -o f" << false;
}

void TestCliArguments::keepGoing()
{
    QFETCH(QString, line);
    QTEST(parseArguments(words(line)).keepGoing, "keepGoing");
}

void TestCliArguments::formatsAndRotation_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("format"); // -1: none, for people
    QTest::addColumn<QString>("rotation");

    QTest::newRow("read for people") << "read" << -1 << "";
    QTest::newRow("--json is --format json") << "read --json" << int(ReadingFormat::Json) << "";
    QTest::newRow("both, the same")
        << "read --json --format json" << int(ReadingFormat::Json) << "";
    QTest::newRow("line protocol") << "read --format influx" << int(ReadingFormat::Influx) << "";
    QTest::newRow("csv") << "read --format=csv" << int(ReadingFormat::Csv) << "";
    QTest::newRow("daily") << "log --output-pattern p --rotate daily" << -1 << "daily";
    QTest::newRow("hourly") << "log --output-pattern p --rotate hourly" << -1 << "hourly";
    QTest::newRow("100M") << "log --output-pattern p --rotate 100M" << -1 << "104857600";
    QTest::newRow("bytes") << "log --output-pattern p --rotate 4096" << -1 << "4096";
}

void TestCliArguments::formatsAndRotation()
{
    QFETCH(QString, line);
    const Invocation parsed = parseArguments(words(line));
    QTEST(parsed.format ? int(*parsed.format) : -1, "format");
    QString rotation;
    if (parsed.rotation) {
        switch (parsed.rotation->kind) {
        case LogRotation::Kind::Daily:
            rotation = QStringLiteral("daily");
            break;
        case LogRotation::Kind::Hourly:
            rotation = QStringLiteral("hourly");
            break;
        case LogRotation::Kind::Size:
            rotation = QString::number(parsed.rotation->bytes);
            break;
        }
    }
    QTEST(rotation, "rotation");
}

PMETER_TEST_MAIN(TestCliArguments)
#include "test_cliarguments.moc"
