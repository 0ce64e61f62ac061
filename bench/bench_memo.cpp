// The log window's memo over a run: records reach the expanded, shown memo one per event-loop
// pass, as timer ticks bring them, held and flushed in batches (what the program does with timer
// records) against each one added and shown at once (the anchor: what it did before, and still
// does for a manual reading). Each run is a new process; the two alternate. After the run, one
// more record added and painted on the memo as it then stands.
// Usage: bench_memo [records] [runs], default 5000 records, 3 runs of each.
#include "benchrow.h"
#include "log/logwindow.h"
#include "log/memo.h"
#include "resident.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

QString record(int number)
{
    return QString::number(number) + QStringLiteral("\t-12.5\tдБм\tMax\t9:5:7\t5.3.2024\t\r\n");
}

int runChild(int argc, char **argv, bool held, int records)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    LogWindow window;
    window.onCreate();
    window.toggleCollapsed();
    window.show();
    app.processEvents();
    Memo *memo = window.memo;

    const long before = residentKb();
    QElapsedTimer elapsed;
    elapsed.start();
    int added = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, &ticks, [&] {
        ++added;
        if (held)
            memo->queueLine(record(added));
        else
            memo->addLine(record(added));
        if (added == records) {
            ticks.stop();
            memo->flush();
            QCoreApplication::exit(0);
        }
    });
    ticks.start(0);
    app.exec();
    app.processEvents();
    const double seconds = double(elapsed.nsecsElapsed()) / 1e9;

    elapsed.restart();
    memo->addLine(record(records + 1));
    memo->viewport()->repaint();
    const double oneMoreMs = double(elapsed.nsecsElapsed()) / 1e6;
    std::printf("result %.3f %.1f %.2f\n", seconds, double(residentKb() - before) / 1024.0,
                oneMoreMs);
    std::fflush(stdout);
    ::_exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 3 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argc, argv, std::strcmp(argv[2], "held") == 0, std::atoi(argv[3]));

    QCoreApplication app(argc, argv);
    const int records = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const QString self = QCoreApplication::applicationFilePath();
    Runs heldSeconds, eachSeconds;
    for (int i = 0; i < runs; ++i) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool held = (turn == 0) == (i % 2 == 0);
            const QList<double> result =
                childResult(self, {QStringLiteral("--child"),
                                   held ? QStringLiteral("held") : QStringLiteral("each"),
                                   QString::number(records)});
            if (result.size() < 3) {
                std::fprintf(stderr, "a run gave no result\n");
                return 1;
            }
            (held ? heldSeconds : eachSeconds).add(result[0]);
            std::printf("# run %d %s: %.2f s, resident growth %.0f MiB, then one record added "
                        "and painted %.2f ms\n",
                        i + 1, held ? "held" : "each at once", result[0], result[1], result[2]);
            std::fflush(stdout);
        }
    }
    printRow(QStringLiteral("%1 records into the shown memo, held and flushed").arg(records),
             heldSeconds.summary("s", 2), eachSeconds.summary("s", 2),
             heldSeconds.median() / eachSeconds.median(),
             QStringLiteral("below 1; anchor: each record added at once"));
    return 0;
}
