#include "application.h"
#include "dialogs.h"
#include "exception.h"
#include "mainwindow.h"
#include "programwindows.h"

#include <memory>

int main(int argc, char **argv)
{
    try {
        Application app(argc, argv);
        try {
            ProgramWindows windows;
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
