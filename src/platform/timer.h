#pragma once

#include <QObject>
#include <QTimer>

// A repeating timer with the semantics the program relies on: an interval in whole
// milliseconds, switched on and off, switching on (or changing the interval while on) starts a
// full interval anew, and an interval of 0 never ticks.
class Timer : public QObject
{
    Q_OBJECT

public:
    explicit Timer(QObject *parent = nullptr);

    bool isActive() const { return m_active; }
    void setActive(bool active);
    int interval() const { return m_interval; }
    void setInterval(int milliseconds);

    // For tests: one tick now, as if the interval had run out, when the timer is on.
    void fire();

signals:
    void ticked();

private:
    void update();

    QTimer m_timer;
    bool m_active = false;
    int m_interval = 1000;
};
