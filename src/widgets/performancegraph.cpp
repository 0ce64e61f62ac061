/*
 * Draws coloured points as a trace that scrolls by one step at a time, and can switch to a still,
 * zoomable view of a stored series. Points gather in an open step until endStep() closes it, drops
 * the steps beyond the width and asks for a repaint. The wheel, a click or a drag first turns the
 * scrolling view into a held one, then changes its spans or cursor. paintEvent() picks the view
 * from m_held and m_series, and the held one reuses cached columns, envelope and axes while their
 * inputs stay equal. Steps go on collecting while the view is held.
 */
#include "widgets/performancegraph.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPolygon>
#include <QResizeEvent>
#include <QStaticText>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Horizontal grid lines cut the range into quarters; vertical ones stand every few steps and
// scroll with the trace.
constexpr int GridDivisions = 4;
// Counted in steps, not pixels: at 4 pixels a step the vertical lines stand 48 pixels apart.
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
    // The count goes down only on a match, as && skips it for other colours. In red, blue, red
    // with n = 1 the first red lowers n to 0, blue leaves it, and the second red is returned.
    for (const PerformanceGraph::Point &point : step) {
        if (point.colour == colour && n-- == 0)
            return &point;
    }
    return nullptr;
}

bool drawn(const PerformanceGraph::Point *point)
{
    // A missing counterpart and a value of 0 are both a gap in the trace.
    return point && point->value != 0;
}

// The held view's room for its axes inside the frame.
constexpr int ValueAxisWidth = 40;
constexpr int TimeAxisHeight = 13;
constexpr int TopRoom = 13;
constexpr int RightRoom = 4;
// In pixels across plus pixels down: 2 right and 1 down already make a drag, anything less stays a
// click.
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

// Where a label of this size stands in its box, as drawing it into the box would place it.
QPoint topLeftIn(const QRect &box, int flags, const QSizeF &text)
{
    // Worked out in fractions and rounded once at the end. A text 10 high centred in a box 13 high
    // starts 1.5 below the top, which rounds to 2. Without a right, centre or vertical flag it
    // stays at the top left.
    double left = box.left();
    if (flags & Qt::AlignRight)
        left += box.width() - text.width();
    else if (flags & Qt::AlignHCenter)
        left += (box.width() - text.width()) / 2;
    double top = box.top();
    if (flags & Qt::AlignVCenter)
        top += (box.height() - text.height()) / 2;
    return {int(std::lround(left)), int(std::lround(top))};
}

} // namespace

PerformanceGraph::PerformanceGraph(QWidget *parent)
    : QWidget(parent)
{
    // Qt then does not clear the widget before a paint, so both views must fill the whole
    // rectangle themselves.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PerformanceGraph::setSeries(const ReadingSeries *series)
{
    m_series = series;
    // The cursor and a press under way belong to the old series, so they are dropped with the held
    // view.
    backToLive();
}

void PerformanceGraph::addPoint(const QColor &colour, int value)
{
    m_building.push_back({colour, value});
}

void PerformanceGraph::endStep()
{
    // A step without points is stored too and leaves a gap. The clear() gives the moved-from
    // vector a known empty state for the next step.
    m_steps.push_back(std::move(m_building));
    m_building.clear();
    // Pushed together with the step, before trim(), which pops both queues in pairs. Without a
    // reading the step gets the lowest time, which can never raise m_liveFrom.
    m_stepTimes.push_back(m_series && !m_series->isEmpty() ? m_series->timeMs(m_series->size() - 1)
                                                           : std::numeric_limits<qint64>::min());
    // Not lowered when trim() drops steps, or the vertical grid lines would stop moving once the
    // graph is full.
    ++m_stepCount;
    trim();
    update();
}

void PerformanceGraph::setGradient(int gradient)
{
    // At least 1, because verticalRange() divides by it.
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
    // Starting from 0 leaves negative values out, so a trace of only those has no range.
    int largest = 0;
    for (const std::vector<Point> &step : m_steps) {
        for (const Point &point : step)
            largest = std::max(largest, point.value);
    }
    if (largest <= 0)
        return 0;
    // Rounds up to a multiple of the gradient: at gradient 100, a largest value of 100 gives 199 /
    // 100 * 100 = 100, and 101 gives 200. The sum is 64-bit because it can pass the int limit, and
    // the result is capped at that limit.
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
    // A width of 200 at 4 pixels a step keeps 52 steps.
    const auto kept = std::size_t(capacity());
    while (m_steps.size() > kept) {
        m_steps.pop_front();
        // Read before the pop, as the dropped step's time becomes the start of what the trace
        // shows. The maximum keeps that start from moving back when a step carries an earlier
        // time.
        m_liveFrom = std::max(m_liveFrom, m_stepTimes.front());
        m_stepTimes.pop_front();
    }
}

void PerformanceGraph::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A narrower graph loses its oldest steps at once, and widening it later does not bring them
    // back.
    trim();
}

