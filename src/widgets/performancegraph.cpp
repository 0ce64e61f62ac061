#include "widgets/performancegraph.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QResizeEvent>

#include <algorithm>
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

} // namespace

PerformanceGraph::PerformanceGraph(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PerformanceGraph::addPoint(const QColor &colour, int value)
{
    m_building.push_back({colour, value});
}

void PerformanceGraph::endStep()
{
    m_steps.push_back(std::move(m_building));
    m_building.clear();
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
    while (m_steps.size() > kept)
        m_steps.pop_front();
}

void PerformanceGraph::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    trim();
}

void PerformanceGraph::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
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
    const QRect frame = rect();
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(frame.topLeft(), frame.topRight());
    painter.drawLine(frame.topLeft(), frame.bottomLeft());
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(frame.bottomLeft(), frame.bottomRight());
    painter.drawLine(frame.topRight(), frame.bottomRight());
}
