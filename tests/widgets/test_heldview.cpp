/*
 * Drives a PerformanceGraph through its two views, the scrolling trace and a held span of time and
 * values, and compares spans, the cursor and rendered pixels. The smaller tests fill a
 * ReadingSeries and the graph side by side through FedGraph, take a picture, send wheel, mouse or
 * key events, and compare again. The thinning tests skip the trace: they fill a series, give the
 * graph its address and call hold with spans taken from it. The graph works from that pointer, so
 * a series has to outlive its graph.
 */
#include "testmain.h"
#include "widgets/performancegraph.h"
#include "widgets/readingseries.h"

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QTest>
#include <QWheelEvent>

namespace {

const QColor Red(Qt::red);
// A fixed offset of one hour from UTC keeps the instants the same whatever time zone the machine
// is set to: 09:05:07 here is 08:05:07 UTC.
const QDateTime Start(QDate(2024, 3, 5), QTime(9, 5, 7), Qt::OffsetFromUTC, 3600);

QImage picture(PerformanceGraph &graph)
{
    // grab renders the widget without showing it. One fixed format lets two pictures be compared
    // with == and a pixel be compared exactly with qRgb.
    return graph.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The graph as the main window feeds it: each reading into the series, then its point.
struct FedGraph
{
    // Declared before the graph because members are destroyed in reverse order: the graph goes
    // first and never outlives the series it points to.
    ReadingSeries series;
    PerformanceGraph graph;

    FedGraph()
    {
        graph.resize(257, 217);
        graph.setSeries(&series);
    }

    // Readings are one second apart, so a reading's index equals its second as long as a later
    // call continues where the last one stopped, as in feed(50, 100) after feed(100).
    void feed(int count, int fromSecond = 0)
    {
        for (int i = fromSecond; i < fromSecond + count; ++i) {
            SeriesReading reading;
            reading.time = Start.addSecs(i);
            // Values swing between -40 and -20, so the points below lie between 30 and 50, clear
            // of zero, which the trace does not draw. For i = 0 the value is -30 and the point 40;
            // for i = 5 it is about -20.03 and int cuts 49.97 to 49.
            reading.value = -30 + 10 * std::sin(i * 0.3);
            reading.unit = QStringLiteral("dBm");
            reading.text = QStringLiteral("%1дБм").arg(reading.value, 0, 'f', 2);
            series.add(reading);
            graph.addPoint(Red, int(reading.value + 70));
            graph.endStep();
        }
    }

    void wheel(const QPoint &at, int notches, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Qt counts a wheel turn in eighths of a degree and a usual notch is 15 degrees, hence 120
        // per notch. A negative count turns the wheel back, which zooms out.
        QWheelEvent event(at, graph.mapToGlobal(at), QPoint(), QPoint(0, 120 * notches),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&graph, &event);
    }
};

int redColumns(const QImage &image)
{
    // Counts a column once however many red pixels it holds, which measures how far the trace
    // stretches sideways and not how thick or steep it is.
    int columns = 0;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixel(x, y) == qRgb(255, 0, 0)) {
                ++columns;
                break;
            }
        }
    }
    return columns;
}

} // namespace

class TestHeldView : public QObject
{
    Q_OBJECT

private slots:
    void liveViewIsTheScrollingTrace();
    void wheelZoomsAndEscapeComesBack();
    void doubleClickComesBack();
    void wheelZoomsAroundThePointer();
    void ctrlWheelZoomsTheValues();
    void dragPans();
    void clickShowsTheNearestReading();
    void heldViewStandsStillAsReadingsCome();
    void nothingToHoldWithoutReadings();
    void millionReadingsAreDrawnWhole();
    void oneReadingSurvivesThinning_data();
    void tooSmallForThePlot();
    void oneReadingSurvivesThinning();
};

void TestHeldView::liveViewIsTheScrollingTrace()
{
    FedGraph fed;
    fed.feed(200);
    PerformanceGraph bare;
    bare.resize(257, 217);
    for (int i = 0; i < 200; ++i) {
        // The same arithmetic as FedGraph::feed, truncation included; a different rounding would
        // move points and break the pixel comparison.
        bare.addPoint(Red, int(-30 + 10 * std::sin(i * 0.3) + 70));
        bare.endStep();
    }
    QCOMPARE(picture(fed.graph), picture(bare));
    QVERIFY(!fed.graph.isHeld());
    // The trace shows its last steps' readings.
    const SeriesRange shown = fed.graph.shownRange();
    // The range is half open: last is 200, one past the newest index 199. With more readings than
    // steps, the range is exactly one capacity long.
    QCOMPARE(shown.last, std::size_t(200));
    QCOMPARE(int(shown.last - shown.first), fed.graph.capacity());
}

