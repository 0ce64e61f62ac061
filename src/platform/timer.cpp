/*
 * Drives a QTimer that runs only while switched on with an interval above 0; a setter given the
 * value already held leaves the running interval undisturbed.
 */
#include "platform/timer.h"

Timer::Timer(QObject *parent)
    : QObject(parent)
{
    // Qt's default coarse type may miss the interval by up to 5 %.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Timer::ticked);
}

void Timer::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    update();
}

void Timer::setInterval(int milliseconds)
{
    if (milliseconds == m_interval)
        return;
    m_interval = milliseconds;
    update();
}

void Timer::fire()
{
    if (m_active && m_interval > 0)
        emit ticked();
}

void Timer::update()
{
    m_timer.stop();
    if (m_active && m_interval > 0)
        m_timer.start(m_interval);
}
