#pragma once

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <vector>

// The scrolling trend graph. Points are added to the step being built with addPoint(); endStep()
// ends it: the trace moves on by one step, each point is joined by a line to the point of
// the same colour in the step before, a point of value 0 is not drawn, and the vertical range
// becomes the smallest multiple of gradient() that is not below the largest value held.
// It keeps only the steps that fit its width, so its memory stays bounded on a long run.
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

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void trim();

    std::deque<std::vector<Point>> m_steps;
    std::vector<Point> m_building;
    // Steps ended since creation; keeps the vertical grid lines moving with the trace.
    std::uint64_t m_stepCount = 0;
    int m_gradient = 100;
    int m_stepSize = 4;
    int m_penWidth = 1;
};
