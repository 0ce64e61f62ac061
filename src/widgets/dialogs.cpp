/*
 * The helpers at the end add a kind and caption to a text and pass it to the Dialogs object that
 * g_dialogs points at. The default object builds a Qt box or file dialog for each call and blocks
 * in a nested event loop until it closes, so other handlers can run before the caller continues.
 * setDialogs() redirects later calls only; one already waiting is unaffected.
 */
#include "widgets/dialogs.h"

#include "platform/cp1251.h"
#include "platform/exception.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QScreen>

namespace {

class QtDialogs final : public Dialogs
{
public:
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the order every sink implements
    void show(Kind kind, const QString &text, const QString &caption) override
    {
        QMessageBox box;
        box.setWindowTitle(caption);
        // Texts come from the instrument and the file system too: never markup.
        box.setTextFormat(Qt::PlainText);
        box.setText(text);
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        switch (kind) {
        case Kind::ErrorBox:
            // No owner and not modal: the windows stay usable while the handler waits here.
            box.setIcon(QMessageBox::Critical);
            box.setWindowModality(Qt::NonModal);
            waitFor(box);
            return;
        case Kind::ErrorDisplay:
            box.setIcon(QMessageBox::Critical);
            break;
        case Kind::PlainMessage:
            box.setIcon(QMessageBox::NoIcon);
            // Limits the text to half the usable screen width, 960 px of 1920; without a screen
            // there is no limit.
            if (const QScreen *screen = QGuiApplication::primaryScreen()) {
                box.setStyleSheet(QStringLiteral("QLabel{max-width:%1px;}")
                                      .arg(screen->availableGeometry().width() / 2));
            }
            break;
        }
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
    }

    std::optional<QString> saveFileName(const QString &filter) override
    {
        QFileDialog dialog;
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilter(filter);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        dialog.setWindowModality(Qt::ApplicationModal);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().constFirst();
    }

    bool runDialog(QDialog &dialog) override
    {
        dialog.setWindowModality(Qt::ApplicationModal);
        return dialog.exec() == QDialog::Accepted;
    }

private:
    // exec() would make the box modal even with NonModal set, so it is shown plainly and a local
    // loop waits. The connection precedes show() so that no close is missed.
    static void waitFor(QMessageBox &box)
    {
        QEventLoop loop;
        QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
        box.show();
        box.raise();
        loop.exec();
    }
};

QtDialogs g_realDialogs;
Dialogs *g_dialogs = &g_realDialogs;

} // namespace

bool Dialogs::runDialog(QDialog &)
{
    return false;
}

Dialogs &dialogs()
{
    return *g_dialogs;
}

void setDialogs(Dialogs *replacement)
{
    // The replacement is not owned: it must stay alive until another call puts something else in
    // its place.
    g_dialogs = replacement ? replacement : &g_realDialogs;
}

QString applicationTitle()
{
    return QStringLiteral("Измеритель мощности СВЧ");
}

QString exceptionDisplayText(const QString &message)
{
    if (message.isEmpty())
        return message;
    // "Disk full" ends in 0x6C, above 0x2E, and gains a period; "Done!" ends in 0x21 and stays as
    // it is. The cast matters where char is signed: Cyrillic letters from 0xC0 up would be
    // negative and compare below the period.
    const QByteArray bytes = toCp1251(message.right(1));
    if (!bytes.isEmpty() && static_cast<unsigned char>(bytes.back()) > '.')
        return message + QLatin1Char('.');
    return message;
}

void showError(const Exception &error)
{
    dialogs().show(Dialogs::Kind::ErrorDisplay, exceptionDisplayText(error.message()),
                   applicationTitle());
}

void showMessage(const QString &text)
{
    dialogs().show(Dialogs::Kind::PlainMessage, text, applicationTitle());
}

void showErrorBox(const QString &text, const QString &caption)
{
    dialogs().show(Dialogs::Kind::ErrorBox, text, caption);
}