void PerformanceGraph::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // hold() may be called without a series, and the scrolling trace is drawn then.
    if (m_held && m_series)
        paintHeld(painter);
    else
        paintLive(painter);
    paintFrame(painter);
}

void PerformanceGraph::paintLive(QPainter &painter)
{
    painter.fillRect(rect(), background());

    // The outermost pixel on each side is left to paintFrame().
    const QRect area = rect().adjusted(1, 1, -1, -1);
    painter.setClipRect(area);

    // Everything held at 0 or below leaves no range; one gradient keeps the picture sensible,
    // with negative values on the bottom edge.
    const int held = verticalRange();
    const double range = held > 0 ? held : m_gradient;
    // One less than the height, so that the full range lands on the top row. With 101 rows and a
    // range of 200 the scale is 0.5, and a value of 50 stands 25 pixels above the bottom.
    const double scale = (area.height() - 1) / range;
    auto yOf = [&](double value) {
        return area.bottom() - qRound(std::clamp(value, 0.0, range) * scale);
    };
    const int count = int(m_steps.size());
    auto xOf = [&](int index) {
        // The newest step stands at the right edge, and older ones go left by one step size each.
        return area.right() - (count - 1 - index) * m_stepSize;
    };

    painter.setPen(gridColour());
    for (int line = 1; line < GridDivisions; ++line) {
        const int y = yOf(range * line / GridDivisions);
        painter.drawLine(area.left(), y, area.right(), y);
    }
    // The lines move at the trace's own pace: after 13 steps the first one is 13 % 12 = 1 step, or
    // 4 pixels, left of the right edge, just where step 12 now stands.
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
            // Counts the earlier points of this colour in the step, which gives the point's place
            // among them for finding its counterparts on both sides.
            const int n =
                int(std::count_if(step.begin(), step.begin() + std::ptrdiff_t(i),
                                  [&](const Point &p) { return p.colour == point.colour; }));
            const Point *before =
                index > 0 ? nthOfColour(m_steps[std::size_t(index - 1)], point.colour, n) : nullptr;
            const Point *after = index + 1 < count
                                     ? nthOfColour(m_steps[std::size_t(index) + 1], point.colour, n)
                                     : nullptr;
            pen.setColor(point.colour);
            painter.setPen(pen);
            const int x = xOf(index);
            const int y = yOf(point.value);
            // Each join is drawn from its later point back. A point with only a successor draws
            // nothing here, since the next step's turn draws that join.
            if (drawn(before))
                painter.drawLine(xOf(index - 1), yOf(before->value), x, y);
            else if (!drawn(after))
                painter.drawLine(x - m_stepSize / 2, y, x, y); // a lone point still shows
        }
    }

    // The frame lies on the border pixels that the clip shuts out.
    painter.setClipping(false);
}

void PerformanceGraph::paintFrame(QPainter &painter)
{
    const QRect frame = rect();
    // Dark above and left, light below and right, makes the graph look sunken.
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
    // A graph of 200 by 100 gets a plot from x 41 to 194 and y 14 to 85. A very small graph gets a
    // negative width or height, which paintTrace() checks for.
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
    // Only the cursor's time is kept, so the index is looked up anew on each call and need not
    // stay the same while the series changes. The search covers the whole series, even where the
    // cursor is out of view.
    return nearestReading(*m_series, *m_cursorTime, 0, m_series->size());
}

void PerformanceGraph::hold(const TimeSpan &time, const ValueSpan &value)
{
    m_held = true;
    m_time = time;
    m_value = value;
    // Esc reaches keyPressEvent() only with the keyboard focus, so the graph takes focus by click
    // as long as it is held.
    setFocusPolicy(Qt::ClickFocus);
    update();
    emit viewChanged();
}

