#include "widgets/systembeep.h"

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

} // namespace

Beeper &systemBeeper()
{
    static SystemBeeper beeper;
    return beeper;
}
