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
    // QApplication deletes the style it is given, at the end or when another replaces it. The
    // analyser takes Qt for a system library that keeps no pointer, and reports a leak where the
    // next statement begins.
    // NOLINTBEGIN(clang-analyzer-cplusplus.NewDeleteLeaks)
    // The style Qt chose (or -style or QT_STYLE_OVERRIDE asked for), as the program's own.
    setStyle(new ProgramStyle(QStyleFactory::create(style()->name())));
    // The program's one text face, in its boxes too, as on the system the layouts were drawn on.
    // Qt lays out every new line edit's text once in the application font before it takes its
    // own: with any other face here, that face would be loaded for nothing at start.
    setFont(sansFont(11));
    // NOLINTEND(clang-analyzer-cplusplus.NewDeleteLeaks)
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
