/*
 * Checks the scrolling trace of PerformanceGraph: which steps it keeps, how it scales them and
 * what it paints. Points added with addPoint gather in a step that stays out of steps() and
 * verticalRange() until endStep closes it. The number of closed steps is limited by capacity(),
 * which follows the widget's width, and the oldest are dropped first. The drawing tests render the
 * graph to an image and look for exact colours, in rows or as pixel counts.
 */
#include "testmain.h"
#include "widgets/performancegraph.h"

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QTest>

namespace {

const QColor Red(Qt::red);
const QColor Black(Qt::black);

QImage picture(PerformanceGraph &graph)
{
    return graph.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Rows inside the frame that hold at least one pixel of the colour.
QList<int> rowsWith(const QImage &image, QRgb colour)
{
    // The rows come out in ascending order, each once, so the first and last give the trace's
    // vertical extent. The outermost pixels are skipped so that the frame cannot be taken for the
    // trace.
    QList<int> rows;
    for (int y = 1; y < image.height() - 1; ++y) {
        for (int x = 1; x < image.width() - 1; ++x) {
            if (image.pixel(x, y) == colour) {
                rows.append(y);
                break;
            }
        }
    }
    return rows;
}

int pixelsOf(const QImage &image, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += image.pixel(x, y) == colour;
    }
    return count;
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// its namesake, which then runs once per row.
class TestPerformanceGraph : public QObject
{
    Q_OBJECT

private slots:
    void verticalRange_data();
    void verticalRange();
    void rangeForgetsDroppedSteps();
    void colourIsDrawn_data();
    void colourIsDrawn();
    void stepsKeepOrderColoursAndValues();
    void memoryIsBounded();
    void resizeRecomputesCapacity();
    void drawing_data();
    void drawing();
    void penWidthThickensTheTrace();
};

void TestPerformanceGraph::verticalRange_data()
{
    QTest::addColumn<int>("gradient");
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<int>("range");

    // The range is the largest value rounded up to a multiple of the gradient: 100 stays 100, 101
    // becomes 200, and 120 with gradient 50 becomes 150. With no value above zero the range is 0.
    QTest::newRow("nothing held") << 100 << QList<int>{} << 0;
    QTest::newRow("largest 0") << 100 << QList<int>{0, 0} << 0;
    QTest::newRow("largest 1") << 100 << QList<int>{1} << 100;
    QTest::newRow("largest 100") << 100 << QList<int>{100} << 100;
    QTest::newRow("largest 101") << 100 << QList<int>{101} << 200;
    QTest::newRow("largest 250") << 100 << QList<int>{20, 250, 40} << 300;
    QTest::newRow("negatives only") << 100 << QList<int>{-5, -150} << 0;
    QTest::newRow("negatives and 40") << 100 << QList<int>{-30, 40} << 100;
    QTest::newRow("other gradient") << 50 << QList<int>{120} << 150;
}

void TestPerformanceGraph::verticalRange()
{
    QFETCH(int, gradient);
    QFETCH(QList<int>, values);
    QFETCH(int, range);

    PerformanceGraph graph;
    graph.resize(257, 217);
    graph.setGradient(gradient);
    for (int value : values) {
        graph.addPoint(Red, value);
        graph.endStep();
    }
    QCOMPARE(graph.verticalRange(), range);
}

void TestPerformanceGraph::rangeForgetsDroppedSteps()
{
    PerformanceGraph graph;
    graph.resize(257, 217);
    graph.addPoint(Red, 250);
    graph.endStep();
    graph.addPoint(Red, 500);
    QCOMPARE(graph.verticalRange(), 300); // the step being built does not count yet

    graph.endStep();
    QCOMPARE(graph.verticalRange(), 500);
    // Steps without points still take up room, so one capacity of them pushes out both 250 and 500
    // and the range falls back to 0.
    for (int i = 0; i < graph.capacity(); ++i)
        graph.endStep();
    QCOMPARE(graph.verticalRange(), 0);
}

void TestPerformanceGraph::colourIsDrawn_data()
{
    QTest::addColumn<QRgb>("rgb");

    QTest::newRow("black") << qRgb(0, 0, 0);
    QTest::newRow("red") << qRgb(255, 0, 0);
    QTest::newRow("green") << qRgb(0, 255, 0);
    QTest::newRow("blue") << qRgb(0, 0, 255);
    // Three different channel values, so swapped or lost channels would show.
    QTest::newRow("mixed") << qRgb(0x56, 0x34, 0x12);
}

void TestPerformanceGraph::colourIsDrawn()
{
    QFETCH(QRgb, rgb);

    PerformanceGraph graph;
    graph.resize(257, 217);
    // The value must not be 0, because a zero is kept but not drawn.
    graph.addPoint(QColor(rgb), 7);
    graph.endStep();
    QCOMPARE(graph.steps().back().at(0).colour, QColor(rgb));
    QVERIFY(pixelsOf(picture(graph), rgb) > 0);
}

void TestPerformanceGraph::stepsKeepOrderColoursAndValues()
{
    PerformanceGraph graph;
    graph.resize(257, 217);
    graph.addPoint(Red, 57);
    graph.addPoint(Black, 2);
    graph.addPoint(Red, -3);
    QVERIFY(graph.steps().empty());

    graph.endStep();
    // Closing again with no points added stores an empty step. It keeps its place in time, which
    // is why 60 ends up in steps[2].
    graph.endStep();
    graph.addPoint(Red, 60);
    graph.endStep();

    const auto &steps = graph.steps();
    QCOMPARE(steps.size(), std::size_t(3));
    QCOMPARE(steps[0].size(), std::size_t(3));
    QCOMPARE(steps[0][0].colour, QColor(255, 0, 0));
    QCOMPARE(steps[0][0].value, 57);
    QCOMPARE(steps[0][1].colour, QColor(0, 0, 0));
    QCOMPARE(steps[0][1].value, 2);
    QCOMPARE(steps[0][2].colour, QColor(255, 0, 0));
    // Negative values are stored as given, even though they are drawn on the bottom edge and do
    // not count towards the range.
    QCOMPARE(steps[0][2].value, -3);
    QVERIFY(steps[1].empty());
    QCOMPARE(steps[2].size(), std::size_t(1));
    QCOMPARE(steps[2][0].value, 60);
}

void TestPerformanceGraph::memoryIsBounded()
{
    PerformanceGraph graph;
    graph.resize(257, 217);
    // The steps kept must be enough to fill the whole width, or the trace would stop short of one
    // side.
    QVERIFY(graph.capacity() * graph.stepSize() >= graph.width());

    for (int i = 0; i < 10000; ++i) {
        graph.addPoint(Red, i);
        graph.endStep();
    }
    const auto &steps = graph.steps();
    QCOMPARE(int(steps.size()), graph.capacity());
    QCOMPARE(steps.back().at(0).value, 9999);
    // Each step's value is its number, so the oldest one kept shows how many were dropped: with a
    // capacity of 50 it would be 9950.
    QCOMPARE(steps.front().at(0).value, 10000 - graph.capacity());
}

void TestPerformanceGraph::resizeRecomputesCapacity()
{
    PerformanceGraph graph;
    graph.resize(257, 217);
    graph.show(); // a hidden widget gets its resize events only when shown
    for (int i = 0; i < 1000; ++i) {
        graph.addPoint(Red, i);
        graph.endStep();
    }
    const int wide = graph.capacity();

    graph.resize(100, 217);
    QVERIFY(graph.capacity() < wide);
    QCOMPARE(int(graph.steps().size()), graph.capacity());
    QCOMPARE(graph.steps().back().at(0).value, 999); // the newest steps stay

    graph.resize(400, 217);
    // Widening raises the capacity but cannot bring back dropped steps, so the count is still that
    // of the narrow widget.
    const int kept = int(graph.steps().size());
    QVERIFY(graph.capacity() > wide);
    // Fills the new room exactly, so nothing is dropped yet and the front is still the oldest
    // survivor. With 20 kept that is 980; one step more would push it out.
    for (int i = 0; i < graph.capacity() - kept; ++i)
        graph.endStep();
    QCOMPARE(int(graph.steps().size()), graph.capacity());
    QCOMPARE(graph.steps().front().at(0).value, 1000 - kept);
}

void TestPerformanceGraph::drawing_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<bool>("drawn");
    // Where the trace must stand, as fractions of the height from the top.
    QTest::addColumn<double>("top");
    QTest::addColumn<double>("bottom");

    // The range is 100 here, so 50 stands halfway down and 60 at 0.4 from the top. The bands are
    // wider than that to allow for the frame and the pen.
    QTest::newRow("red 50 and 60") << Red << QList<int>{50, 60} << true << 0.3 << 0.6;
    QTest::newRow("lone red 50") << Red << QList<int>{50} << true << 0.4 << 0.6;
    QTest::newRow("two zeros") << Red << QList<int>{0, 0} << false << 0.0 << 1.0;
    // A line joining 50 to the zero would run down to the bottom edge and leave the band at 0.6.
    QTest::newRow("no line into a zero") << Red << QList<int>{50, 0} << true << 0.4 << 0.6;
    QTest::newRow("no line out of a zero") << Red << QList<int>{0, 50} << true << 0.4 << 0.6;
    QTest::newRow("negatives on the bottom edge")
        << Red << QList<int>{-5, -20} << true << 0.95 << 1.0;
    // A value of 2 in a range of 100 stands just above the bottom edge, hence the narrow band
    // there.
    QTest::newRow("connect marker") << Black << QList<int>{2} << true << 0.9 << 1.0;
    QTest::newRow("two connect markers") << Black << QList<int>{2, 2} << true << 0.9 << 1.0;
}

void TestPerformanceGraph::drawing()
{
    QFETCH(QColor, colour);
    QFETCH(QList<int>, values);
    QFETCH(bool, drawn);
    QFETCH(double, top);
    QFETCH(double, bottom);

    PerformanceGraph graph;
    graph.resize(257, 217);
    // The colour must be absent from the empty graph, or rows found later could not be put down to
    // the trace.
    QVERIFY(rowsWith(picture(graph), colour.rgb()).isEmpty());

    for (int value : values) {
        graph.addPoint(colour, value);
        graph.endStep();
    }
    const QImage image = picture(graph);
    QCOMPARE(image.size(), QSize(257, 217));
    const QList<int> rows = rowsWith(image, colour.rgb());
    QCOMPARE(!rows.isEmpty(), drawn);
    // The list is empty in this case, and front() and back() need at least one row.
    if (!drawn)
        return;
    // The first and last rows bound all the others. For 0.4 to 0.6 of 217 pixels, the trace has to
    // lie within rows 87 to 130.
    QVERIFY2(rows.front() >= top * image.height() && rows.back() <= bottom * image.height(),
             qPrintable(QStringLiteral("rows %1 to %2").arg(rows.front()).arg(rows.back())));
}

void TestPerformanceGraph::penWidthThickensTheTrace()
{
    auto redPixels = [](int penWidth) {
        PerformanceGraph graph;
        graph.resize(257, 217);
        graph.setPenWidth(penWidth);
        graph.addPoint(Red, 50);
        graph.endStep();
        graph.addPoint(Red, 60);
        graph.endStep();
        return pixelsOf(picture(graph), qRgb(255, 0, 0));
    };
    QCOMPARE(PerformanceGraph().penWidth(), 1);
    // Three times the width gives roughly three times the pixels; asking for more than twice
    // leaves room for line ends and slopes.
    QVERIFY(redPixels(3) > 2 * redPixels(1));
}

PMETER_TEST_MAIN(TestPerformanceGraph)
#include "test_performancegraph.moc"
