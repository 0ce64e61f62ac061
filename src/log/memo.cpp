#include "memo.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

Memo::Memo(QWidget *parent, int maximumLines)
    : QPlainTextEdit(parent)
{
    QTextOption option = document()->defaultTextOption();
    option.setAlignment(Qt::AlignHCenter);
    document()->setDefaultTextOption(option);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // One empty line, and the line the caret stands on after it.
    setPlainText(QStringLiteral("\n"));
    // Records arrive for days; an undo history of every one would hold them all twice.
    setUndoRedoEnabled(false);
    setMaximumBlockCount(maximumLines);
}

void Memo::addLine(const QString &line)
{
    QString text = line;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // The new line goes after the last line that holds text; an empty last line is taken over.
    if (cursor.block().length() > 1)
        text.prepend(QLatin1Char('\n'));
    else
        text.append(QLatin1Char('\n'));
    cursor.insertText(text);
    setTextCursor(cursor);
}
