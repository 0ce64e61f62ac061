#include "platform/beep.h"

#include <windows.h>

namespace {

class SystemBeeper final : public Beeper
{
public:
    // The information sound; the speaker's beep where no sound can be played.
    void beep() override
    {
        if (!::MessageBeep(MB_ICONASTERISK))
            ::Beep(750, 300);
    }
};

SystemBeeper g_systemBeeper;
Beeper *g_beeper = &g_systemBeeper;

} // namespace

Beeper &beeper()
{
    return *g_beeper;
}

void setBeeper(Beeper *replacement)
{
    g_beeper = replacement ? replacement : &g_systemBeeper;
}
