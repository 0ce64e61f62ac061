// One reading exchange (open, purge, write 0x00, read the 9-byte reply, close) on a
// pseudo-terminal against the virtual instrument, many in a row, beside the same loop written
// with pyserial (bench_exchange.py) against the same instrument. The two run alternately in the
// same process run, so both see the same machine load; each prints its median and spread.
//
//   bench_exchange [--exchanges N] [--rounds R] [--python PATH] [--program-only]
//                  [--without-connection] [--row]
//
// --program-only runs the program's loop once and nothing else (for strace -c);
// --without-connection makes every exchange a connection of its own (no beginConnection()), as
// before the main window held one; --row prints one tab-separated row for scripts/bench: what,
// program, anchor, ratio, goal.
#include "platform/comport.h"
#include "protocol/reading.h"
#include "virtualinstrument.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr double kGoal = 2.0; // the program's loop at least this much faster than pyserial's

struct Options
{
    int exchanges = 2000;
    int rounds = 5;
    QString python;
    bool programOnly = false;
    bool connection = true;
    bool row = false;
};

struct Spread
{
    double median = 0;
    double low = 0;
    double high = 0;
};

Spread spreadOf(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    const double median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    return {median, samples.front(), samples.back()};
}

// Seconds for `count` exchanges of the program's serial port, or nothing when a reply was short.
std::optional<double> programLoop(int count, bool connection)
{
    ComPort port; // COM4, which the instrument's [ports] entry maps to its pty
    ReplyBuffer reply{};
    // The main window keeps the connection for as long as "Установить связь" stays ticked.
    if (connection)
        port.beginConnection();
    const auto exchange = [&] {
        port.open();
        const int got = readingExchange(port, reply);
        port.close();
        return got;
    };
    if (exchange() != 9) // warm-up, outside the timed loop
        return std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    int shortReplies = 0;
    for (int i = 0; i < count; ++i)
        shortReplies += exchange() != 9;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    port.endConnection();
    if (shortReplies) {
        std::fprintf(stderr, "bench_exchange: %d short replies\n", shortReplies);
        return std::nullopt;
    }
    return elapsed.count();
}

// Seconds pyserial's loop took, as it measured them itself (its start-up not counted).
std::optional<double> anchorLoop(const QString &python, const QString &device, int count)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(python, {QStringLiteral(PMETER_BENCH_DIR "/bench_exchange.py"), device,
                           QString::number(count)});
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return std::nullopt;
    bool ok = false;
    const double seconds = process.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok ? std::optional<double>(seconds) : std::nullopt;
}

// The first interpreter that has pyserial: --python, $PMETER_PYTHON, python3, /usr/bin/python3.
QString findPython(const QString &given)
{
    QStringList candidates;
    if (!given.isEmpty())
        candidates << given;
    if (!qEnvironmentVariableIsEmpty("PMETER_PYTHON"))
        candidates << qEnvironmentVariable("PMETER_PYTHON");
    candidates << QStringLiteral("python3") << QStringLiteral("/usr/bin/python3");
    for (const QString &candidate : candidates) {
        QProcess probe;
        probe.start(candidate, {QStringLiteral("-c"), QStringLiteral("import serial")});
        if (probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit &&
            probe.exitCode() == 0)
            return candidate;
    }
    return {};
}

bool parse(const QStringList &args, Options &options)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == QLatin1String("--row")) {
            options.row = true;
        } else if (arg == QLatin1String("--without-connection")) {
            options.connection = false;
        } else if (arg == QLatin1String("--exchanges") && hasValue) {
            options.exchanges = std::max(1, args[++i].toInt());
        } else if (arg == QLatin1String("--rounds") && hasValue) {
            options.rounds = std::max(1, args[++i].toInt());
        } else if (arg == QLatin1String("--python") && hasValue) {
            options.python = args[++i];
        } else if (arg == QLatin1String("--program-only")) {
            options.programOnly = true;
        } else {
            return false;
        }
    }
    return true;
}

