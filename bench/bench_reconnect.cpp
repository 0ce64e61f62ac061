// A converter that comes back: the time from the device's return to the first answered reading,
// for a run that keeps going after faults (pmeter-cli log --keep-going, which looks for the device
// every 500 ms; the window looks as often, and at once on a udev add event, which a
// pseudo-terminal never sends) beside a client that reopens on a fixed 5 s poll, as a common peer
// does. Both read every 200 ms while the device is there, alternately in the same run.
//
// The device is a link outside /dev to the virtual instrument's pseudo-terminal: it is removed,
// the client finds it gone, and after a random part of the client's own poll period it comes
// back; the clock stops when the instrument takes the next reading request.
//
//   bench_reconnect [--rounds N] [--row]
//   bench_reconnect --poll-client PATH   (the anchor's client, started by the benchmark)
#include "benchrow.h"
#include "platform/comport.h"
#include "platform/lockfile.h"
#include "protocol/reading.h"
#include "virtualinstrument.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <random>
#include <thread>

namespace {

constexpr int kReadingIntervalMs = 200;
constexpr int kProgramLookMs = 500;
constexpr int kAnchorPollMs = 5000;
constexpr double kGoalMs = 1000;

void pauseMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The anchor: read every 200 ms; when the device cannot be opened, try again 5 s later. SIGTERM
// ends it between exchanges, as it ends pmeter-cli: a client killed inside one would leave the
// terminal in exclusive use, which the instrument's side, holding it open, never resets.
int pollClient(const QString &path)
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    const auto pauseUnlessStopped = [&stop](int ms) {
        const timespec timeout{ms / 1000, long(ms % 1000) * 1000000L};
        return sigtimedwait(&stop, nullptr, &timeout) < 0;
    };
    ComPort port;
    port.setDeviceResolver([path](const QString &) { return path; });
    for (;;) {
        int pause = kReadingIntervalMs;
        try {
            port.open();
            ReplyBuffer reply{};
            readingExchange(port, reply);
            port.close();
        } catch (const PortError &) {
            pause = kAnchorPollMs;
        }
        if (!pauseUnlessStopped(pause))
            return 0;
    }
}

struct Client
{
    const char *name;
    QString program;
    QStringList arguments;
    int pollMs; // how often it looks for a device that has gone
};

// One return of the device to a running client: the milliseconds from its return to the client's
// next reading, or nothing when the client did not come back within its time.
std::optional<double>
oneReturn(VirtualInstrument &sim, const QString &link, int pollMs, std::mt19937 &random)
{
    // Running: it reads.
    sim.clearFrames();
    if (!sim.waitForFrames(2, 10000))
        return std::nullopt;
    QFile::remove(link);
    // Gone: its next reading finds no device, and it starts to look.
    pauseMs(2 * kReadingIntervalMs);
    pauseMs(int(random() % unsigned(pollMs)));
    sim.clearFrames();
    const double back = monotonicMs();
    if (!QFile::link(sim.slavePath(), link) || !sim.waitForFrames(1, 3 * kAnchorPollMs))
        return std::nullopt;
    return monotonicMs() - back;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--poll-client"))
        return pollClient(arguments.at(2));

    int rounds = 20;
    bool row = false;
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--rounds") && i + 1 < arguments.size())
            rounds = std::max(1, arguments.at(++i).toInt());
        else if (arguments.at(i) == QLatin1String("--row"))
            row = true;
    }

    QTemporaryDir folder;
    LockFile::setDirectory(folder.path());
    VirtualInstrument sim;
    QString error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "virtual instrument: %s\n", qPrintable(error));
        return 1;
    }
    const QString link = folder.filePath(QStringLiteral("ttyPM"));
    QFile::link(sim.slavePath(), link);
    const QString output = folder.filePath(QStringLiteral("run.txt"));

    const Client program{"pmeter-cli log --keep-going",
                         QStringLiteral(PMETER_CLI),
                         {QStringLiteral("log"), QStringLiteral("--keep-going"),
                          QStringLiteral("--port"), link, QStringLiteral("--interval"),
                          QString::number(kReadingIntervalMs / 1000.0), QStringLiteral("-o"),
                          output},
                         kProgramLookMs};
    const Client anchor{"reopen on a fixed 5 s poll",
                        app.applicationFilePath(),
                        {QStringLiteral("--poll-client"), link},
                        kAnchorPollMs};

    std::mt19937 random(20261216);
    Runs times[2];
    for (int round = 0; round < rounds; ++round) {
        // Alternately first, so that both meet the same machine.
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (round + turn) % 2;
            const Client &client = which == 0 ? program : anchor;
            QProcess process;
            // Its statistics line at the end is not ours to print, unless it failed.
            const QString errors = folder.filePath(QStringLiteral("client-errors.txt"));
            process.setStandardOutputFile(QProcess::nullDevice());
            process.setStandardErrorFile(errors);
            process.start(client.program, client.arguments);
            if (!process.waitForStarted()) {
                std::fprintf(stderr, "%s did not start\n", client.name);
                return 1;
            }
            const std::optional<double> ms = oneReturn(sim, link, client.pollMs, random);
            ::kill(pid_t(process.processId()), SIGTERM);
            if (!process.waitForFinished(5000)) {
                process.kill();
                process.waitForFinished();
            }
            if (!ms) {
                QFile said(errors);
                said.open(QIODevice::ReadOnly);
                std::fprintf(stderr, "%s did not come back: %s\n", client.name,
                             said.readAll().constData());
                return 1;
            }
            times[which].add(*ms);
            std::printf("# round %d, %s: %.1f ms\n", round + 1, client.name, *ms);
            std::fflush(stdout);
        }
    }
    sim.stop();

    const double ratio = times[0].median() / times[1].median();
    const QString what =
        QStringLiteral("converter back -> first answered reading, x%1").arg(rounds);
    const QString goal = QStringLiteral("<= %1 ms").arg(kGoalMs, 0, 'f', 0);
    if (row) {
        printRow(what, times[0].summary("ms", 0),
                 QStringLiteral("5 s reopen poll: ") + times[1].summary("ms", 0), ratio, goal);
    } else {
        std::printf("%s\n  %s: %s\n  %s: %s\n  ratio %.3g, goal %s: %s\n", qPrintable(what),
                    program.name, qPrintable(times[0].summary("ms", 0)), anchor.name,
                    qPrintable(times[1].summary("ms", 0)), ratio, qPrintable(goal),
                    times[0].median() <= kGoalMs ? "met" : "missed");
    }
    return 0;
}
