#include "widgets/performancegraph.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPolygon>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Horizontal grid lines cut the range into quarters; vertical ones stand every few steps and
// scroll with the trace.
constexpr int GridDivisions = 4;
constexpr int GridSteps = 12;

QColor background()
{
    return QColor(Qt::white);
}
QColor gridColour()
{
    return QColor(0xD8, 0xD8, 0xD8);
}

// The n-th point of a colour in a step, so that a step with two points of one colour still
// joins each to its own counterpart.
const PerformanceGraph::Point *
nthOfColour(const std::vector<PerformanceGraph::Point> &step, const QColor &colour, int n)
{
    for (const PerformanceGraph::Point &point : step) {
        if (point.colour == colour && n-- == 0)
            return &point;
    }
    return nullptr;
}

bool drawn(const PerformanceGraph::Point *point)
{
    return point && point->value != 0;
}

// The held view's room for its axes inside the frame.
constexpr int ValueAxisWidth = 40;
constexpr int TimeAxisHeight = 13;
constexpr int TopRoom = 13;
constexpr int RightRoom = 4;
constexpr int DragThreshold = 3;
// One notch of the wheel zooms by a quarter.
constexpr double WheelZoom = 1.25;

QColor axisColour()
{
    return QColor(0x40, 0x40, 0x40);
}
QColor cursorColour()
{
    return QColor(0x00, 0x40, 0xC0);
}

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

QString timeLabel(qint64 timeMs, int offsetSeconds, qint64 step)
{
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(timeMs, Qt::OffsetFromUTC, offsetSeconds);
    if (step < 1000)
        return time.toString(QStringLiteral("mm:ss.zzz"));
    if (step < 60000)
        return time.toString(QStringLiteral("HH:mm:ss"));
    return time.toString(QStringLiteral("HH:mm"));
}

} // namespace

PerformanceGraph::PerformanceGraph(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PerformanceGraph::setSeries(const ReadingSeries *series)
{
    m_series = series;
    backToLive();
}

void PerformanceGraph::addPoint(const QColor &colour, int value)
{
    m_building.push_back({colour, value});
}

void PerformanceGraph::endStep()
{
    m_steps.push_back(std::move(m_building));
    m_building.clear();
    m_stepTimes.push_back(m_series && !m_series->isEmpty() ? m_series->timeMs(m_series->size() - 1)
                                                           : std::numeric_limits<qint64>::min());
    ++m_stepCount;
    trim();
    update();
}

void PerformanceGraph::setGradient(int gradient)
{
    m_gradient = std::max(1, gradient);
    update();
}

void PerformanceGraph::setPenWidth(int width)
{
    m_penWidth = std::max(1, width);
    update();
}

int PerformanceGraph::verticalRange() const
{
    int largest = 0;
    for (const std::vector<Point> &step : m_steps) {
        for (const Point &point : step)
            largest = std::max(largest, point.value);
    }
    if (largest <= 0)
        return 0;
    const qint64 range = (qint64(largest) + m_gradient - 1) / m_gradient * m_gradient;
    return int(std::min<qint64>(range, std::numeric_limits<int>::max()));
}

int PerformanceGraph::capacity() const
{
    // Two more than fit, so the line into the leftmost visible step still has its start.
    return std::max(0, width()) / m_stepSize + 2;
}

void PerformanceGraph::trim()
{
    const auto kept = std::size_t(capacity());
    while (m_steps.size() > kept) {
        m_steps.pop_front();
        m_liveFrom = std::max(m_liveFrom, m_stepTimes.front());
        m_stepTimes.pop_front();
    }
}

void PerformanceGraph::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    trim();
}

void PerformanceGraph::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_held && m_series)
        paintHeld(painter);
    else
        paintLive(painter);
    paintFrame(painter);
}

