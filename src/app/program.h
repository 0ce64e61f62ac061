#pragma once

#include <functional>

class ProgramWindows;

// The whole program: the application object, both windows, the main window shown with its
// creation handler after its first paint (see ProgramWindows), the event loop until the main
// window closes. `built` runs once the windows are built, before the main window is shown (the
// start-up benchmark watches for the first paint from there). Returns 0.
int runProgram(int &argc, char **argv, const std::function<void(ProgramWindows &)> &built = {});