bool PerformanceGraph::holdLive()
{
    // Taken before hold(), because shownRange() answers from m_time once m_held is set.
    const SeriesRange shown = shownRange();
    if (!m_series || shown.first >= shown.last)
        return false;
    hold(timeSpanOf(*m_series, shown.first, shown.last),
         valueSpanOf(*m_series, shown.first, shown.last));
    // The click or wheel turn that led here came while the policy was still NoFocus, so the focus
    // is taken by hand.
    setFocus(Qt::MouseFocusReason);
    return true;
}

void PerformanceGraph::backToLive()
{
    // Noted before the reset, so a graph that was already live with no cursor sends no signal.
    const bool changed = m_held || m_cursorTime;
    m_held = false;
    m_cursorTime.reset();
    // After a double click the second release then finds no press and does not hold the view
    // again.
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
    // A pointer beside the plot counts as on its edge. In a plot 101 wide, 25 pixels from the left
    // is a quarter of the span: 15 000 ms into one of 60 000 ms.
    const double place = double(std::clamp(x, plot.left(), plot.right()) - plot.left()) /
                         std::max(1, plot.width() - 1);
    return m_time.from + qint64(std::llround(place * double(m_time.length())));
}

double PerformanceGraph::valueAt(int y) const
{
    const QRect plot = plotArea();
    // Pixels count downwards and values upwards, so the place is measured from the bottom row.
    const double place = double(plot.bottom() - std::clamp(y, plot.top(), plot.bottom())) /
                         std::max(1, plot.height() - 1);
    return m_value.low + place * m_value.length();
}

void PerformanceGraph::placeCursor(int x)
{
    // Needs a series and a held view, as timeAt() reads the held span. Only shown readings are
    // searched, so a click cannot put the cursor on one outside the view.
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
    // A turn without a vertical part, or with nothing to hold, is left to the parent widget.
    if (delta == 0 || (!m_held && !holdLive())) {
        event->ignore();
        return;
    }
    // A notch is 120 units: two notches give 1.25 * 1.25 = 1.5625, one notch back gives 0.8, and
    // finer wheels give the powers between. Equal turns forth and back cancel out.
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
    // Without a series m_pressedAt stays empty, so the moves and the release that follow go to the
    // base class too.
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
        // The view is held only once the pointer has moved far enough. If there is nothing to
        // hold, the press is kept and the next move tries again.
        if (moved.manhattanLength() < DragThreshold || (!m_held && !holdLive()))
            return;
        m_dragging = true;
        // Copied after holdLive(), which sets the spans. Each move starts from these copies, so
        // rounding does not add up over a long drag.
        m_dragTime = m_time;
        m_dragValue = m_value;
    }
    const QRect plot = plotArea();
    // The trace follows the pointer: 15 pixels to the right in a plot 150 wide move a span of 60
    // 000 ms back by 6 000 ms. Downwards, the values at both edges rise.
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
    // Read before the reset below clears it.
    const bool click = !m_dragging;
    m_pressedAt.reset();
    m_dragging = false;
    // A click on the scrolling trace holds it first, because the cursor is placed by the held
    // span.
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
    // In the scrolling view Esc goes on to the base class, so a window around the graph can still
    // use it.
    if (event->key() == Qt::Key_Escape && m_held) {
        backToLive();
        return;
    }
    QWidget::keyPressEvent(event);
}

