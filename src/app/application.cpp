#include "application.h"

#include "dialogs.h"
#include "exception.h"

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
{
    // No application display name is set: Qt would append it to every window title.
    // The main window alone decides when the program ends (see MainWindow::closeEvent).
    setQuitOnLastWindowClosed(false);
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const Exception &error) {
        ShowException(error);
    } catch (...) {
        ShowException(Exception(QString()));
    }
    return false;
}
