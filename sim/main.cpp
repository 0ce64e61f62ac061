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

constexpr int kReplugSeconds = 2;
constexpr long kTickMs = 200;

std::optional<std::uint8_t> parseByte(const QString &text)
{
    bool ok = false;
    const uint value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                           ? text.mid(2).toUInt(&ok, 16)
                           : text.toUInt(&ok, 10);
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

} // namespace

int main(int argc, char **argv)
{
    // Blocked before any thread starts, so that only sigtimedwait() below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pmeter-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PMETER_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Virtual power meter: answers the pmeter protocol on a pseudo-terminal.\n"
        "Prints the pseudo-terminal's path on stdout and runs until SIGINT or SIGTERM."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption mapOption(
        QStringLiteral("map"),
        QStringLiteral("Write the [ports] override <port>=<pty path> into the settings file (%1), "
                       "so that the program's port name (e.g. COM4) reaches this instrument; "
                       "removed again on exit.")
            .arg(settingsFilePath()),
        QStringLiteral("port"));
    const QCommandLineOption unlockOption(
        QStringLiteral("unlock-byte"),
        QStringLiteral("The byte that unlocks the memory read, decimal or 0x-hex. Default: "
                       "[instrument] unlock_byte of the settings file, as the program uses it."),
        QStringLiteral("n"));
    const QCommandLineOption identificationOption(
        QStringLiteral("identification"),
        QStringLiteral("The identification text at memory address 0x6280 (sent in "
                       "Windows-1251)."),
        QStringLiteral("text"));
    const QCommandLineOption faultOption(
        QStringLiteral("fault"),
        QStringLiteral(
            "Misbehave: none; silent (no reply at all); short:K (first K bytes of each reply, "
            "default 5); garbage (random non-zero bytes instead of each reply); bad-unit:V "
            "(reading units outside the table: 0 \"dBm \", 1 \"Вт\", 2 \"xyz\", 3 \"DBM\"); "
            "bad-value:V (reading value no number: 0 \"--,--\", 1 \"ab,c\"); trickle:MS (MS "
            "milliseconds between reply bytes, default 20); hang-up:K (K bytes of the next "
            "reply, default 4, then the line goes dead; within %1 s it comes back on a new "
            "pseudo-terminal, its path printed again and the map updated).")
            .arg(kReplugSeconds),
        QStringLiteral("name[:param]"));
    const QCommandLineOption chaosOption(
        QStringLiteral("chaos"),
        QStringLiteral("Misbehave now and then, reproducibly: each exchange with a reply draws "
                       "from a generator seeded with SEED whether it goes right or, RATE percent "
                       "of the time (default 25), gets one of the faults above with a drawn "
                       "parameter. A hang-up comes back at once on a new pseudo-terminal, its "
                       "path printed and the map updated. Not with --fault."),
        QStringLiteral("seed[:rate]"));
    const QCommandLineOption wireOption(
        QStringLiteral("wire-timing"),
        QStringLiteral("Pace the replies like the real line: 19200 baud 8N1, about 0.52 ms a "
                       "byte."));
    const QCommandLineOption seedOption(
        QStringLiteral("seed"),
        QStringLiteral("Seed of the simulated input power and of the garbage (default 1)."),
        QStringLiteral("n"), QStringLiteral("1"));
    parser.addOptions({mapOption, unlockOption, identificationOption, faultOption, chaosOption,
                       wireOption, seedOption});
    // Not process(): it ends an unknown option with status 1, a failure while running.
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parser.errorText());
    if (parser.isSet(helpOption))
        parser.showHelp(0);
    if (parser.isSet(versionOption))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    VirtualInstrument::Options options;
    options.unlockByte = unlockByte();
    if (parser.isSet(unlockOption)) {
        const std::optional<std::uint8_t> value = parseByte(parser.value(unlockOption));
        if (!value)
            return fail(QStringLiteral("--unlock-byte wants 0..255 or 0x00..0xFF"));
        options.unlockByte = *value;
    }
    if (parser.isSet(identificationOption))
        options.identification = toCp1251(parser.value(identificationOption));
    options.wireTiming = parser.isSet(wireOption);
    bool seedOk = false;
    options.seed = parser.value(seedOption).toUInt(&seedOk);
    if (!seedOk)
        return fail(QStringLiteral("--seed wants a non-negative number"));
    sim::FaultSetting fault;
    if (parser.isSet(faultOption)) {
        const std::optional<sim::FaultSetting> parsed = sim::parseFault(parser.value(faultOption));
        if (!parsed)
            return fail(
                QStringLiteral("unknown fault %1 (see --help)").arg(parser.value(faultOption)));
        fault = *parsed;
    }
    if (parser.isSet(chaosOption)) {
        if (parser.isSet(faultOption))
            return fail(QStringLiteral("--chaos and --fault exclude each other"));
        options.chaos = sim::parseChaos(parser.value(chaosOption));
        if (!options.chaos)
            return fail(QStringLiteral("--chaos wants SEED or SEED:RATE, RATE a percentage "
                                       "0..100, not %1")
                            .arg(parser.value(chaosOption)));
    }

    VirtualInstrument instrument(options);
    instrument.setFault(fault.fault, fault.parameter);
    QString error;
    if (!instrument.start(&error))
        return fail(error, 1);
    if (parser.isSet(mapOption) && !instrument.mapPort(parser.value(mapOption)))
        return fail(QStringLiteral("cannot write %1").arg(settingsFilePath()), 1);
    QString shownPath = instrument.slavePath();
    std::cout << shownPath.toLocal8Bit().constData() << std::endl;

    const timespec tick{0, kTickMs * 1000000};
    long downMs = 0;
    for (;;) {
        const int signal = sigtimedwait(&stopSignals, nullptr, &tick);
        if (signal == SIGINT || signal == SIGTERM)
            break;
        // Nobody here reads what the instrument keeps of its exchanges.
        instrument.clearFrames();
        instrument.clearAnsweredReadings();
        if (!instrument.isRunning()) {
            // Hung up by the fault: plug the converter back in after a while, as a user would.
            downMs += kTickMs;
            if (downMs < kReplugSeconds * 1000)
                continue;
            downMs = 0;
            if (!instrument.restart(&error))
                return fail(error, 1);
            instrument.setFault(fault.fault, fault.parameter);
        }
        if (instrument.slavePath() != shownPath) {
            shownPath = instrument.slavePath();
            std::cout << shownPath.toLocal8Bit().constData() << std::endl;
        }
    }
    instrument.unmapPort();
    instrument.stop();
    return 0;
}
