#pragma once

#include <QDateTime>

// Local time, behind a seam so that tests can fix the date and time.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime localNow() const = 0;
};

Clock &localClock();
void setLocalClock(Clock *replacement); // nullptr restores the system clock
