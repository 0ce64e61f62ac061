/*
 * Gives out the current clock and beeper, which start as the system's own and can be replaced.
 * Passing null brings the system one back. Only the pointer is kept, so a replacement must outlive
 * its use here.
 */
#include "beep.h"
#include "clock.h"

#include <QApplication>

namespace {

class SystemClock final : public Clock
{
public:
    QDateTime localNow() const override { return QDateTime::currentDateTime(); }
};

class SystemBeeper final : public Beeper
{
public:
    void beep() override { QApplication::beep(); }
};

SystemClock g_systemClock;
Clock *g_clock = &g_systemClock;
SystemBeeper g_systemBeeper;
Beeper *g_beeper = &g_systemBeeper;

} // namespace

Clock &localClock()
{
    return *g_clock;
}

void setLocalClock(Clock *replacement)
{
    g_clock = replacement ? replacement : &g_systemClock;
}

Beeper &beeper()
{
    return *g_beeper;
}

void setBeeper(Beeper *replacement)
{
    g_beeper = replacement ? replacement : &g_systemBeeper;
}