void TestHeldView::wheelZoomsAndEscapeComesBack()
{
    FedGraph fed;
    fed.feed(200);
    const QImage live = picture(fed.graph);

    fed.wheel(fed.graph.plotArea().center(), 2);
    QVERIFY(fed.graph.isHeld());
    const QImage zoomed = picture(fed.graph);
    QVERIFY(zoomed != live);
    QVERIFY(redColumns(zoomed) > fed.graph.plotArea().width() / 2);
    // Two notches in: the span is the trace's own shrunk by 1.25 squared.
    const TimeSpan first = timeSpanOf(fed.series, std::size_t(200 - fed.graph.capacity()), 200);
    // Held times are whole milliseconds, so the expected length is rounded too. A 100,000 ms span
    // becomes 64,000 ms after two notches.
    QCOMPARE(double(fed.graph.heldTime().length()), std::round(first.length() / 1.5625));

    QTest::keyClick(&fed.graph, Qt::Key_Escape);
    QVERIFY(!fed.graph.isHeld());
    // No reading came in between, so the scrolling trace must return pixel for pixel.
    QCOMPARE(picture(fed.graph), live);
}

void TestHeldView::doubleClickComesBack()
{
    FedGraph fed;
    fed.feed(100);
    const QImage live = picture(fed.graph);
    fed.wheel(QPoint(100, 100), 1);
    QVERIFY(fed.graph.isHeld());
    QTest::mouseDClick(&fed.graph, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QVERIFY(!fed.graph.isHeld());
    // A single click in the graph leaves a cursor, so the way back to the trace must end with
    // none.
    QVERIFY(!fed.graph.cursor());
    QCOMPARE(picture(fed.graph), live);
}

void TestHeldView::wheelZoomsAroundThePointer()
{
    FedGraph fed;
    fed.feed(100);
    const QRect plot = fed.graph.plotArea();
    // A quarter of the way in, not the centre: a zoom that wrongly kept the middle of the span
    // fixed would pass at the centre and fail here.
    const QPoint at(plot.left() + plot.width() / 4, plot.center().y());
    fed.wheel(at, -1); // hold, and out: every span is wider than the trace's
    const TimeSpan before = fed.graph.heldTime();
    // Turns the pointer's column into a time. Columns count from 0 to width - 1, so the last one
    // is the end of the span: in a plot 201 wide, column 50 is 50 / 200, a quarter of the span.
    const qint64 anchor =
        before.from + qint64(std::llround(double(at.x() - plot.left()) / (plot.width() - 1) *
                                          double(before.length())));
    fed.wheel(at, 3);
    const TimeSpan after = fed.graph.heldTime();
    QVERIFY(after.length() < before.length());
    // The time under the pointer stands where it stood, within a pixel.
    const double msPerPixel = double(before.length()) / plot.width();
    const double placeBefore = double(anchor - before.from) / double(before.length());
    const double placeAfter = double(anchor - after.from) / double(after.length());
    // The places are fractions of the span, so the width turns their difference into pixels. The
    // allowance is one pixel plus the share of a pixel that one millisecond covers, as the span's
    // ends are whole milliseconds.
    QVERIFY(std::abs(placeBefore - placeAfter) * plot.width() < 1.0 + 1 / msPerPixel);
}

void TestHeldView::ctrlWheelZoomsTheValues()
{
    FedGraph fed;
    fed.feed(100);
    fed.wheel(QPoint(100, 100), 1);
    const TimeSpan time = fed.graph.heldTime();
    const ValueSpan value = fed.graph.heldValue();
    fed.wheel(QPoint(100, 100), 2, Qt::ControlModifier);
    QVERIFY(fed.graph.heldTime() == time);
    // Control sends the same factor of 1.25 per notch to the value axis alone. Values are floating
    // point, so a tiny difference is allowed, while the time span must stay identical.
    QVERIFY(std::abs(fed.graph.heldValue().length() - value.length() / 1.5625) < 1e-9);
}

void TestHeldView::dragPans()
{
    FedGraph fed;
    fed.feed(100);
    fed.wheel(QPoint(100, 100), 2);
    const TimeSpan before = fed.graph.heldTime();
    const ValueSpan value = fed.graph.heldValue();
    const int width = fed.graph.plotArea().width();
    // Press and release share the same height, so only time may move and the low value can be
    // compared exactly.
    QTest::mousePress(&fed.graph, Qt::LeftButton, Qt::NoModifier, QPoint(150, 100));
    QTest::mouseMove(&fed.graph, QPoint(120, 100));
    QTest::mouseRelease(&fed.graph, Qt::LeftButton, Qt::NoModifier, QPoint(120, 100));
    const TimeSpan after = fed.graph.heldTime();
    QCOMPARE(after.length(), before.length());
    // 30 pixels to the left is 30 pixels' time later.
    QCOMPARE(double(after.from - before.from), std::round(30.0 * double(before.length()) / width));
    QCOMPARE(fed.graph.heldValue().low, value.low);
    QVERIFY(!fed.graph.cursor()); // a drag puts no cursor
}

void TestHeldView::clickShowsTheNearestReading()
{
    FedGraph fed;
    fed.feed(100);
    fed.wheel(QPoint(100, 100), 1);
    const QRect plot = fed.graph.plotArea();
    const TimeSpan span = fed.graph.heldTime();
    // The column of the reading 80 s after the start.
    const qint64 target = Start.addSecs(80).toMSecsSinceEpoch();
    // The inverse of the pointer-to-time mapping, rounded to the nearest column. The click there
    // must lead back to index 80, since readings are a second apart from the start.
    const int x =
        plot.left() +
        int(std::lround(double(target - span.from) * (plot.width() - 1) / double(span.length())));
    const QImage before = picture(fed.graph);
    QTest::mouseClick(&fed.graph, Qt::LeftButton, Qt::NoModifier, QPoint(x, plot.center().y()));
    QCOMPARE(fed.graph.cursor(), std::optional<std::size_t>(80));
    QVERIFY(picture(fed.graph) != before);
    // The cursor's line stands in the reading's column.
    const QImage image = picture(fed.graph);
    // Counts the pixels of the cursor's own colour in that column. Asking for just over half the
    // height leaves room for other things drawn across the line.
    int cursorPixels = 0;
    for (int y = plot.top(); y <= plot.bottom(); ++y)
        cursorPixels += image.pixel(x, y) == qRgb(0x00, 0x40, 0xC0);
    QVERIFY(cursorPixels > plot.height() / 2);

    // A click in the scrolling trace holds it and shows the reading there.
    FedGraph live;
    live.feed(100);
    // The right edge of the trace stands for the newest reading, index 99 of 100. One click both
    // holds the view and sets the cursor.
    QTest::mouseClick(&live.graph, Qt::LeftButton, Qt::NoModifier,
                      QPoint(live.graph.plotArea().right(), 100));
    QVERIFY(live.graph.isHeld());
    QCOMPARE(live.graph.cursor(), std::optional<std::size_t>(99));
}

void TestHeldView::heldViewStandsStillAsReadingsCome()
{
    FedGraph fed;
    fed.feed(100);
    fed.wheel(QPoint(100, 100), 1);
    const QImage held = picture(fed.graph);
    const TimeSpan span = fed.graph.heldTime();
    // Seconds 100 to 149 carry on from the first feed. The series grows, but neither the held span
    // nor a single pixel may follow it.
    fed.feed(50, 100);
    QCOMPARE(fed.series.size(), std::size_t(150));
    QVERIFY(fed.graph.heldTime() == span);
    QCOMPARE(picture(fed.graph), held);
}

void TestHeldView::nothingToHoldWithoutReadings()
{
    FedGraph fed;
    // The series is set but empty here, so there is no time span to hold and both the wheel and
    // the click must leave the picture alone.
    const QImage live = picture(fed.graph);
    fed.wheel(QPoint(100, 100), 1);
    QTest::mouseClick(&fed.graph, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QVERIFY(!fed.graph.isHeld());
    QCOMPARE(picture(fed.graph), live);

    PerformanceGraph bare; // no series at all
    bare.resize(257, 217);
    // This graph has a point to draw but no series behind it; a drawn trace alone is not enough to
    // hold.
    bare.addPoint(Red, 50);
    bare.endStep();
    const QImage bareLive = picture(bare);
    QTest::mouseClick(&bare, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QVERIFY(!bare.isHeld());
    QCOMPARE(picture(bare), bareLive);
}

void TestHeldView::millionReadingsAreDrawnWhole()
{
    // Drawn per pixel column: every column of the plot holds the trace, the spike included.
    ReadingSeries series;
    for (int i = 0; i < 1000000; ++i) {
        SeriesReading reading;
        reading.time = Start.addMSecs(qint64(i) * 10);
        // Neighbours alternate between -20 and -40, and a single reading, at an odd index, is 100.
        // The widget is 257 pixels wide, so more than 3,800 readings share a column and taking
        // just one of them would easily lose the spike.
        reading.value = i == 654321 ? 100 : (i % 2 ? -20 : -40);
        reading.unit = QStringLiteral("dBm");
        series.add(reading);
    }
    PerformanceGraph graph;
    graph.resize(257, 217);
    graph.setSeries(&series);
    graph.hold(timeSpanOf(series, 0, series.size()), valueSpanOf(series, 0, series.size()));
    const QImage image = picture(graph);
    const QRect plot = graph.plotArea();
    int drawnColumns = 0;
    int topRow = plot.bottom();
    // Runs from left + 1 to right - 2, which is width - 3 columns because QRect's right is left +
    // width - 1. Scanning downwards, the first red pixel is the column's highest.
    for (int x = plot.left() + 1; x < plot.right() - 1; ++x) {
        for (int y = plot.top(); y <= plot.bottom(); ++y) {
            if (image.pixel(x, y) == qRgb(255, 0, 0)) {
                topRow = std::min(topRow, y);
                ++drawnColumns;
                break;
            }
        }
    }
    QCOMPARE(drawnColumns, plot.width() - 3);
    QVERIFY(topRow <= plot.top() + plot.height() / 20 + 1); // the spike reaches the top
}

void TestHeldView::oneReadingSurvivesThinning_data()
{
    QTest::addColumn<double>("odd");
    QTest::addColumn<int>("penWidth");

    // A peak and a dip test both ends of a column's range, and the thick pen checks that thinning
    // holds when lines are wider than a pixel.
    QTest::newRow("a peak") << 100.0 << 1;
    QTest::newRow("a dip") << -100.0 << 1;
    QTest::newRow("a peak, thick pen") << 100.0 << 3;
}

void TestHeldView::oneReadingSurvivesThinning()
{
    // A flat trace of 200,000 readings, a few hundred to a pixel column, with one reading far off
    // it: its column reaches the plot's edge, and every column still shows the flat trace.
    QFETCH(double, odd);
    QFETCH(int, penWidth);
    constexpr int Count = 200000;
    constexpr int Odd = 123457;
    ReadingSeries series;
    for (int i = 0; i < Count; ++i) {
        SeriesReading reading;
        reading.time = Start.addMSecs(qint64(i) * 10);
        reading.value = i == Odd ? odd : 0;
        reading.unit = QStringLiteral("dBm");
        series.add(reading);
    }
    PerformanceGraph graph;
    graph.resize(257, 217);
    graph.setPenWidth(penWidth);
    graph.setSeries(&series);
    graph.hold(timeSpanOf(series, 0, series.size()), valueSpanOf(series, 0, series.size()));
    const QImage image = picture(graph);
    const QRect plot = graph.plotArea();
    // The row of the red pixel nearest the odd reading's side of the plot in a column.
    auto outermostRed = [&](int x) {
        for (int i = 0; i < plot.height(); ++i) {
            const int y = odd > 0 ? plot.top() + i : plot.bottom() - i;
            if (image.pixel(x, y) == qRgb(255, 0, 0))
                return y;
        }
        return odd > 0 ? plot.bottom() + 1 : plot.top() - 1; // none: past the far side
    };
    // The odd reading's column, give or take the one its time rounds into.
    const int oddColumn = plot.left() + int(double(Odd) / (Count - 1) * (plot.width() - 1));
    const int room = plot.height() / 20 + 1; // the view's room above and below the readings
    // The flat readings are the lowest value in the peak rows and the highest in the dip row, so
    // their line sits at the opposite edge. With a height of 200 the room is 11 rows.
    const int flat = odd > 0 ? plot.bottom() - room : plot.top() + room;
    const int reached = odd > 0 ? std::min(outermostRed(oddColumn), outermostRed(oddColumn + 1))
                                : std::max(outermostRed(oddColumn), outermostRed(oddColumn + 1));
    QVERIFY2(odd > 0 ? reached <= plot.top() + room : reached >= plot.bottom() - room,
             qPrintable(QString::number(reached)));
    int flatColumns = 0;
    for (int x = plot.left() + 1; x < plot.right() - 1; ++x) {
        // Leaves out the two possible columns and a pen's width on each side, where the spike's
        // red would be met first. That is 2 * penWidth + 2 columns: 4 for pen 1, 8 for pen 3.
        if (x < oddColumn - penWidth || x > oddColumn + 1 + penWidth)
            flatColumns += std::abs(outermostRed(x) - flat) <= penWidth;
    }
    QCOMPARE(flatColumns, plot.width() - 3 - (2 * penWidth + 2));
}

void TestHeldView::tooSmallForThePlot()
{
    // Narrower than the value axis, held on a span before every reading: nothing to draw.
    FedGraph fed;
    fed.feed(10);
    fed.graph.resize(30, 30);
    // The span ends a second before the first reading, and the value span is left at its default.
    // With no plot width either, drawing must still finish and give a picture of the widget's
    // size.
    fed.graph.hold({Start.toMSecsSinceEpoch() - 60000, Start.toMSecsSinceEpoch() - 1000}, {});
    QVERIFY(fed.graph.plotArea().width() <= 0);
    const QImage image = picture(fed.graph);
    QCOMPARE(image.size(), QSize(30, 30));
}

PMETER_TEST_MAIN(TestHeldView)
#include "test_heldview.moc"