void PerformanceGraph::paintLive(QPainter &painter)
{
    painter.fillRect(rect(), background());

    const QRect area = rect().adjusted(1, 1, -1, -1);
    painter.setClipRect(area);

    // Everything held at 0 or below leaves no range; one gradient keeps the picture sensible,
    // with negative values on the bottom edge.
    const int held = verticalRange();
    const double range = held > 0 ? held : m_gradient;
    const double scale = (area.height() - 1) / range;
    auto yOf = [&](double value) {
        return area.bottom() - qRound(std::clamp(value, 0.0, range) * scale);
    };
    const int count = int(m_steps.size());
    auto xOf = [&](int index) {
        return area.right() - (count - 1 - index) * m_stepSize;
    };

    painter.setPen(gridColour());
    for (int line = 1; line < GridDivisions; ++line) {
        const int y = yOf(range * line / GridDivisions);
        painter.drawLine(area.left(), y, area.right(), y);
    }
    for (int x = area.right() - int(m_stepCount % GridSteps) * m_stepSize; x >= area.left();
         x -= GridSteps * m_stepSize)
        painter.drawLine(x, area.top(), x, area.bottom());

    QPen pen;
    pen.setWidth(m_penWidth);
    for (int index = 0; index < count; ++index) {
        const std::vector<Point> &step = m_steps[std::size_t(index)];
        for (std::size_t i = 0; i < step.size(); ++i) {
            const Point &point = step[i];
            if (point.value == 0)
                continue;
            const int n =
                int(std::count_if(step.begin(), step.begin() + std::ptrdiff_t(i),
                                  [&](const Point &p) { return p.colour == point.colour; }));
            const Point *before =
                index > 0 ? nthOfColour(m_steps[std::size_t(index - 1)], point.colour, n) : nullptr;
            const Point *after = index + 1 < count
                                     ? nthOfColour(m_steps[std::size_t(index + 1)], point.colour, n)
                                     : nullptr;
            pen.setColor(point.colour);
            painter.setPen(pen);
            const int x = xOf(index);
            const int y = yOf(point.value);
            if (drawn(before))
                painter.drawLine(xOf(index - 1), yOf(before->value), x, y);
            else if (!drawn(after))
                painter.drawLine(x - m_stepSize / 2, y, x, y); // a lone point still shows
        }
    }

    painter.setClipping(false);
}

void PerformanceGraph::paintFrame(QPainter &painter)
{
    const QRect frame = rect();
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(frame.topLeft(), frame.topRight());
    painter.drawLine(frame.topLeft(), frame.bottomLeft());
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(frame.bottomLeft(), frame.bottomRight());
    painter.drawLine(frame.topRight(), frame.bottomRight());
}

// --- The held view -----------------------------------------------------------------------------

QRect PerformanceGraph::plotArea() const
{
    return rect().adjusted(1 + ValueAxisWidth, 1 + TopRoom, -1 - RightRoom, -1 - TimeAxisHeight);
}

SeriesRange PerformanceGraph::shownRange() const
{
    if (!m_series)
        return {};
    if (m_held)
        return rangeOf(*m_series, m_time);
    return {m_series->upperBound(m_liveFrom), m_series->size()};
}

std::optional<std::size_t> PerformanceGraph::cursor() const
{
    if (!m_cursorTime || !m_series)
        return std::nullopt;
    return nearestReading(*m_series, *m_cursorTime, 0, m_series->size());
}

void PerformanceGraph::hold(const TimeSpan &time, const ValueSpan &value)
{
    m_held = true;
    m_time = time;
    m_value = value;
    setFocusPolicy(Qt::ClickFocus);
    update();
    emit viewChanged();
}

bool PerformanceGraph::holdLive()
{
    const SeriesRange shown = shownRange();
    if (!m_series || shown.first >= shown.last)
        return false;
    hold(timeSpanOf(*m_series, shown.first, shown.last),
         valueSpanOf(*m_series, shown.first, shown.last));
    setFocus(Qt::MouseFocusReason);
    return true;
}

void PerformanceGraph::backToLive()
{
    const bool changed = m_held || m_cursorTime;
    m_held = false;
    m_cursorTime.reset();
    m_pressedAt.reset();
    m_dragging = false;
    setFocusPolicy(Qt::NoFocus);
    update();
    if (changed)
        emit viewChanged();
}

qint64 PerformanceGraph::timeAt(int x) const
{
    const QRect plot = plotArea();
    const double place = double(std::clamp(x, plot.left(), plot.right()) - plot.left()) /
                         std::max(1, plot.width() - 1);
    return m_time.from + qint64(std::llround(place * double(m_time.length())));
}

double PerformanceGraph::valueAt(int y) const
{
    const QRect plot = plotArea();
    const double place = double(plot.bottom() - std::clamp(y, plot.top(), plot.bottom())) /
                         std::max(1, plot.height() - 1);
    return m_value.low + place * m_value.length();
}

void PerformanceGraph::placeCursor(int x)
{
    const SeriesRange shown = shownRange();
    const std::optional<std::size_t> nearest =
        nearestReading(*m_series, timeAt(x), shown.first, shown.last);
    if (!nearest)
        return;
    m_cursorTime = m_series->timeMs(*nearest);
    update();
    emit viewChanged();
}

