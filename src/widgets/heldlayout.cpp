#include "widgets/heldlayout.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace {

// Points this far outside the plot are pinned there: a line towards them stays a line.
constexpr double FarOff = 1e6;

// A step of 1, 2 or 5 times a power of ten that cuts `length` into at most `most` parts.
double valueStep(double length, int most)
{
    const double rough = length / most;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (factor * power >= rough)
            return factor * power;
    }
    return 10 * power;
}

// A step of time the axis labels can stand at, cutting `length` into at most `most` parts.
qint64 timeStep(qint64 length, int most)
{
    static const qint64 steps[] = {1,       2,       5,        10,       20,       50,      100,
                                   200,     500,     1000,     2000,     5000,     10000,   15000,
                                   30000,   60000,   120000,   300000,   600000,   900000,  1800000,
                                   3600000, 7200000, 10800000, 21600000, 43200000, 86400000};
    for (qint64 step : steps) {
        if (length / step < most)
            return step;
    }
    return (length / most / 86400000 + 1) * 86400000;
}

// A time of day as finely as the labels' step tells them apart.
QString timeLabel(const QDateTime &time, qint64 step)
{
    if (step < 1000)
        return time.toString(QStringLiteral("mm:ss.zzz"));
    if (step < 60000)
        return time.toString(QStringLiteral("HH:mm:ss"));
    return time.toString(QStringLiteral("HH:mm"));
}

} // namespace

HeldScale::HeldScale(const QRect &plot, const TimeSpan &time, const ValueSpan &value)
    : m_plot(plot)
    , m_time(time)
    , m_value(value)
    , m_xScale(double(plot.width() - 1) / double(std::max<qint64>(1, time.length())))
    , m_yScale(double(plot.height() - 1) / value.length())
{}

int HeldScale::x(qint64 timeMs) const
{
    return m_plot.left() +
           int(std::lround(std::clamp(double(timeMs - m_time.from) * m_xScale, -FarOff, FarOff)));
}

int HeldScale::y(double value) const
{
    return m_plot.bottom() -
           int(std::lround(std::clamp((value - m_value.low) * m_yScale, -FarOff, FarOff)));
}

HeldAxes layOutAxes(const HeldScale &scale,
                    const TimeSpan &time,
                    const ValueSpan &value,
                    int offsetSeconds,
                    const QString &unit,
                    const QFontMetrics &metrics,
                    const QSize &size)
{
    HeldAxes axes;
    const QRect &plot = scale.plot();
    // The value's unit above the value axis.
    axes.labels.push_back(
        {QRect(2, 1, plot.left() - 1, plot.top() - 1), Qt::AlignLeft | Qt::AlignVCenter, unit});
    // The value axis: grid lines across the plot, labels right-aligned to its left.
    const double vStep = valueStep(value.length(), 4);
    const auto firstLine = static_cast<long long>(std::ceil(value.low / vStep));
    const auto lastLine = static_cast<long long>(std::floor(value.high / vStep));
    for (long long line = firstLine; line <= lastLine; ++line) {
        const double v = double(line) * vStep;
        const int y = scale.y(v);
        axes.grid.emplace_back(plot.left(), y, plot.width(), 1);
        const double shownValue = std::abs(v) < vStep / 1e6 ? 0 : v;
        axes.labels.push_back({QRect(1, y - 6, plot.left() - 4, 12),
                               Qt::AlignRight | Qt::AlignVCenter, valueText(shownValue)});
    }
    // The time axis: ticks at whole steps of local time, labels centred under them and kept
    // inside the graph.
    const qint64 tStep = timeStep(time.length(), std::max(1, plot.width() / 60));
    const qint64 offsetMs = offsetSeconds * qint64(1000);
    const qint64 localFrom = time.from + offsetMs;
    const qint64 firstTick =
        (localFrom / tStep + (localFrom % tStep > 0 ? 1 : 0)) * tStep - offsetMs;
    for (qint64 t = firstTick; t <= time.to; t += tStep) {
        const int x = scale.x(t);
        axes.grid.emplace_back(x, plot.top(), 1, plot.height());
        const QString label =
            timeLabel(QDateTime::fromMSecsSinceEpoch(t, Qt::OffsetFromUTC, offsetSeconds), tStep);
        const int w = metrics.horizontalAdvance(label);
        const int left = std::clamp(x - w / 2, 1, size.width() - 1 - w);
        axes.labels.push_back({QRect(left, plot.bottom() + 1, w, size.height() - 2 - plot.bottom()),
                               int(Qt::AlignCenter), label});
    }
    return axes;
}

