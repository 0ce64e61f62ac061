#pragma once

#include "widgets/heldlayout.h"
#include "widgets/seriesrules.h"

#include <QColor>
#include <QFont>
#include <QSize>
#include <QStaticText>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

// The scrolling trend graph. Points are added to the step being built with addPoint(); endStep()
// ends it: the trace moves on by one step, each point is joined by a line to the point of
// the same colour in the step before, a point of value 0 is not drawn, and the vertical range
// becomes the smallest multiple of gradient() that is not below the largest value held.
// It keeps only the steps that fit its width, so its memory stays bounded on a long run.
//
// Beside it, the graph shows a series of readings (setSeries()) in a held view: the mouse wheel
// zooms the time axis around the pointer, Ctrl+wheel the value axis, a drag pans, a click puts a
// cursor on the nearest reading; the axes then carry time of day and the value with its unit.
// Readings keep coming into the series while the view holds still. Esc, a double click or
// backToLive() return to the scrolling trace.
class PerformanceGraph : public QWidget
{
    Q_OBJECT

public:
    struct Point
    {
        QColor colour;
        int value;
    };

    explicit PerformanceGraph(QWidget *parent = nullptr);

    void addPoint(const QColor &colour, int value);
    void endStep();

    int gradient() const { return m_gradient; }
    void setGradient(int gradient);
    int stepSize() const { return m_stepSize; }
    int penWidth() const { return m_penWidth; }
    void setPenWidth(int width);

    // What the graph holds, oldest step first; for tests and the picture.
    const std::deque<std::vector<Point>> &steps() const { return m_steps; }
    int verticalRange() const;
    int capacity() const;

    // The readings the held view shows; the series outlives the graph or is set to nullptr.
    void setSeries(const ReadingSeries *series);
    const ReadingSeries *series() const { return m_series; }

    bool isHeld() const { return m_held; }
    TimeSpan heldTime() const { return m_time; }
    ValueSpan heldValue() const { return m_value; }
    // Holds the view at these spans, as the wheel and a drag do.
    void hold(const TimeSpan &time, const ValueSpan &value);
    void backToLive();
    // The reading under the cursor, by its index in the series.
    std::optional<std::size_t> cursor() const;
    // The readings the graph shows now: those of the held span, or those of the scrolling
    // trace's steps.
    SeriesRange shownRange() const;
    // Where the held view's plot stands inside the graph.
    QRect plotArea() const;

signals:
    // The view was held, moved, zoomed or let go, or the cursor moved.
    void viewChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void trim();
    void paintLive(QPainter &painter);
    void paintHeld(QPainter &painter);
    void
    paintAxes(QPainter &painter, const HeldScale &scale, int offsetSeconds, const QString &unit);
    void paintTrace(QPainter &painter, const HeldScale &scale, SeriesRange shown);
    void paintCursor(QPainter &painter, const HeldScale &scale);
    void paintFrame(QPainter &painter);
    // Holds the view at what the scrolling trace shows; false when there is nothing to hold.
    bool holdLive();
    qint64 timeAt(int x) const;
    double valueAt(int y) const;
    void placeCursor(int x);
    const Envelope &envelopeFor(SeriesRange range, const HeldScale &scale, const TraceEnds &ends);

    std::deque<std::vector<Point>> m_steps;
    std::vector<Point> m_building;
    // Steps ended since creation; keeps the vertical grid lines moving with the trace.
    std::uint64_t m_stepCount = 0;
    // For each step held, the time of the newest reading of the series when it ended; the
    // readings after the dropped steps' time are the ones the trace shows.
    std::deque<qint64> m_stepTimes;
    qint64 m_liveFrom = std::numeric_limits<qint64>::min();
    int m_gradient = 100;
    int m_stepSize = 4;
    int m_penWidth = 1;

    const ReadingSeries *m_series = nullptr;
    bool m_held = false;
    TimeSpan m_time;
    ValueSpan m_value;
    std::optional<qint64> m_cursorTime; // the time of the cursor's reading
    // A press becomes a drag once the pointer has moved a few pixels.
    std::optional<QPoint> m_pressedAt;
    bool m_dragging = false;
    TimeSpan m_dragTime;
    ValueSpan m_dragValue;
    struct TraceColumns
    {
        TimeSpan time;
        std::size_t first = 0;
        std::size_t last = 0;
        int width = 0;
        std::size_t thinned = 0;
        qint64 newest = 0;
        std::vector<ColumnExtent> columns;
        // The envelope drawn from the columns in this view's scale.
        double low = 0;
        double high = 0;
        QRect plot;
        int penWidth = 0;
        TraceEnds ends;
        Envelope envelope;
    };
    TraceColumns m_columns;
    // The held view's axes as last laid out, their labels ready to draw.
    struct ShownAxes
    {
        TimeSpan time;
        ValueSpan value;
        QSize size;
        int offsetSeconds = 0;
        QString unit;
        QFont font;
        std::vector<QRect> grid;
        std::vector<std::pair<QPoint, QStaticText>> labels;
    };
    ShownAxes m_axes;
};
