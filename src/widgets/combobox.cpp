#include "widgets/combobox.h"

#include <QCompleter>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>

namespace {

// Lent to each new list's line edit for the moment it is handed over, then taken back.
QCompleter *placeholderCompleter()
{
    static QPointer<QCompleter> placeholder;
    if (!placeholder)
        placeholder = new QCompleter(QCoreApplication::instance());
    return placeholder;
}

} // namespace

ComboBox::ComboBox(QWidget *parent)
    : QComboBox(parent)
{
    // Editable, by handing the list its line edit as setEditable(true) does, without the two
    // things that would build at once and go unused: the popup, which Qt builds in its editable
    // form when the list first opens, and Qt's default completer, which a line edit that already
    // has one does not get (completion is ours: Qt's would move the index on its own terms). They
    // are most of what a list costs, and start-up builds seven.
    auto *edit = new QLineEdit(this);
    edit->setPalette(palette());
    edit->setCompleter(placeholderCompleter());
    setLineEdit(edit);
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
    setFocusPolicy(Qt::StrongFocus);
    lineEdit()->installEventFilter(this);
    connect(lineEdit(), &QLineEdit::textEdited, this, &ComboBox::onTextEdited);
    connect(this, qOverload<int>(&QComboBox::activated), this, &ComboBox::changedByOperator);
}

int ComboBox::indexForText(const QString &text) const
{
    for (int i = 0; i < count(); ++i) {
        if (itemText(i).startsWith(text, Qt::CaseInsensitive))
            return i;
    }
    return -1;
}

void ComboBox::selectIndex(int index)
{
    const QSignalBlocker blocker(this);
    if (index < 0 || index >= count()) {
        setCurrentIndex(-1);
        setEditText(QString());
    } else {
        setCurrentIndex(index);
        setEditText(itemText(index));
    }
    // A text set from code shows from its start, like a list the operator has not touched.
    lineEdit()->setCursorPosition(0);
}

void ComboBox::clearItems()
{
    const QSignalBlocker blocker(this);
    const QString text = currentText();
    clear();
    setEditText(text);
    lineEdit()->setCursorPosition(0);
}

void ComboBox::setIndexKeepingText(int index)
{
    const QSignalBlocker blocker(this);
    QLineEdit *edit = lineEdit();
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    const int selectionStart = edit->selectionStart();
    const auto selectionLength = static_cast<int>(edit->selectedText().size());
    setCurrentIndex(index);
    if (edit->text() != text)
        edit->setText(text);
    if (selectionStart >= 0)
        edit->setSelection(selectionStart, selectionLength);
    else
        edit->setCursorPosition(cursor);
}

void ComboBox::onTextEdited(const QString &text)
{
    QLineEdit *edit = lineEdit();
    // Complete only while the operator types at the end, not while deleting or pasting.
    const bool growing = m_typing && edit->cursorPosition() == text.size();
    m_typing = false;
    int index = text.isEmpty() ? -1 : indexForText(text);
    if (growing && index >= 0) {
        const QString item = itemText(index);
        if (item.size() > text.size()) {
            const QSignalBlocker blocker(edit);
            edit->setText(text + item.mid(text.size()));
            // A line edit holds no text longer than an int counts.
            edit->setSelection(static_cast<int>(text.size()),
                               static_cast<int>(item.size() - text.size()));
        }
    }
    if (index >= 0 && !itemText(index).startsWith(edit->text(), Qt::CaseInsensitive))
        index = -1;
    setIndexKeepingText(index);
    emit changedByOperator();
}

bool ComboBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lineEdit() && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Return or Enter alone changes nothing (Qt would activate the matching item, twice).
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            return true;
        m_typing = !key->text().isEmpty() && key->text().front().isPrint();
    }
    return QComboBox::eventFilter(watched, event);
}

void ComboBox::wheelEvent(QWheelEvent *event)
{
    // A wheel passing over a list must not change an instrument setting.
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}
