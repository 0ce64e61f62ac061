#pragma once

#include <QApplication>

// The application object. Its notify() is the one place where Qt hands control to the program,
// so it is the one guard: an Exception that leaves a handler is shown by the error display,
// anything else as an error box with an empty text, and event dispatching goes on. Handlers
// are not guarded one by one: an error raised inside a nested handler must end the outer one
// too.
class Application : public QApplication
{
    Q_OBJECT

public:
    Application(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};
