#pragma once

#include <QApplication>

// The application object. Every handler of the program catches its own errors (see
// handlerguard.h); notify() is the last net for one that slips through: an Exception is shown by
// the error display, anything else as an error box with an empty text, and event dispatching
// goes on.
class Application : public QApplication
{
    Q_OBJECT

public:
    Application(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};
