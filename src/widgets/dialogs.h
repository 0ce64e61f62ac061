#pragma once

#include <QString>

#include <optional>

class Exception;
class QDialog;

// Every box and dialog the program shows goes through this interface, so tests can record
// them instead of showing them.
class Dialogs
{
public:
    enum class Kind {
        ErrorBox,     // the protocol's boxes: error icon, OK, no owner, the windows stay usable
        ErrorDisplay, // the application's error display: stop icon, OK, application-modal
        PlainMessage, // the plain message dialog: no icon, OK, application-modal
    };

    virtual ~Dialogs() = default;

    // Returns when the operator has closed the box. Real boxes run a nested event loop, so
    // timer ticks and device changes can be handled meanwhile.
    virtual void show(Kind kind, const QString &text, const QString &caption) = 0;

    // The save-file dialog: no initial folder or name, no overwrite question, no default
    // suffix. Empty when cancelled.
    virtual std::optional<QString> saveFileName(const QString &filter) = 0;

    // A dialog of the program's own (its settings), application-modal. True when the operator
    // accepted it; a sink that shows no dialogs has them cancelled.
    virtual bool runDialog(QDialog &dialog);
};

// The dialogs in force: the real ones unless a test installed others.
Dialogs &dialogs();
void setDialogs(Dialogs *replacement); // nullptr restores the real dialogs

// The application's title: the caption of the error display and of the plain message dialog.
QString applicationTitle();

// The error display's text: a period is appended when the last character's Windows-1251 code
// is above that of ".".
QString exceptionDisplayText(const QString &message);

// The error display for an error that left a handler.
void showError(const Exception &error);
// The plain message dialog.
void showMessage(const QString &text);
// A protocol message box: error icon, one OK button, no owner.
void showErrorBox(const QString &text, const QString &caption);
