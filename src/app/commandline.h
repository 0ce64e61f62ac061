#pragma once

#include <QString>

#include <optional>

// What the program prints for --help, -h or --version (the first of them on its command line),
// or nothing when the window is to start. It reads argv as it stands: the application object
// needs a display, and these answers must not.
std::optional<QString> commandLineAnswer(int argc, char **argv);
