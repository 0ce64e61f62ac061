#include "clock.h"

namespace {

class SystemClock final : public Clock
{
public:
    QDateTime localNow() const override { return QDateTime::currentDateTime(); }
};

SystemClock g_systemClock;
Clock *g_clock = &g_systemClock;

} // namespace

Clock &localClock()
{
    return *g_clock;
}

void setLocalClock(Clock *replacement)
{
    g_clock = replacement ? replacement : &g_systemClock;
}
