#include "app/program.h"

#include "app/application.h"
#include "app/programwindows.h"
#include "platform/exception.h"
#include "platform/stopsignals.h"
#include "ui/mainwindow.h"
#include "widgets/dialogs.h"

int runProgram(int &argc, char **argv, const std::function<void(ProgramWindows &)> &built)
{
    try {
        Application app(argc, argv);
        // SIGTERM, SIGINT and SIGHUP end the program as closing the main window does.
        StopSignals stopSignals;
        ignoreFileSizeSignal();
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
