#include "platform/beep.h"

#include <QApplication>

namespace {

class SystemBeeper final : public Beeper
{
public:
    void beep() override { QApplication::beep(); }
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
