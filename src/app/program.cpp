#include "program.h"

#include "application.h"
#include "dialogs.h"
#include "exception.h"
#include "mainwindow.h"
#include "programwindows.h"
#include "stopsignals.h"

int runProgram(int &argc, char **argv, const std::function<void(ProgramWindows &)> &built)
{
    try {
        Application app(argc, argv);
        // SIGTERM, SIGINT and SIGHUP end the program as closing the main window does.
        StopSignals stopSignals;
        QObject::connect(&stopSignals, &StopSignals::received, &app,
                         [] { QCoreApplication::exit(0); });
        try {
            ProgramWindows windows(ProgramWindows::Start::AfterFirstPaint);
            if (built)
                built(windows);
            windows.main().show();
            // A stop during start-up (inside a message box) has ended that box's loop only.
            if (!stopSignals.hasReceived())
                app.exec();
        } catch (const Exception &error) {
            showError(error);
        } catch (...) {
            showError(Exception(QString()));
        }
    } catch (...) {
        // Without an application object there is nothing to show the error with.
    }
    return 0;
}
