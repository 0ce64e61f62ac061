/*
 * Runs the virtual instrument as a command-line process. The command line goes from a parser into
 * a SimSetup, and readSetup() and readMisbehaviour() report a bad value as a text that main()
 * prints before it ends with status 2. The instrument answers requests on a thread of its own,
 * while the main thread waits for a stop signal in short ticks, empties the instrument's records
 * and brings a dead line back. Stdout carries the pseudo-terminal paths, so complaints go to
 * stderr.
 */
#include "chaos.h"
#include "fault.h"
#include "platform/cp1251.h"
#include "platform/settings.h"
#include "virtualinstrument.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <pthread.h>

namespace {

// The --fault help text quotes this number too.
constexpr int kReplugSeconds = 2;
// Must stay below 1000, because the whole tick goes into the nanosecond part of a timespec. It is
// also the step in which the time of a dead line is counted.
constexpr long kTickMs = 200;

// Gives nothing for text that is no number from 0 to 255: "0x1F" gives 31, "31" gives 31, "256"
// and "0x" give nothing.
std::optional<std::uint8_t> parseByte(const QString &text)
{
    bool ok = false;
    // The base is always explicit. Left to detect it, toUInt() would take a leading zero for octal
    // and read "010" as 8 instead of 10.
    const uint value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                           ? text.mid(2).toUInt(&ok, 16)
                           : text.toUInt(&ok, 10);
    // The range is checked before the cast, which would turn 256 into 0.
    if (!ok || value > 0xFF)
        return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// Exit status 2 for a wrong command line, 1 for a failure while running.
int fail(const QString &message, int status = 2)
{
    std::cerr << "pmeter-sim: " << message.toLocal8Bit().constData() << std::endl;
    return status;
}

// The options of the command line, in the order --help shows them.
struct SimOptions
{
    QCommandLineOption help;
    QCommandLineOption version;
    QCommandLineOption map;
    QCommandLineOption unlock;
    QCommandLineOption identification;
    QCommandLineOption fault;
    QCommandLineOption chaos;
    QCommandLineOption wire;
    QCommandLineOption seed;
};

SimOptions addOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Virtual power meter: answers the pmeter protocol on a pseudo-terminal.\n"
        "Prints the pseudo-terminal's path on stdout and runs until SIGINT or SIGTERM."));
    // The initialisers fill the members by position. All have the same type, so a different order
    // still compiles and silently swaps options.
    SimOptions options{
        parser.addHelpOption(),
        parser.addVersionOption(),
        QCommandLineOption(
            QStringLiteral("map"),
            QStringLiteral(
                "Write the [ports] override <port>=<pty path> into the settings file (%1), "
                "so that the program's port name (e.g. COM4) reaches this instrument; "
                "removed again on exit.")
                .arg(settingsFilePath()),
            QStringLiteral("port")),
        QCommandLineOption(
            QStringLiteral("unlock-byte"),
            QStringLiteral("The byte that unlocks the memory read, decimal or 0x-hex. Default: "
                           "[instrument] unlock_byte of the settings file, as the program uses "
                           "it."),
            QStringLiteral("n")),
        QCommandLineOption(QStringLiteral("identification"),
                           QStringLiteral("The identification text at memory address 0x6280 "
                                          "(sent in Windows-1251)."),
                           QStringLiteral("text")),
        QCommandLineOption(
            QStringLiteral("fault"),
            QStringLiteral(
                "Misbehave: none; silent (no reply at all); short:K (first K bytes of each "
                "reply, default 5); garbage (random non-zero bytes instead of each reply); "
                "bad-unit:V (reading units outside the table: 0 \"dBm \", 1 \"Вт\", 2 \"xyz\", "
                "3 \"DBM\"); bad-value:V (reading value no number: 0 \"--,--\", 1 \"ab,c\"); "
                "trickle:MS (MS milliseconds between reply bytes, default 20); hang-up:K (K "
                "bytes of the next reply, default 4, then the line goes dead; within %1 s it "
                "comes back on a new pseudo-terminal, its path printed again and the map "
                "updated).")
                .arg(kReplugSeconds),
            QStringLiteral("name[:param]")),
        QCommandLineOption(
            QStringLiteral("chaos"),
            QStringLiteral(
                "Misbehave now and then, reproducibly: each exchange with a reply draws "
                "from a generator seeded with SEED whether it goes right or, RATE percent "
                "of the time (default 25), gets one of the faults above with a drawn "
                "parameter. A hang-up comes back at once on a new pseudo-terminal, its "
                "path printed and the map updated. Not with --fault."),
            QStringLiteral("seed[:rate]")),
        QCommandLineOption(
            QStringLiteral("wire-timing"),
            QStringLiteral("Pace the replies like the real line: 19200 baud 8N1, about 0.52 ms "
                           "a byte.")),
        QCommandLineOption(
            QStringLiteral("seed"),
            QStringLiteral("Seed of the simulated input power and of the garbage (default 1)."),
            QStringLiteral("n"), QStringLiteral("1")),
    };
    // Help and version are left out: addHelpOption() and addVersionOption() have registered them
    // already, and the parser refuses a name it knows.
    parser.addOptions({options.map, options.unlock, options.identification, options.fault,
                       options.chaos, options.wire, options.seed});
    return options;
}