const Envelope &
PerformanceGraph::envelopeFor(SeriesRange range, const HeldScale &scale, const TraceEnds &ends)
{
    // A repaint of the same view over the same readings (the cursor, an expose, a reading after
    // the span) draws the columns it drew.
    TraceColumns &cache = m_columns;
    const QRect &plot = scale.plot();
    // The range must not be empty, or last - 1 would wrap around. paintTrace() comes here only
    // with more than two readings, of which at most two are neighbours outside the range. The
    // thinned count and the newest time tell apart readings that changed under equal indexes.
    const bool sameColumns = cache.time == m_time && cache.first == range.first &&
                             cache.last == range.last && cache.width == plot.width() &&
                             cache.thinned == m_series->thinned() &&
                             cache.newest == m_series->timeMs(range.last - 1);
    if (!sameColumns) {
        cache.time = m_time;
        cache.first = range.first;
        cache.last = range.last;
        cache.width = plot.width();
        cache.thinned = m_series->thinned();
        cache.newest = m_series->timeMs(range.last - 1);
        cache.columns = columnExtents(*m_series, range, m_time, plot.width());
    }
    // Zooming or moving the value axis alone keeps the columns and rebuilds just the envelope. New
    // columns always force a new envelope.
    const bool sameEnvelope = sameColumns && cache.low == m_value.low &&
                              cache.high == m_value.high && cache.plot == plot &&
                              cache.penWidth == m_penWidth && cache.ends.before == ends.before &&
                              cache.ends.after == ends.after;
    if (!sameEnvelope) {
        cache.low = m_value.low;
        cache.high = m_value.high;
        cache.plot = plot;
        cache.penWidth = m_penWidth;
        cache.ends = ends;
        cache.envelope = envelopeOf(cache.columns, scale, ends, m_penWidth);
    }
    return cache.envelope;
}

void PerformanceGraph::paintHeld(QPainter &painter)
{
    painter.fillRect(rect(), background());
    QFont small = font();
    small.setPixelSize(9);
    painter.setFont(small);

    const ReadingSeries &series = *m_series;
    const SeriesRange shown = shownRange();
    // Time of day in the zone of the readings shown (or of the newest one).
    const std::size_t zoneReading = shown.last > shown.first ? shown.last - 1
                                    : series.size() > 0      ? series.size() - 1
                                                             : 0;
    // For an empty series zoneReading is 0 without a reading behind it, so the local offset is
    // used instead.
    const int offset = series.isEmpty() ? QDateTime::currentDateTime().offsetFromUtc()
                                        : series.offsetSeconds(zoneReading);
    const QString unit = shown.last > shown.first ? series.unit(shown.last - 1) : QString();
    // One scale serves axes, trace and cursor, so they line up. They are painted in that order,
    // with the cursor on top.
    const HeldScale scale(plotArea(), m_time, m_value);
    paintAxes(painter, scale, offset, unit);
    paintTrace(painter, scale, shown);
    paintCursor(painter, scale);
}

void PerformanceGraph::paintAxes(QPainter &painter,
                                 const HeldScale &scale,
                                 int offsetSeconds,
                                 const QString &unit)
{
    // Laid out again only when the view changes: a repaint of the same view draws what it drew.
    ShownAxes &axes = m_axes;
    const QFont &font = painter.font();
    // The stored size starts out invalid, so the first paint always lays the axes out.
    if (!(axes.time == m_time) || axes.value.low != m_value.low ||
        axes.value.high != m_value.high || axes.size != size() ||
        axes.offsetSeconds != offsetSeconds || axes.unit != unit || axes.font != font) {
        HeldAxes laidOut =
            layOutAxes(scale, m_time, m_value, offsetSeconds, unit, QFontMetrics(font), size());
        axes.time = m_time;
        axes.value = m_value;
        axes.size = size();
        axes.offsetSeconds = offsetSeconds;
        axes.unit = unit;
        axes.font = font;
        axes.grid = std::move(laidOut.grid);
        axes.labels.clear();
        for (const AxisLabel &label : laidOut.labels) {
            QStaticText text(label.text);
            text.setTextFormat(Qt::PlainText);
            // Prepared with the font it is drawn in, so its size is right for placing it and later
            // repaints need no new layout.
            text.prepare(QTransform(), font);
            const QPoint at = topLeftIn(label.box, label.flags, text.size());
            axes.labels.emplace_back(at, std::move(text));
        }
    }
    // Lines a pixel wide as filled bars, and the plot's edge as four: each row of pixels is then
    // filled at once, where a pen would draw the pixels one by one.
    painter.setPen(Qt::NoPen);
    painter.setBrush(gridColour());
    painter.drawRects(axes.grid.data(), int(axes.grid.size()));
    const QRect &plot = scale.plot();
    // right() and bottom() are the last pixels inside the plot, so all four bars stay within it.
    const QRect edges[] = {{plot.left(), plot.top(), plot.width(), 1},
                           {plot.left(), plot.bottom(), plot.width(), 1},
                           {plot.left(), plot.top(), 1, plot.height()},
                           {plot.right(), plot.top(), 1, plot.height()}};
    painter.setBrush(axisColour());
    painter.drawRects(edges, 4);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(axisColour());
    for (const auto &[at, text] : axes.labels)
        painter.drawStaticText(at, text);
}

