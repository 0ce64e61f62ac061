#include "app/application.h"

#include "platform/exception.h"
#include "widgets/dialogs.h"
#include "widgets/programstyle.h"
#include "widgets/windowlayout.h"

#include <QStyleFactory>

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
{
    // No application display name is set: Qt would append it to every window title.
    // The main window alone decides when the program ends (see MainWindow::closeEvent).
    setQuitOnLastWindowClosed(false);
    // The style Qt chose (or -style or QT_STYLE_OVERRIDE asked for), as the program's own.
    setStyle(new ProgramStyle(QStyleFactory::create(style()->name())));
    // The program's one text face, in its boxes too, as on the system the layouts were drawn on.
    // Qt lays out every new line edit's text once in the application font before it takes its
    // own: with any other face here, that face would be loaded for nothing at start.
    setFont(sansFont(11));
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const Exception &error) {
        showError(error);
    } catch (...) {
        showError(Exception(QString()));
    }
    return false;
}
