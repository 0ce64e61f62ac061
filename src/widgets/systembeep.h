#pragma once

#include "platform/beep.h"

// The system's own beep (systembeep_unix.cpp, systembeep_win.cpp), which beeper() gives unless a
// test has put another in its place.
Beeper &systemBeeper();
