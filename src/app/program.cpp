#include "program.h"

#include "application.h"
#include "dialogs.h"
#include "exception.h"
#include "mainwindow.h"
#include "programwindows.h"

int runProgram(int &argc, char **argv, const std::function<void(ProgramWindows &)> &shown)
{
    try {
        Application app(argc, argv);
        try {
            ProgramWindows windows;
            windows.main().show();
            if (shown)
                shown(windows);
            app.exec();
        } catch (const Exception &error) {
            ShowException(error);
        } catch (...) {
            ShowException(Exception(QString()));
        }
    } catch (...) {
        // Without an application object there is nothing to show the error with.
    }
    return 0;
}
