#pragma once

#include <QObject>
#include <QTimer>

// A repeating timer with the semantics the program relies on: an interval in whole
// milliseconds, Enabled on and off, switching on (or changing the interval while on) starts a
// full interval anew, and an interval of 0 never ticks.
class Timer : public QObject
{
    Q_OBJECT

public:
    explicit Timer(QObject *parent = nullptr);

    bool Enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    int Interval() const { return m_interval; }
    void setInterval(int milliseconds);

    // For tests: one tick now, as if the interval had run out, when the timer is on.
    void fire();

signals:
    void ticked();

private:
    void update();

    QTimer m_timer;
    bool m_enabled = false;
    int m_interval = 1000;
};