void PerformanceGraph::paintTrace(QPainter &painter, const HeldScale &scale, SeriesRange shown)
{
    const ReadingSeries &series = *m_series;
    const QRect &plot = scale.plot();
    if (plot.width() <= 0 || plot.height() <= 0)
        return; // a graph smaller than its axes has no room for the trace
    // Leaves out the last column and row, where the right and bottom edges stand.
    painter.setClipRect(plot.adjusted(0, 0, -1, -1));
    QPen pen{QColor(Qt::red)};
    pen.setWidth(m_penWidth);
    // Cosmetic: a thin pen is drawn as lines, never stroked as a shape, which a trace of a
    // thousand joined points would make slow.
    pen.setCosmetic(true);
    painter.setPen(pen);
    auto pointOf = [&](std::size_t i) {
        return QPoint(scale.x(series.timeMs(i)), scale.y(series.value(i)));
    };
    // The readings just outside the span join the trace to the edges.
    const std::size_t first = shown.first > 0 ? shown.first - 1 : 0;
    // Still one past the end: readings 10 to 19 of 30 are shown as 10 and 20, and become 9 and 21
    // here.
    const std::size_t last = std::min(shown.last + 1, series.size());
    // Every reading while they are few, else each pixel column's extent.
    if (last - first <= 2 * std::size_t(plot.width())) {
        // In a plot 150 wide this holds up to 300 readings, neighbours included.
        QPolygon trace;
        for (std::size_t i = first; i < last; ++i)
            trace << pointOf(i);
        if (trace.size() == 1)
            trace << trace.front() - QPoint(m_stepSize / 2, 0); // a lone reading still shows
        painter.drawPolyline(trace);
        return;
    }
    TraceEnds ends;
    if (first < shown.first)
        ends.before = pointOf(first);
    if (last > shown.last)
        ends.after = pointOf(last - 1);
    // The range goes in without its neighbours, which reach the envelope only through the ends.
    const Envelope &envelope = envelopeFor(shown, scale, ends);
    painter.drawLines(envelope.joins.data(), int(envelope.joins.size()));
    // The joins need the pen, while the rows are filled without one so that no outline widens
    // them.
    painter.setPen(Qt::NoPen);
    painter.setBrush(pen.color());
    painter.drawRects(envelope.rows.data(), int(envelope.rows.size()));
    painter.setBrush(Qt::NoBrush);
}

// The cursor: a line through its reading, and the reading's time and value above the plot.
void PerformanceGraph::paintCursor(QPainter &painter, const HeldScale &scale)
{
    const std::optional<std::size_t> at = cursor();
    if (!at)
        return;
    const QRect &plot = scale.plot();
    const SeriesReading reading = m_series->at(*at);
    const int x = scale.x(m_series->timeMs(*at));
    const int y = scale.y(reading.value);
    painter.setClipRect(plot.adjusted(0, 0, -1, -1));
    painter.setPen(cursorColour());
    painter.drawLine(x, plot.top(), x, plot.bottom());
    painter.setBrush(cursorColour());
    painter.drawEllipse(QPoint(x, y), 2, 2);
    painter.setBrush(Qt::NoBrush);
    // The label stands above the plot, outside the clip.
    painter.setClipping(false);
    const QString label = reading.time.toString(QStringLiteral("HH:mm:ss.zzz")) +
                          QLatin1String("  ") + valueText(reading.value) + QLatin1Char(' ') +
                          reading.unit;
    const int w = QFontMetrics(painter.font()).horizontalAdvance(label);
    // Centred on the cursor but kept inside the plot: from 41 to 194 a label 100 wide at x 180
    // would start at 130 and is moved to 94. The inner maximum keeps the bounds in order when the
    // label is wider than the plot.
    const int left = std::clamp(x - w / 2, plot.left(), std::max(plot.left(), plot.right() - w));
    painter.drawText(QRect(left, 1, w, TopRoom), Qt::AlignCenter, label);
}