void printSide(const char *name, const Spread &s, int exchanges)
{
    std::printf("  %-22s median %8.1f ms   min %8.1f  max %8.1f  (spread %4.1f%%)   %6.1f us per "
                "exchange\n",
                name, s.median * 1e3, s.low * 1e3, s.high * 1e3,
                s.median > 0 ? (s.high - s.low) / s.median * 100 : 0.0, s.median / exchanges * 1e6);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    if (!parse(app.arguments(), options)) {
        std::fprintf(stderr, "usage: bench_exchange [--exchanges N] [--rounds R] [--python PATH] "
                             "[--program-only] [--without-connection] [--row]\n");
        return 2;
    }

    // Settings and lock files of the run's own, so that COM4 reaches the instrument through the
    // [ports] map exactly as in the program.
    QTemporaryDir scratch;
    if (!scratch.isValid() || !QDir(scratch.path()).mkpath(QStringLiteral("config/pmeter")) ||
        !QDir(scratch.path()).mkpath(QStringLiteral("locks"))) {
        std::fprintf(stderr, "bench_exchange: no scratch folder\n");
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.path() + QStringLiteral("/config")));
    LockFile::setDirectory(scratch.path() + QStringLiteral("/locks"));

    VirtualInstrument instrument;
    QString error;
    if (!instrument.start(&error) || !instrument.mapPort(QStringLiteral("COM4"))) {
        std::fprintf(stderr, "bench_exchange: virtual instrument: %s\n", qPrintable(error));
        return 1;
    }
    const QString device = instrument.slavePath();

    if (options.programOnly) {
        const std::optional<double> seconds = programLoop(options.exchanges, options.connection);
        if (!seconds)
            return 1;
        std::printf("%d exchanges: %.1f ms\n", options.exchanges, *seconds * 1e3);
        return 0;
    }

    const QByteArray what = QStringLiteral("reading exchange x%1%2")
                                .arg(options.exchanges)
                                .arg(options.connection ? "" : ", no connection held")
                                .toUtf8();
    const QString python = findPython(options.python);
    if (python.isEmpty()) {
        std::fprintf(stderr, "bench_exchange: no python3 with pyserial (python3-serial); the "
                             "anchor cannot run\n");
        if (options.row)
            std::printf("%s\t-\tno pyserial\t-\t>= %.0fx faster\n", what.constData(), kGoal);
        return 1;
    }

    std::vector<double> program;
    std::vector<double> anchor;
    for (int round = 0; round < options.rounds; ++round) {
        // Alternate which side goes first, so neither always meets a warmer machine.
        for (int side = 0; side < 2; ++side) {
            const bool programTurn = (round + side) % 2 == 0;
            const std::optional<double> seconds =
                programTurn ? programLoop(options.exchanges, options.connection)
                            : anchorLoop(python, device, options.exchanges);
            if (!seconds) {
                std::fprintf(stderr, "bench_exchange: the %s loop failed\n",
                             programTurn ? "program's" : "pyserial");
                return 1;
            }
            (programTurn ? program : anchor).push_back(*seconds);
        }
    }
    instrument.stop();

    const Spread programSpread = spreadOf(program);
    const Spread anchorSpread = spreadOf(anchor);
    const double ratio = anchorSpread.median / programSpread.median;
    if (options.row) {
        std::printf("%s\t%.1f ms (%.1f-%.1f)\t%.1f ms (%.1f-%.1f)\t%.2fx\t>= %.0fx faster\n",
                    what.constData(), programSpread.median * 1e3, programSpread.low * 1e3,
                    programSpread.high * 1e3, anchorSpread.median * 1e3, anchorSpread.low * 1e3,
                    anchorSpread.high * 1e3, ratio, kGoal);
        return 0;
    }
    std::printf("%s on a pseudo-terminal against the virtual instrument, %d rounds alternating "
                "with pyserial (%s)\n",
                what.constData(), options.rounds, qPrintable(python));
    printSide("program (ComPort)", programSpread, options.exchanges);
    printSide("anchor (pyserial)", anchorSpread, options.exchanges);
    std::printf("  pyserial / program: %.2fx   goal >= %.0fx: %s\n", ratio, kGoal,
                ratio >= kGoal ? "met" : "NOT met");
    return 0;
}
