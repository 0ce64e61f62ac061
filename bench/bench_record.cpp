// A million records through the record step (MeasurementLog::addRecord with every field on, a
// log file written, the log window shown) with the window expanded, against the same with the
// window collapsed, each run a new process, alternately. Records come one per event-loop pass,
// as timer ticks do, so painting and the memo's flushes happen as in the program.
// Usage: bench_record [records] [runs], default 1000000 records, 3 runs of each.
#include "benchrow.h"
#include "log/logwindow.h"
#include "log/measurementlog.h"
#include "log/memo.h"
#include "platform/clock.h"
#include "platform/comport.h"
#include "platform/numconv.h"
#include "platform/timer.h"
#include "protocol/link.h"
#include "resident.h"
#include "ui/connectionboxes.h"
#include "widgets/checkbox.h"
#include "widgets/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Any box would stop the run: say what it was and end.
class FailingDialogs final : public Dialogs
{
public:
    void show(Kind, const QString &text, const QString &) override
    {
        std::fprintf(stderr, "box during the run: %s\n", qPrintable(text));
        ::_exit(2);
    }
    std::optional<QString> saveFileName(const QString &) override { return std::nullopt; }
};

int runChild(int argc, char **argv, bool expanded, int records)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    FailingDialogs dialogs;
    setDialogs(&dialogs);
    setDecimalSeparator(QLatin1Char(','));
    QTemporaryDir folder;

    ComPort port;
    QCheckBox connectBox;
    CheckBox continuous;
    Timer timer;
    LogWindow window;
    ConnectionBoxes connection(&connectBox, &continuous);
    InstrumentLink link(port, connection);
    MeasurementLog log(link, window, &timer, &continuous);
    QObject::connect(&continuous, &CheckBox::toggled, &continuous,
                     [&log](bool checked) { log.setContinuous(checked); });

    window.onCreate();
    if (expanded)
        window.toggleCollapsed();
    for (CheckBox *box :
         {window.numberingBox, window.powerBox, window.minMaxBox, window.timeBox, window.dateBox})
        box->setChecked(true);
    {
        const QSignalBlocker quiet(window.saveToFileBox); // no save dialog
        window.saveToFileBox->setChecked(true);
    }
    window.fileNameField->setText(folder.filePath(QStringLiteral("records.txt")));
    window.show();
    app.processEvents();

    QElapsedTimer elapsed;
    elapsed.start();
    continuous.setChecked(true);
    int taken = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, &ticks, [&] {
        log.addRecord(QStringLiteral("-12,5"), QStringLiteral("дБм"), ReadingSource::Timer);
        if (++taken == records) {
            ticks.stop();
            continuous.setChecked(false);
            app.quit();
        }
    });
    ticks.start(0);
    app.exec();
    app.processEvents();
    const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
    if (!window.memo->toPlainText().endsWith(QStringLiteral("\t\n\n")) && expanded) {
        std::fprintf(stderr, "the memo does not end with a record\n");
        return 1;
    }
    std::printf("result %.3f %.1f\n", seconds, double(peakResidentKb()) / 1024.0);
    std::fflush(stdout);
    ::_exit(0); // tearing a million lines down is not part of the run
}

// The local time a record reads: the program's clock against Qt's current local time, which
// looks the zone up on every call. Nanoseconds per call, medians of alternating runs.
void compareClocks()
{
    constexpr int Calls = 200000;
    SystemClock clock;
    Runs cached, direct;
    qint64 sink = 0;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer elapsed;
        elapsed.start();
        for (int n = 0; n < Calls; ++n)
            sink += clock.localNow().time().second();
        cached.add(double(elapsed.nsecsElapsed()) / Calls);
        elapsed.restart();
        for (int n = 0; n < Calls; ++n)
            sink += QDateTime::currentDateTime().time().second();
        direct.add(double(elapsed.nsecsElapsed()) / Calls);
    }
    std::printf("# local time per record: %s with the kept offset, %s looked up each time (%lld)\n",
                qPrintable(cached.summary("ns", 0)), qPrintable(direct.summary("ns", 0)),
                static_cast<long long>(sink % 2));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 3 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argc, argv, std::strcmp(argv[2], "expanded") == 0, std::atoi(argv[3]));

    QCoreApplication app(argc, argv);
    const int records = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const QString self = QCoreApplication::applicationFilePath();
    compareClocks();
    Runs expandedSeconds, collapsedSeconds, expandedPeak, collapsedPeak;
    for (int i = 0; i < runs; ++i) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool expanded = (turn == 0) == (i % 2 == 0);
            const QList<double> result = childResult(
                self, {QStringLiteral("--child"),
                       expanded ? QStringLiteral("expanded") : QStringLiteral("collapsed"),
                       QString::number(records)});
            if (result.size() < 2) {
                std::fprintf(stderr, "a run gave no result\n");
                return 1;
            }
            (expanded ? expandedSeconds : collapsedSeconds).add(result[0]);
            (expanded ? expandedPeak : collapsedPeak).add(result[1]);
            std::printf("# run %d %s: %.2f s, peak %.0f MiB\n", i + 1,
                        expanded ? "expanded" : "collapsed", result[0], result[1]);
            std::fflush(stdout);
        }
    }
    const auto both = [](const Runs &seconds, const Runs &peak) {
        return seconds.summary("s", 2) + QStringLiteral(", peak %1 MiB").arg(peak.max(), 0, 'f', 0);
    };
    printRow(
        QStringLiteral("%1 records through the record step, window expanded, file on").arg(records),
        both(expandedSeconds, expandedPeak), both(collapsedSeconds, collapsedPeak),
        expandedSeconds.median() / collapsedSeconds.median(),
        QStringLiteral("1e6 records < 20 s and < 300 MB peak; anchor: window collapsed"));
    return 0;
}
