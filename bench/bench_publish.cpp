// pmeter-cli log at a 1 ms interval against the virtual instrument with the wire timing of 19200
// baud, publishing every reading to a local mosquitto, against the same run without --publish,
// and beside a logging loop of pyserial with paho-mqtt (bench_publish.py) publishing the same
// way. Each run is a new process, the three take turns, and each prints its median and spread.
// The rates are records per second of the run's duration: the publisher's start and its wait
// for the last receipts at the end are outside it, as they are outside the readings.
// Usage: bench_publish [seconds] [runs], default 5 s, 5 runs.
#include "benchrow.h"
#include "scratchbroker.h"
#include "virtualinstrument.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

constexpr double kGoal = 0.97; // with --publish at least this share of the rate without it

// The first interpreter with pyserial and paho-mqtt: $PMETER_PYTHON, python3, /usr/bin/python3.
QString findPython()
{
    QStringList candidates;
    if (!qEnvironmentVariableIsEmpty("PMETER_PYTHON"))
        candidates << qEnvironmentVariable("PMETER_PYTHON");
    candidates << QStringLiteral("python3") << QStringLiteral("/usr/bin/python3");
    for (const QString &candidate : candidates) {
        QProcess probe;
        probe.start(candidate,
                    {QStringLiteral("-c"), QStringLiteral("import serial, paho.mqtt.client")});
        if (probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit &&
            probe.exitCode() == 0)
            return candidate;
    }
    return {};
}

int recordsIn(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count("\r\n")) - 1 : -1;
}

// Records per second of one pmeter-cli run, or nothing when it failed or, publishing, did not
// publish every reading.
std::optional<double>
programRun(const QString &cli, const QString &folder, int seconds, const QString &publish)
{
    const QString file = folder + QStringLiteral("/cli.txt");
    QFile::remove(file);
    QStringList arguments{QStringLiteral("--port"),
                          QStringLiteral("COM4"),
                          QStringLiteral("log"),
                          QStringLiteral("--interval"),
                          QStringLiteral("0.001"),
                          QStringLiteral("--duration"),
                          QString::number(seconds),
                          QStringLiteral("--fields"),
                          QStringLiteral("number,power,time,date"),
                          QStringLiteral("-o"),
                          file};
    if (!publish.isEmpty())
        arguments << QStringLiteral("--publish") << publish;
    QProcess process;
    process.start(cli, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        std::fprintf(stderr, "bench_publish: pmeter-cli failed: %s\n",
                     process.readAllStandardError().constData());
        return std::nullopt;
    }
    const int records = recordsIn(file);
    if (!publish.isEmpty()) {
        const QString said = QString::fromUtf8(process.readAllStandardError());
        const QRegularExpressionMatch all =
            QRegularExpression(QStringLiteral("pmeter-cli: ([0-9]+) readings published"))
                .match(said);
        if (!all.hasMatch() || all.captured(1).toInt() != records) {
            std::fprintf(stderr, "bench_publish: not every reading was published: %s\n",
                         qPrintable(said));
            return std::nullopt;
        }
    }
    return records > 0 ? std::optional<double>(records / double(seconds)) : std::nullopt;
}

std::optional<double> anchorRun(const QString &python,
                                const QString &device,
                                int brokerPort,
                                const QString &folder,
                                int seconds)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(python, {QStringLiteral(PMETER_BENCH_DIR "/bench_publish.py"), device,
                           QString::number(brokerPort), QString::number(seconds),
                           folder + QStringLiteral("/anchor.txt")});
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return std::nullopt;
    bool ok = false;
    const double rate = process.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok ? std::optional<double>(rate) : std::nullopt;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const QString what = QStringLiteral("pmeter-cli log at 1 ms, wire timing, --publish to a local "
                                        "mosquitto (QoS 1)");
    if (!ScratchBroker::available()) {
        std::fprintf(stderr, "bench_publish: mosquitto is not installed\n");
        printRow(what, QStringLiteral("-"), QStringLiteral("no mosquitto"), 0,
                 QStringLiteral(">= 0.97"));
        return 1;
    }
    const QString python = findPython();

    // Settings of the run's own, so that COM4 reaches the instrument through the [ports] map.
    QTemporaryDir scratch;
    if (!scratch.isValid() || !QDir(scratch.path()).mkpath(QStringLiteral("config/pmeter"))) {
        std::fprintf(stderr, "bench_publish: no scratch folder\n");
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.path() + QStringLiteral("/config")));
    VirtualInstrument::Options options;
    options.wireTiming = true;
    VirtualInstrument instrument(options);
    ScratchBroker::Options quiet;
    quiet.quiet = true;
    ScratchBroker broker(quiet);
    QString error;
    if (!instrument.start(&error) || !instrument.mapPort(QStringLiteral("COM4")) ||
        !broker.start(&error)) {
        std::fprintf(stderr, "bench_publish: %s\n", qPrintable(error));
        return 1;
    }
    const QString cli = QStringLiteral(PMETER_CLI);
    const QString url = QStringLiteral("mqtt://127.0.0.1:%1/bench/pm1").arg(broker.port());

    Runs published, plain, anchor;
    for (int i = 0; i < runs; ++i) {
        // Each of the three goes first in turn, so that none always meets a warmer machine.
        for (int turn = 0; turn < 3; ++turn) {
            const int side = (i + turn) % 3;
            std::optional<double> rate;
            if (side == 0)
                rate = programRun(cli, scratch.path(), seconds, url);
            else if (side == 1)
                rate = programRun(cli, scratch.path(), seconds, QString());
            else if (!python.isEmpty())
                rate = anchorRun(python, instrument.slavePath(), broker.port(), scratch.path(),
                                 seconds);
            else
                continue;
            if (!rate) {
                std::fprintf(stderr, "bench_publish: a run gave no result\n");
                return 1;
            }
            (side == 0 ? published : side == 1 ? plain : anchor).add(*rate);
            std::printf("# run %d %s: %.1f readings/s\n", i + 1,
                        side == 0   ? "--publish"
                        : side == 1 ? "no --publish"
                                    : "pyserial + paho-mqtt",
                        *rate);
            std::fflush(stdout);
        }
    }
    instrument.stop();
    broker.stop();

    printRow(what, published.summary("/s"),
             QStringLiteral("without --publish: %1").arg(plain.summary("/s")),
             published.median() / plain.median(), QStringLiteral(">= %1 (within 3 %)").arg(kGoal));
    if (python.isEmpty()) {
        std::fprintf(stderr, "bench_publish: no python3 with pyserial and paho-mqtt "
                             "(python3-serial, python3-paho-mqtt); the anchor cannot run\n");
        return 1;
    }
    printRow(QStringLiteral("the same, beside a pyserial loop publishing with paho-mqtt"),
             published.summary("/s"),
             QStringLiteral("pyserial + paho-mqtt: %1").arg(anchor.summary("/s")),
             published.median() / anchor.median(), QStringLiteral(">= 1"));
    return 0;
}