namespace {

// Rows of pixels from `from` to `to`; none where `from` is below `to`.
struct RowRange
{
    int from = 1;
    int to = 0;
    bool empty() const { return from > to; }
};

// One pixel column's rows of the trace.
struct ColumnRows
{
    int x = 0;
    RowRange rows;
};

// Columns side by side as rows of pixels, a pen `width` wide: a row's run starts at the column
// that first covers it and ends before the first that does not. Only the rows where one column
// differs from the next are visited, so a wide solid band costs its outline, not its area.
// `reach` holds every column's rows.
std::vector<QRect> rowRuns(const std::vector<ColumnRows> &columns, RowRange reach, int width)
{
    std::vector<QRect> runs;
    std::vector<int> startOf(std::size_t(std::max(0, reach.to - reach.from + 1)));
    const int grow = (width - 1) / 2;
    auto start = [&](RowRange rows, int x) {
        for (int y = rows.from; y <= rows.to; ++y)
            startOf[std::size_t(y - reach.from)] = x;
    };
    auto end = [&](RowRange rows, int lastX) {
        for (int y = rows.from; y <= rows.to; ++y) {
            const int first = startOf[std::size_t(y - reach.from)];
            runs.emplace_back(first - grow, y - grow, lastX - first + width, width);
        }
    };
    ColumnRows previous;
    for (const ColumnRows &column : columns) {
        const RowRange &was = previous.rows;
        const RowRange &is = column.rows;
        if (was.empty() || is.empty() || column.x != previous.x + 1) {
            end(was, previous.x);
            start(is, column.x);
        } else {
            end({was.from, std::min(was.to, is.from - 1)}, previous.x);
            end({std::max(was.from, is.to + 1), was.to}, previous.x);
            start({is.from, std::min(is.to, was.from - 1)}, column.x);
            start({std::max(is.from, was.to + 1), is.to}, column.x);
        }
        previous = column;
    }
    end(previous.rows, previous.x);
    return runs;
}

} // namespace

Envelope envelopeOf(const std::vector<ColumnExtent> &columns,
                    const HeldScale &scale,
                    const TraceEnds &ends,
                    int penWidth)
{
    Envelope envelope;
    const int width = std::max(1, penWidth);
    // Rows far outside the plot are never seen: each column keeps those within a pen's reach.
    const RowRange reach{scale.plot().top() - width, scale.plot().bottom() + width};
    std::vector<ColumnRows> rows;
    rows.reserve(columns.size());
    std::optional<QPoint> previous = ends.before;
    std::optional<int> previousColumn;
    for (const ColumnExtent &column : columns) {
        const int x = scale.plot().left() + column.column;
        int top = scale.y(column.high);
        int bottom = scale.y(column.low);
        if (previous && previousColumn && *previousColumn + 1 == column.column) {
            top = std::min(top, previous->y());
            bottom = std::max(bottom, previous->y());
        } else if (previous) {
            envelope.joins.emplace_back(*previous, QPoint(x, scale.y(column.first)));
        }
        rows.push_back({x, {std::max(top, reach.from), std::min(bottom, reach.to)}});
        previous = QPoint(x, scale.y(column.last));
        previousColumn = column.column;
    }
    if (previous && ends.after)
        envelope.joins.emplace_back(*previous, *ends.after);
    envelope.rows = rowRuns(rows, reach, width);
    return envelope;
}
