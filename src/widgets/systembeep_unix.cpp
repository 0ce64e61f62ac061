/*
 * Beeps through Qt, with one beeper made on first use.
 */
#include "widgets/systembeep.h"

#include <QApplication>

namespace {

class SystemBeeper final : public Beeper
{
public:
    void beep() override { QApplication::beep(); }
};

} // namespace

Beeper &systemBeeper()
{
    static SystemBeeper beeper;
    return beeper;
}
