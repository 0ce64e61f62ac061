#include "log/memo.h"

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

    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(kFlushIntervalMs);
    connect(&m_flushTimer, &QTimer::timeout, this, &Memo::flush);
}

void Memo::addLine(const QString &line)
{
    queueLine(line);
    flush();
}

void Memo::queueLine(const QString &line)
{
    QString text = line;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    m_held.append(text);
    if (m_held.size() >= kMaximumHeldLines)
        flush();
    else if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void Memo::flush()
{
    m_flushTimer.stop();
    if (m_held.isEmpty())
        return;
    // Each line goes after the last line that holds text; an empty last line is taken over. The
    // held lines are joined as one insert of them one by one would leave them.
    bool lastLineEmpty = document()->lastBlock().length() <= 1;
    qsizetype size = 0;
    for (const QString &line : std::as_const(m_held))
        size += line.size() + 1;
    QString text;
    text.reserve(size);
    for (const QString &line : std::as_const(m_held)) {
        if (lastLineEmpty) {
            text += line;
            text += QLatin1Char('\n');
        } else {
            text += QLatin1Char('\n');
            text += line;
            lastLineEmpty = line.isEmpty() || line.endsWith(QLatin1Char('\n'));
        }
    }
    m_held.clear();
    dropOldestLines(int(text.count(QLatin1Char('\n'))));
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    setTextCursor(cursor);
}

void Memo::dropOldestLines(int comingLines)
{
    // The document would drop the oldest lines itself after the insert, but it walks the cursor
    // over them line by line and lays each one out on the way. Taking them out by position
    // first leaves the same lines and costs next to nothing. A batch longer than the whole limit
    // is left to the document.
    QTextDocument *doc = document();
    const int limit = doc->maximumBlockCount();
    const int excess = doc->blockCount() + comingLines - limit;
    if (limit <= 0 || excess <= 0 || excess >= doc->blockCount())
        return;
    QTextCursor oldest(doc);
    oldest.setPosition(doc->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
    oldest.removeSelectedText();
}

QString Memo::toPlainText()
{
    flush();
    return QPlainTextEdit::toPlainText();
}

void Memo::showEvent(QShowEvent *event)
{
    flush();
    QPlainTextEdit::showEvent(event);
}

void Memo::hideEvent(QHideEvent *event)
{
    flush();
    QPlainTextEdit::hideEvent(event);
}

void Memo::resizeEvent(QResizeEvent *event)
{
    flush();
    QPlainTextEdit::resizeEvent(event);
}

// The operator's edits land where they would have without the wait: after every line taken.
void Memo::keyPressEvent(QKeyEvent *event)
{
    flush();
    QPlainTextEdit::keyPressEvent(event);
}

void Memo::inputMethodEvent(QInputMethodEvent *event)
{
    flush();
    QPlainTextEdit::inputMethodEvent(event);
}

void Memo::mousePressEvent(QMouseEvent *event)
{
    flush();
    QPlainTextEdit::mousePressEvent(event);
}

void Memo::mouseDoubleClickEvent(QMouseEvent *event)
{
    flush();
    QPlainTextEdit::mouseDoubleClickEvent(event);
}

void Memo::contextMenuEvent(QContextMenuEvent *event)
{
    flush();
    QPlainTextEdit::contextMenuEvent(event);
}

void Memo::dropEvent(QDropEvent *event)
{
    flush();
    QPlainTextEdit::dropEvent(event);
}