// What the instrument is to be, from the command line.
struct SimSetup
{
    // Goes to the instrument's constructor, chaos included.
    VirtualInstrument::Options options;
    // Kept apart from the options because it is set on the finished instrument, and again after
    // each return of the line.
    sim::FaultSetting fault;
};

// The fault or the chaos asked for; the complaint about them, or an empty text.
QString readMisbehaviour(const QCommandLineParser &parser, const SimOptions &cli, SimSetup &setup)
{
    if (parser.isSet(cli.fault)) {
        // The value is parsed before the clash with --chaos is looked at, so a misspelt fault is
        // reported first even when both options are given.
        const std::optional<sim::FaultSetting> parsed = sim::parseFault(parser.value(cli.fault));
        if (!parsed)
            return QStringLiteral("unknown fault %1 (see --help)").arg(parser.value(cli.fault));
        setup.fault = *parsed;
    }
    if (!parser.isSet(cli.chaos))
        return QString();
    if (parser.isSet(cli.fault))
        return QStringLiteral("--chaos and --fault exclude each other");
    // An empty result would mean "no chaos" to the instrument, so it has to be reported here.
    setup.options.chaos = sim::parseChaos(parser.value(cli.chaos));
    if (!setup.options.chaos)
        return QStringLiteral("--chaos wants SEED or SEED:RATE, RATE a percentage 0..100, not %1")
            .arg(parser.value(cli.chaos));
    return QString();
}

// The instrument's setup; the complaint about the command line, or an empty text.
QString readSetup(const QCommandLineParser &parser, const SimOptions &cli, SimSetup &setup)
{
    // The settings file's byte is the starting value; --unlock-byte replaces it below.
    setup.options.unlockByte = unlockByte();
    if (parser.isSet(cli.unlock)) {
        const std::optional<std::uint8_t> value = parseByte(parser.value(cli.unlock));
        if (!value)
            return QStringLiteral("--unlock-byte wants 0..255 or 0x00..0xFF");
        setup.options.unlockByte = *value;
    }
    // Without the option the field stays empty, and the instrument's constructor puts its default
    // text there.
    if (parser.isSet(cli.identification))
        setup.options.identification = toCp1251(parser.value(cli.identification));
    setup.options.wireTiming = parser.isSet(cli.wire);
    bool seedOk = false;
    // The option has the default "1", so there is a value even when --seed is not given. A
    // negative number or one beyond 32 bits clears seedOk.
    setup.options.seed = parser.value(cli.seed).toUInt(&seedOk);
    if (!seedOk)
        return QStringLiteral("--seed wants a non-negative number");
    return readMisbehaviour(parser, cli, setup);
}

