#pragma once

#include "widgets/seriesrules.h"

#include <QFontMetrics>
#include <QLine>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

// Where the trend graph's held view puts a time and a value: the plot's pixels across the spans
// shown, far-off points pinned a long way outside so that lines towards them keep their slope.
class HeldScale
{
public:
    HeldScale(const QRect &plot, const TimeSpan &time, const ValueSpan &value);

    const QRect &plot() const { return m_plot; }
    int x(qint64 timeMs) const;
    int y(double value) const;

private:
    QRect m_plot;
    TimeSpan m_time;
    ValueSpan m_value;
    double m_xScale;
    double m_yScale;
};

// The grid and the labels of the held view's axes: values at steps of 1, 2 or 5 times a power of
// ten with the unit above them, times of day at whole steps of local time (`offsetSeconds` from
// UTC), each label in the box it is drawn into, in a graph of `size`. Laid out once for a view,
// drawn on every repaint.
struct AxisLabel
{
    QRect box;
    int flags = 0;
    QString text;
};
struct HeldAxes
{
    std::vector<QRect> grid; // lines a pixel wide, filled as bars
    std::vector<AxisLabel> labels;
};
HeldAxes layOutAxes(const HeldScale &scale,
                    const TimeSpan &time,
                    const ValueSpan &value,
                    int offsetSeconds,
                    const QString &unit,
                    const QFontMetrics &metrics,
                    const QSize &size);

// The readings just outside a view's span, which its trace comes from and goes to.
struct TraceEnds
{
    std::optional<QPoint> before;
    std::optional<QPoint> after;
};
// The trace of a view with more readings than pixel columns: each column covers its readings'
// extent with a pen `penWidth` wide, so that no peak is lost, reaching to the column before's
// last reading so that the trace stays joined; across columns without readings, and to the
// readings just outside the span, a line from one reading to the next as the sparse trace draws
// it. The columns come as filled runs of rows: a row of pixels is filled at once, where a pen
// draws a line's pixels one by one.
struct Envelope
{
    std::vector<QRect> rows;
    std::vector<QLine> joins;
};
Envelope envelopeOf(const std::vector<ColumnExtent> &columns,
                    const HeldScale &scale,
                    const TraceEnds &ends,
                    int penWidth);