void PerformanceGraph::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    if (delta == 0 || (!m_held && !holdLive())) {
        event->ignore();
        return;
    }
    const double factor = std::pow(WheelZoom, delta / 120.0);
    const QPoint at = event->position().toPoint();
    if (event->modifiers() & Qt::ControlModifier)
        m_value = zoomedValue(m_value, valueAt(at.y()), factor);
    else
        m_time = zoomedTime(m_time, timeAt(at.x()), factor);
    event->accept();
    update();
    emit viewChanged();
}

void PerformanceGraph::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_series)
        return QWidget::mousePressEvent(event);
    m_pressedAt = event->position().toPoint();
    m_dragging = false;
}

void PerformanceGraph::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressedAt || !(event->buttons() & Qt::LeftButton))
        return QWidget::mouseMoveEvent(event);
    const QPoint moved = event->position().toPoint() - *m_pressedAt;
    if (!m_dragging) {
        if (moved.manhattanLength() < DragThreshold || (!m_held && !holdLive()))
            return;
        m_dragging = true;
        m_dragTime = m_time;
        m_dragValue = m_value;
    }
    const QRect plot = plotArea();
    const double timeShift = double(moved.x()) * double(m_dragTime.length()) / plot.width();
    const double valueShift = double(moved.y()) * m_dragValue.length() / plot.height();
    m_time = {m_dragTime.from - qint64(std::llround(timeShift)),
              m_dragTime.to - qint64(std::llround(timeShift))};
    m_value = {m_dragValue.low + valueShift, m_dragValue.high + valueShift};
    update();
    emit viewChanged();
}

void PerformanceGraph::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressedAt)
        return QWidget::mouseReleaseEvent(event);
    const bool click = !m_dragging;
    m_pressedAt.reset();
    m_dragging = false;
    if (click && (m_held || holdLive()))
        placeCursor(event->position().toPoint().x());
}

void PerformanceGraph::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseDoubleClickEvent(event);
    backToLive();
}

void PerformanceGraph::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && m_held) {
        backToLive();
        return;
    }
    QWidget::keyPressEvent(event);
}

const std::vector<ColumnExtent> &PerformanceGraph::columnsFor(SeriesRange range, int columns)
{
    // A repaint of the same view over the same readings (the cursor, an expose, a reading after
    // the span) draws the columns it drew.
    TraceColumns &cache = m_columns;
    if (!(cache.time == m_time) || cache.first != range.first || cache.last != range.last ||
        cache.width != columns || cache.thinned != m_series->thinned() ||
        cache.newest != m_series->timeMs(range.last - 1)) {
        cache.time = m_time;
        cache.first = range.first;
        cache.last = range.last;
        cache.width = columns;
        cache.thinned = m_series->thinned();
        cache.newest = m_series->timeMs(range.last - 1);
        cache.columns = columnExtents(*m_series, range, m_time, columns);
    }
    return cache.columns;
}

