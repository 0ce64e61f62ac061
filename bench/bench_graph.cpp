// Trend graph costs: feeding it (one reading is one addPoint and one endStep), drawing a full
// graph at the main window's size, and what a long run leaves held. With --row: the repaint of a
// held view of a million readings, zoomed out to all of them, beside the scrolling trace's
// repaint, taken alternately.
#include "benchrow.h"
#include "resident.h"
#include "widgets/performancegraph.h"
#include "widgets/readingseries.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>

#include <cmath>
#include <cstring>

#ifdef PMETER_GOOGLE_BENCHMARK
#include <benchmark/benchmark.h>
#else
#include <chrono>
#include <cstdio>
#endif

namespace {

// Feeds synthetic points to a PerformanceGraph and reports the time per step, the time per repaint
// and the memory growth over a million steps. feed() makes the points of one step, and fill()
// repeats it up to the graph's capacity, so that later work meets a graph already full. With
// --row, main() hands over to heldViewRow() and runs nothing else. Otherwise
// PMETER_GOOGLE_BENCHMARK decides at build time whether registered benchmarks or a plain main()
// with a steady clock take the measurements.
const QColor Red(Qt::red);
const QColor Black(Qt::black);
constexpr int MillionSteps = 1000000;

// Leaves endStep() to the caller, so both points of every fiftieth step fall into one step. Red
// climbs from 40 to 76 and starts over: step 50 adds black 2 and red 53, as 50 % 37 is 13.
void feed(PerformanceGraph &graph, int step)
{
    if (step % 50 == 0)
        graph.addPoint(Black, 2);
    graph.addPoint(Red, 40 + step % 37);
}

// Callers resize the graph first, so that the size is settled before capacity() sets the number of
// steps.
void fill(PerformanceGraph &graph)
{
    for (int step = 0; step < graph.capacity(); ++step) {
        feed(graph, step);
        graph.endStep();
    }
}

// The held view of a million readings, zoomed out to the whole series, beside the scrolling
// trace at the same size; each repaint into an image of the graph's size.
int heldViewRow()
{
    ReadingSeries series;
    const QDateTime start = QDateTime::currentDateTime();
    for (int i = 0; i < MillionSteps; ++i) {
        SeriesReading reading;
        // At 100 ms apart, the million readings span about 27.8 hours.
        reading.time = start.addMSecs(qint64(i) * 100);
        // The sine swings between -40 and -20 once in about 6283 readings, and the sawtooth adds 0
        // to 0.6, so neighbouring readings differ too.
        reading.value = -30 + 10 * std::sin(i * 0.001) + (i % 7) * 0.1;
        reading.unit = QStringLiteral("dBm");
        series.add(reading);
    }
    PerformanceGraph live;
    live.resize(257, 217);
    fill(live);
    PerformanceGraph held;
    held.resize(257, 217);
    // The series goes in by pointer; declared before the graph, it is also destroyed after it.
    held.setSeries(&series);
    held.hold(timeSpanOf(series, 0, series.size()), valueSpanOf(series, 0, series.size()));

    QImage image(live.size(), QImage::Format_RGB32);
    // Returns the mean of 50 repaints in milliseconds: 100,000,000 ns in all gives 2 ms. Both
    // graphs have the image's size, so one image serves both.
    auto paintMs = [&image](PerformanceGraph &graph) {
        constexpr int Paints = 50;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < Paints; ++i)
            graph.render(&image);
        return double(clock.nsecsElapsed()) / 1e6 / Paints;
    };
    paintMs(live); // warm both up: fonts, caches
    paintMs(held);
    Runs program;
    Runs anchor;
    // Both graphs are painted within each run, so that a slow change in machine load reaches both
    // sets of samples.
    for (int run = 0; run < 11; ++run) {
        anchor.add(paintMs(live));
        program.add(paintMs(held));
        std::printf("# run %d: held %.3f ms, scrolling %.3f ms\n", run, program.values.last(),
                    anchor.values.last());
    }
    // The ratio is held over scrolling, so lower is better: 3 ms against 2 ms gives 1.5. The goal
    // is only printed; the exit status does not depend on it.
    printRow(QStringLiteral("graph repaint, held view of 1,000,000 readings vs scrolling trace"),
             program.summary("ms", 3), anchor.summary("ms", 3), program.median() / anchor.median(),
             QStringLiteral("within 2x, under 16 ms"));
    return 0;
}

bool wantsRow(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--row") == 0)
            return true;
    }
    return false;
}

} // namespace

#ifdef PMETER_GOOGLE_BENCHMARK

static void BM_AddPointEndStep(benchmark::State &state)
{
    PerformanceGraph graph;
    graph.resize(257, 217);
    // Counts on across iterations, so that the timed loop goes through the whole pattern of
    // feed().
    int step = 0;
    for (auto _ : state) {
        feed(graph, step++);
        graph.endStep();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddPointEndStep);

static void BM_PaintFullGraph(benchmark::State &state)
{
    PerformanceGraph graph;
    graph.resize(257, 217);
    // Filling stays outside the timed loop, so only render() is measured.
    fill(graph);
    QImage image(graph.size(), QImage::Format_RGB32);
    for (auto _ : state) {
        graph.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["steps_drawn"] = double(graph.steps().size());
}
BENCHMARK(BM_PaintFullGraph)->Unit(benchmark::kMicrosecond);

static void BM_MillionSteps(benchmark::State &state)
{
    for (auto _ : state) {
        PerformanceGraph graph;
        graph.resize(257, 217);
        fill(graph);
        // Taken after fill(), so the growth leaves out what a full graph needs anyway and shows
        // only what the further million steps add.
        const long before = residentKb();
        for (int step = 0; step < MillionSteps; ++step) {
            feed(graph, step);
            graph.endStep();
        }
        state.counters["steps_held"] = double(graph.steps().size());
        state.counters["capacity"] = double(graph.capacity());
        state.counters["rss_growth_kB"] = double(residentKb() - before);
    }
}
// One iteration is already a million steps, and the counters are overwritten by each pass. The
// reported time covers the whole body, fill() included.
BENCHMARK(BM_MillionSteps)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Must be set before QApplication, which picks its platform plugin when constructed. A value
    // already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Comes before Initialize(), because --row is no flag of the benchmark library and would be
    // reported as unrecognized below.
    if (wantsRow(argc, argv))
        return heldViewRow();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#else

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (wantsRow(argc, argv))
        return heldViewRow();
    using Clock = std::chrono::steady_clock;
    // Converts to floating point, so fractions of a microsecond survive the division by the number
    // of steps or paints.
    auto microseconds = [](Clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count();
    };

    PerformanceGraph graph;
    graph.resize(257, 217);
    fill(graph);
    const long before = residentKb();
    auto start = Clock::now();
    for (int step = 0; step < MillionSteps; ++step) {
        feed(graph, step);
        graph.endStep();
    }
    // The mean includes the loop and the arithmetic in feed(): 500,000 us in all would give 0.5 us
    // per step.
    const double feedUs = microseconds(Clock::now() - start) / MillionSteps;
    std::printf("addPoint+endStep: %.3f us/step\n", feedUs);
    std::printf("after %d steps: %zu steps held (capacity %d), resident growth %ld kB\n",
                MillionSteps, graph.steps().size(), graph.capacity(), residentKb() - before);

    constexpr int Paints = 500;
    QImage image(graph.size(), QImage::Format_RGB32);
    start = Clock::now();
    for (int i = 0; i < Paints; ++i)
        graph.render(&image);
    std::printf("paint 257x217: %.1f us\n", microseconds(Clock::now() - start) / Paints);
    return 0;
}

#endif