// Answers until a stop signal; a line hung up by the fault comes back after a while, as when a
// user plugs the converter in again. The exit status.
int runUntilStopped(VirtualInstrument &instrument,
                    const sim::FaultSetting &fault,
                    const sigset_t &stopSignals)
{
    QString shownPath = instrument.slavePath();
    // std::endl flushes, so a script that reads the path through a pipe gets it at once.
    std::cout << shownPath.toLocal8Bit().constData() << std::endl;

    // 200 ms become 200,000,000 ns; the field must stay below 1,000,000,000.
    const timespec tick{0, kTickMs * 1000000};
    long downMs = 0;
    for (;;) {
        // Needs the signals blocked, as main() does. A time-out returns -1, which matches neither
        // signal, and the loop goes on to its regular work.
        const int signal = sigtimedwait(&stopSignals, nullptr, &tick);
        if (signal == SIGINT || signal == SIGTERM)
            return 0;
        // Nobody here reads what the instrument keeps of its exchanges.
        instrument.clearFrames();
        // Both lists grow with the exchanges, so a long run would use more and more memory without
        // this.
        instrument.clearAnsweredReadings();
        if (!instrument.isRunning()) {
            downMs += kTickMs;
            // With ticks of 200 ms, the first nine leave downMs at 1800 or less and wait on; the
            // tenth reaches 2000 and restarts the line.
            if (downMs < kReplugSeconds * 1000L)
                continue;
            downMs = 0;
            QString error;
            // Joins the worker that ended with the hang-up, opens a new line and writes its path
            // into the port map if a port is mapped.
            if (!instrument.restart(&error))
                return fail(error, 1);
            // The instrument drops its fault when it hangs up. Set again here, it makes the new
            // line hang up as well, not just the first one.
            instrument.setFault(fault.fault, fault.parameter);
        }
        // Comparing paths also catches a line that the instrument's own thread replaced under
        // --chaos, where restart() was not called here.
        if (instrument.slavePath() != shownPath) {
            shownPath = instrument.slavePath();
            std::cout << shownPath.toLocal8Bit().constData() << std::endl;
        }
    }
}

} // namespace

// The order matters: signals are blocked first, the command line is checked before anything is
// opened, and the port is mapped only once the line exists.
int main(int argc, char **argv)
{
    // Blocked before any thread starts, so that only sigtimedwait() receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit this mask. An unblocked SIGINT or SIGTERM would end the process at once,
    // with the map entry left in the settings file.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pmeter-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PMETER_VERSION));

    QCommandLineParser parser;
    const SimOptions cli = addOptions(parser);
    // Not process(): it ends an unknown option with status 1, a failure while running.
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parser.errorText());
    // showHelp() and showVersion() end the process themselves. They come before the check for
    // stray arguments, so --help works beside one.
    if (parser.isSet(cli.help))
        parser.showHelp(0);
    if (parser.isSet(cli.version))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));
    SimSetup setup;
    const QString wrong = readSetup(parser, cli, setup);
    if (!wrong.isEmpty())
        return fail(wrong);

    VirtualInstrument instrument(setup.options);
    // Set before start(), so that the very first request meets the fault.
    instrument.setFault(setup.fault.fault, setup.fault.parameter);
    QString error;
    if (!instrument.start(&error))
        return fail(error, 1);
    // Comes after start(), because mapPort() writes the line's path and fails while there is none.
    if (parser.isSet(cli.map) && !instrument.mapPort(parser.value(cli.map)))
        return fail(QStringLiteral("cannot write %1").arg(settingsFilePath()), 1);
    const int status = runUntilStopped(instrument, setup.fault, stopSignals);
    // No clean-up is needed on this way out: the instrument's destructor stops it and removes the
    // map entry.
    if (status != 0)
        return status;
    // The entry goes first, so that the port name no longer leads to a line about to close. The
    // destructor's second unmapPort() then finds nothing mapped and does nothing.
    instrument.unmapPort();
    instrument.stop();
    return 0;
}
