#include "app/commandline.h"
#include "app/program.h"

#include <cstdio>

int main(int argc, char **argv)
{
    // Answered before the application object exists: without a display, Qt would abort.
    if (const std::optional<QString> answer = commandLineAnswer(argc, argv)) {
        std::fputs(answer->toLocal8Bit().constData(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    return runProgram(argc, argv);
}
