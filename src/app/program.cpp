#include "program.h"

#include "application.h"
#include "dialogs.h"
#include "exception.h"
#include "mainwindow.h"
#include "programwindows.h"

int runProgram(int &argc, char **argv, const std::function<void(ProgramWindows &)> &built)
{
    try {
        Application app(argc, argv);
        try {
            ProgramWindows windows(ProgramWindows::Start::AfterFirstPaint);
            if (built)
                built(windows);
            windows.main().show();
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
