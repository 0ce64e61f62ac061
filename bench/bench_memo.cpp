// The log window's memo over a long run: a million records added to the expanded, shown window
// (each record is its line and an empty one), the cost per record at the start and at the end,
// what the memo then holds in memory, and an add plus repaint once it is full.
// Usage: bench_memo [records], default 1000000.
#include "logwindow.h"
#include "memo.h"
#include "resident.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QScrollBar>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

QString record(int number)
{
    return QString::number(number) + QStringLiteral("\t-12.5\tдБм\tMax\t9:5:7\t5.3.2024\t\r\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int records = argc > 1 ? std::atoi(argv[1]) : 1000000;
    constexpr int Window = 10000;    // records in each of the first and last samples
    constexpr int PaintEvery = 1000; // the event loop gets to paint between records

    LogWindow window;
    window.onCreate();
    window.toggleCollapsed();
    window.show();
    app.processEvents();
    Memo *memo = window.memo;

    const long before = residentKb();
    const auto start = Clock::now();
    auto sampleStart = start;
    double firstUs = 0;
    double lastUs = 0;
    for (int i = 1; i <= records; ++i) {
        if (i == records - Window + 1)
            sampleStart = Clock::now();
        memo->addLine(record(i));
        if (i % PaintEvery == 0)
            app.processEvents();
        if (i == Window)
            firstUs = microseconds(Clock::now() - start) / Window;
    }
    app.processEvents();
    lastUs = microseconds(Clock::now() - sampleStart) / Window;
    const double totalS = microseconds(Clock::now() - start) / 1e6;
    std::printf("%d records (%d memo lines): %.1f s\n", records, memo->blockCount(), totalS);
    std::printf("per record: %.1f us for the first %d, %.1f us for the last %d\n", firstUs, Window,
                lastUs, Window);
    std::printf("resident growth: %ld MB (%.0f bytes per record)\n", (residentKb() - before) / 1024,
                records > 0 ? (residentKb() - before) * 1024.0 / records : 0.0);

    constexpr int Adds = 100;
    auto t = Clock::now();
    for (int i = 0; i < Adds; ++i) {
        memo->addLine(record(records + i + 1));
        app.processEvents();
        memo->viewport()->repaint();
    }
    std::printf("full memo, one record added and painted: %.1f us\n",
                microseconds(Clock::now() - t) / Adds);

    t = Clock::now();
    memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum() / 2);
    memo->viewport()->repaint();
    std::printf("scroll to the middle and paint: %.1f us\n", microseconds(Clock::now() - t));

    return 0;
}
