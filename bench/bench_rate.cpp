// Continuous measurement at a 1 ms interval against the virtual instrument with the wire timing
// of 19200 baud, log file on, both windows shown: readings per second with the log window
// expanded, against the same run with it collapsed, each run a new process, alternately. The
// physical limit is printed beside them: 10 bytes of 10 bits at 19200 baud per reading plus the
// interval.
// Usage: bench_rate [seconds] [runs] [records already in the memo], default 5 s, 5 runs, none.
#include "app/application.h"
#include "app/programwindows.h"
#include "benchrow.h"
#include "discovery/fakedevicesource.h"
#include "log/logwindow.h"
#include "log/memo.h"
#include "platform/numconv.h"
#include "platform/timer.h"
#include "ui/mainwindow.h"
#include "virtualinstrument.h"
#include "widgets/checkbox.h"
#include "widgets/dialogs.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Measures how many readings per second the program takes from the virtual instrument, and whether
// an expanded log window slows it. main() starts this same executable again for each run, with
// --child first among the arguments. The child, in runChild(), sets up the windows and the
// instrument, ticks the continuous box, lets the event loop run for the given seconds and prints
// one rate. The parent collects the rates and compares the two medians with each other and with
// the limit computed from these constants.
constexpr double kIntervalMs = 1.0;
// Comes to about 5.21 ms: 100 bits at 19200 bits per second.
constexpr double kWireMsPerReading = 10 * 10 * 1000.0 / 19200;

// A box would stop the run: say what it was and end. The save dialog names the run's file.
class RunDialogs final : public Dialogs
{
public:
    // Ends the process at once with status 2, since nobody is there to close a box and waiting for
    // one would spoil the timing.
    void show(Kind, const QString &text, const QString &) override
    {
        std::fprintf(stderr, "box during the run: %s\n", qPrintable(text));
        ::_exit(2);
    }
    // Ignores the suggested name, so logFile must be set before anything asks for a file.
    std::optional<QString> saveFileName(const QString &) override { return logFile; }

    QString logFile;
};

