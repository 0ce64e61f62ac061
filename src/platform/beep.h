#pragma once

// The information beep of the alarms; returns at once.
class Beeper
{
public:
    virtual ~Beeper() = default;
    virtual void beep() = 0;
};

Beeper &beeper();
void setBeeper(Beeper *replacement); // nullptr restores the real beep