void PerformanceGraph::paintHeld(QPainter &painter)
{
    painter.fillRect(rect(), background());
    const QRect plot = plotArea();
    QFont small = font();
    small.setPixelSize(9);
    painter.setFont(small);

    const ReadingSeries &series = *m_series;
    const SeriesRange shown = shownRange();
    // Time of day in the zone of the readings shown (or of the newest one).
    const std::size_t zoneReading = shown.last > shown.first ? shown.last - 1
                                    : series.size() > 0      ? series.size() - 1
                                                             : 0;
    const int offset = series.isEmpty() ? QDateTime::currentDateTime().offsetFromUtc()
                                        : series.at(zoneReading).time.offsetFromUtc();
    const double xScale = double(plot.width() - 1) / double(std::max<qint64>(1, m_time.length()));
    const double yScale = double(plot.height() - 1) / m_value.length();
    auto xOf = [&](qint64 t) {
        return plot.left() +
               int(std::lround(std::clamp(double(t - m_time.from) * xScale, -1e6, 1e6)));
    };
    auto yOf = [&](double v) {
        return plot.bottom() - int(std::lround(std::clamp((v - m_value.low) * yScale, -1e6, 1e6)));
    };

    // The grid with its labels.
    const double vStep = valueStep(m_value.length(), 4);
    painter.setPen(gridColour());
    for (double v = std::ceil(m_value.low / vStep) * vStep; v <= m_value.high; v += vStep)
        painter.drawLine(plot.left(), yOf(v), plot.right(), yOf(v));
    const qint64 tStep = timeStep(m_time.length(), std::max(1, plot.width() / 60));
    // Ticks at whole steps of local time.
    const qint64 localFrom = m_time.from + offset * qint64(1000);
    qint64 firstTick = (localFrom / tStep + (localFrom % tStep > 0 ? 1 : 0)) * tStep;
    firstTick -= offset * qint64(1000);
    for (qint64 t = firstTick; t <= m_time.to; t += tStep)
        painter.drawLine(xOf(t), plot.top(), xOf(t), plot.bottom());

    painter.setPen(axisColour());
    painter.drawRect(plot.adjusted(0, 0, -1, -1));
    const QFontMetrics metrics(small);
    for (double v = std::ceil(m_value.low / vStep) * vStep; v <= m_value.high; v += vStep) {
        const double shownValue = std::abs(v) < vStep / 1e6 ? 0 : v;
        const QRect box(1, yOf(v) - 6, ValueAxisWidth - 3, 12);
        painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, valueText(shownValue));
    }
    const QString unit = shown.last > shown.first ? series.unit(shown.last - 1) : QString();
    painter.drawText(QRect(2, 1, ValueAxisWidth, TopRoom), Qt::AlignLeft | Qt::AlignVCenter, unit);
    for (qint64 t = firstTick; t <= m_time.to; t += tStep) {
        const QString label = timeLabel(t, offset, tStep);
        const int w = metrics.horizontalAdvance(label);
        const int x = std::clamp(xOf(t) - w / 2, 1, width() - 1 - w);
        painter.drawText(QRect(x, plot.bottom() + 1, w, TimeAxisHeight), Qt::AlignCenter, label);
    }

    // The trace: every reading while they are few, else each pixel column's first, lowest,
    // highest and last reading, which draws the same picture at a fraction of the cost.
    painter.setClipRect(plot.adjusted(0, 0, -1, -1));
    QPen pen(QColor(Qt::red));
    pen.setWidth(m_penWidth);
    // Cosmetic: a thin pen is drawn as lines, never stroked as a shape, which a trace of a
    // thousand joined points would make slow.
    pen.setCosmetic(true);
    painter.setPen(pen);
    const std::size_t first = shown.first > 0 ? shown.first - 1 : 0;
    const std::size_t last = std::min(shown.last + 1, series.size());
    if (last - first <= std::size_t(2 * plot.width())) {
        QPolygon trace;
        for (std::size_t i = first; i < last; ++i)
            trace << QPoint(xOf(series.timeMs(i)), yOf(series.value(i)));
        if (trace.size() == 1)
            trace << trace.front() - QPoint(m_stepSize / 2, 0); // a lone reading still shows
        painter.drawPolyline(trace);
    } else {
        // Dense columns make a band from each column's lowest to its highest reading: filled as
        // one shape, its edges drawn as lines so that a flat stretch still shows.
        QPolygon highs;
        QPolygon lows;
        if (first < shown.first)
            highs << QPoint(xOf(series.timeMs(first)), yOf(series.value(first)));
        for (const ColumnExtent &column : columnsFor(shown, plot.width())) {
            const int x = plot.left() + column.column;
            highs << QPoint(x, yOf(column.high));
            lows << QPoint(x, yOf(column.low));
        }
        if (last > shown.last)
            highs << QPoint(xOf(series.timeMs(last - 1)), yOf(series.value(last - 1)));
        QPolygon band = highs;
        for (auto low = lows.crbegin(); low != lows.crend(); ++low)
            band << *low;
        painter.setPen(Qt::NoPen);
        painter.setBrush(pen.color());
        painter.drawPolygon(band);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(pen);
        painter.drawPolyline(highs);
        painter.drawPolyline(lows);
    }

    // The cursor: a line through its reading, and the reading's time and value above the plot.
    const std::optional<std::size_t> at = cursor();
    if (!at)
        return;
    const SeriesReading reading = series.at(*at);
    const int x = xOf(series.timeMs(*at));
    const int y = yOf(reading.value);
    painter.setPen(cursorColour());
    painter.drawLine(x, plot.top(), x, plot.bottom());
    painter.setBrush(cursorColour());
    painter.drawEllipse(QPoint(x, y), 2, 2);
    painter.setBrush(Qt::NoBrush);
    painter.setClipping(false);
    const QString label = reading.time.toString(QStringLiteral("HH:mm:ss.zzz")) +
                          QLatin1String("  ") + valueText(reading.value) + QLatin1Char(' ') +
                          reading.unit;
    const int w = metrics.horizontalAdvance(label);
    const int left = std::clamp(x - w / 2, plot.left(), std::max(plot.left(), plot.right() - w));
    painter.drawText(QRect(left, 1, w, TopRoom), Qt::AlignCenter, label);
}
