#pragma once

// The information beep of the alarms; returns at once.
class Beeper
{
public:
    virtual ~Beeper() = default;
    virtual void beep() = 0;
};

// The beep in force. The system beep behind it needs the widget library (pmeter_widgets), which
// defines these two; widget-free programs sound no alarms.
Beeper &beeper();
void setBeeper(Beeper *replacement); // nullptr restores the real beep