int runChild(int argc, char **argv, bool expanded, int seconds, int prefill)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir folder;
    // Set before the application and the port mapping, so that the run works with settings in its
    // own folder and not the user's.
    qputenv("XDG_CONFIG_HOME", folder.path().toLocal8Bit());
    Application app(argc, argv);
    RunDialogs dialogs;
    dialogs.logFile = folder.filePath(QStringLiteral("run.txt"));
    setDialogs(&dialogs);
    // Has to agree with the comma in the interval "0,001" entered below.
    setDecimalSeparator(QLatin1Char(','));
    FakeDeviceSource devices;

    VirtualInstrument::Options options;
    options.wireTiming = true;
    VirtualInstrument instrument(options);
    QString error;
    if (!instrument.start(&error) || !instrument.mapPort(QStringLiteral("COM4"))) {
        std::fprintf(stderr, "the virtual instrument did not start: %s\n", qPrintable(error));
        return 1;
    }

    ProgramWindows windows;
    MainWindow &window = windows.main();
    LogWindow &log = windows.log();
    // The window's own controls, found as the operator's view of it.
    auto *connectBox = window.findChild<QCheckBox *>(QStringLiteral("connectBox"));
    auto *continuousBox = window.findChild<QCheckBox *>(QStringLiteral("continuousBox"));
    // findChild() returns null when no child has that name and type, and both pointers are used
    // below.
    if (!connectBox || !continuousBox) {
        std::fprintf(stderr, "the main window has no connect or continuous box\n");
        return 1;
    }
    window.show();
    window.toggleLogWindow();
    // A single toggle, made only for the expanded run, so this relies on the log window opening
    // collapsed.
    if (expanded)
        log.toggleCollapsed();
    // Queued and flushed before the clock starts, so the prefilled records cost the run nothing by
    // being added, only by being there.
    for (int i = 1; i <= prefill; ++i)
        log.memo->queueLine(QStringLiteral("%1\t-12.5\tдБм\t9:5:7\t5.3.2024\t\r\n").arg(i));
    log.memo->flush();
    connectBox->setChecked(true);
    log.intervalField->setText(QStringLiteral("0,001"));
    log.numberingBox->setChecked(true);
    log.timeBox->setChecked(true);
    log.dateBox->setChecked(true);
    log.saveToFileBox->setChecked(true);
    // Handles the events pending from showing and setting up the windows, so that they do not fall
    // into the measured time.
    app.processEvents();

    // Only the difference from this count is used, so readings answered during setup do not raise
    // the rate.
    const int before = instrument.readingsAnswered();
    QElapsedTimer elapsed;
    elapsed.start();
    continuousBox->setChecked(true);
    QTimer::singleShot(seconds * 1000, &app, [] { QCoreApplication::exit(0); });
    app.exec();
    // Count and clock are read right after the event loop ends, before the box is unticked, so
    // stopping is not measured. The rate uses the real time, not the requested one: 800 readings
    // in 5.02 s give 159.36.
    const int readings = instrument.readingsAnswered() - before;
    const double took = double(elapsed.nsecsElapsed()) / 1e9;
    continuousBox->setChecked(false);
    if (readings <= 0) {
        std::fprintf(stderr, "no readings were taken\n");
        return 1;
    }
    std::printf("result %.2f\n", readings / took);
    // _exit() does not flush stdio buffers, so without this the result line could be lost when
    // stdout is a pipe.
    std::fflush(stdout);
    ::_exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    // Decided before QCoreApplication exists, because the child constructs its own Application and
    // a process may have only one. The parent passes five arguments, which makes argc 6; the last,
    // "x", is never read and only fills the count.
    if (argc > 5 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argc, argv, std::strcmp(argv[2], "expanded") == 0, std::atoi(argv[3]),
                        std::atoi(argv[4]));

    QCoreApplication app(argc, argv);
    // atoi() gives 0 for text that is no number, which becomes 1 here and for the runs, while the
    // prefill may stay 0.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int prefill = argc > 3 ? std::max(0, std::atoi(argv[3])) : 0;
    const QString self = QCoreApplication::applicationFilePath();
    Runs expandedRate, collapsedRate;
    for (int i = 0; i < runs; ++i) {
        for (int turn = 0; turn < 2; ++turn) {
            // Swaps the order from run to run: expanded then collapsed when i is 0, collapsed then
            // expanded when i is 1. Neither side always goes first.
            const bool expanded = (turn == 0) == (i % 2 == 0);
            const QList<double> result = childResult(
                self, {QStringLiteral("--child"),
                       expanded ? QStringLiteral("expanded") : QStringLiteral("collapsed"),
                       QString::number(seconds), QString::number(prefill), QStringLiteral("x")});
            // One failed child ends the whole benchmark, so the medians never rest on unequal
            // numbers of runs.
            if (result.isEmpty()) {
                std::fprintf(stderr, "a run gave no result\n");
                return 1;
            }
            (expanded ? expandedRate : collapsedRate).add(result[0]);
            std::printf("# run %d %s: %.1f readings/s\n", i + 1,
                        expanded ? "expanded" : "collapsed", result[0]);
            std::fflush(stdout);
        }
    }
    // 1000 / (5.21 + 1) is about 161 readings per second, so a median of 158 prints as 0.98 of it.
    const double limit = 1000.0 / (kWireMsPerReading + kIntervalMs);
    std::printf("# physical limit %.1f readings/s: expanded %.2f of it, collapsed %.2f\n", limit,
                expandedRate.median() / limit, collapsedRate.median() / limit);
    // The ratio is expanded over collapsed, so higher is better: 155 against 158 gives 0.98. The
    // title mentions the memo's records only when there was a prefill.
    printRow(
        QStringLiteral("continuous measurement at 1 ms, wire timing, file on, window expanded%1")
            .arg(prefill > 0 ? QStringLiteral(", %1 records in the memo").arg(prefill) : QString()),
        expandedRate.summary("/s"), collapsedRate.summary("/s"),
        expandedRate.median() / collapsedRate.median(),
        QStringLiteral(">= 0.97 (within 3 % of collapsed); limit %1/s").arg(limit, 0, 'f', 0));
    return 0;
}
