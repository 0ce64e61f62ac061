/*
 * Compares each word of argv with the few that ask for text instead of a window, and returns that
 * text for the caller to print.
 */
#include "app/commandline.h"

#include <cstring>

#ifndef PMETER_VERSION
// Stands in when the build defines no version: the answer is then "pmeter unknown".
#define PMETER_VERSION "unknown"
#endif

namespace {

const char kHelp[] = R"(Usage: pmeter [-h | --help] [--version] [Qt options]

The desktop control program of the 0.1-18 GHz microwave power meter on a USB-to-serial (FTDI)
converter. It opens the main window; everything else happens there.

  -h, --help    this help
  --version     the program's version

Qt's own options, such as -platform NAME or -style NAME, work as in every Qt program.
pmeter-cli does the same work from scripts; pmeter-sim plays the instrument on a
pseudo-terminal. Manual pages: pmeter(1), pmeter-cli(1), pmeter-sim(1).
)";

} // namespace

std::optional<QString> commandLineAnswer(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        // Whole words only, so Qt's "-style" passes by, but a "-h" standing as another option's
        // value still counts.
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0)
            return QString::fromUtf8(kHelp);
        if (std::strcmp(argument, "--version") == 0)
            return QStringLiteral("pmeter %1\n").arg(QLatin1String(PMETER_VERSION));
    }
    return std::nullopt;
}
