#pragma once

#include <functional>

class ProgramWindows;

// The whole program: the application object, both windows, the main window shown, the event loop
// until the main window closes. `shown` runs right after the main window is shown, before the
// event loop starts (the start-up benchmark watches for the first paint there). Returns 0.
int runProgram(int &argc, char **argv, const std::function<void(ProgramWindows &)> &shown = {});
