/*
 * Hands out the replacement beeper while one is set, otherwise the system's.
 */
#include "widgets/systembeep.h"

namespace {

Beeper *g_beeper = nullptr; // the system's beep

} // namespace

Beeper &beeper()
{
    return g_beeper ? *g_beeper : systemBeeper();
}

void setBeeper(Beeper *replacement)
{
    g_beeper = replacement;
}
