#pragma once

#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>

// The log window's text area. The operator may type into it; nothing reads it back. Built on
// QPlainTextEdit, whose cost per added line stays flat over a million lines.
//
// Lines come in two ways: addLine() puts a line in at once; queueLine() holds it back and puts
// all held lines in with one insert, one caret move and one scroll at the next flush, which comes
// at most kFlushIntervalMs later (inserting, laying out and scrolling once per line would cost a
// fast run most of its time). Anything that shows or reads the text flushes first: addLine(),
// toPlainText(), showing, hiding or resizing the memo, and the operator's keys and clicks in it.
class Memo : public QPlainTextEdit
{
    Q_OBJECT

public:
    // The memo keeps this many lines at most (a record takes two): about 120 MB. A week-long run
    // at a short interval would otherwise fill the memory; every record is in the log file.
    static constexpr int kMaximumLines = 200000;
    static constexpr int kFlushIntervalMs = 100;
    // Held lines are flushed at once when this many wait (about 100 ms of inserting), which only a
    // flood of records far faster than any instrument reaches.
    static constexpr int kMaximumHeldLines = 20000;

    explicit Memo(QWidget *parent = nullptr, int maximumLines = kMaximumLines);

    // Adds `line` as the memo's next line, after any held ones, and ends it once more, so a
    // record that carries its own CR LF is followed by an empty line. Line breaks inside `line`
    // start new lines. The caret moves to the end and is scrolled into view.
    void addLine(const QString &line);
    // The same as addLine(), at the next flush.
    void queueLine(const QString &line);
    // Puts the held lines in now.
    void flush();
    int heldLines() const { return int(m_held.size()); }
    // For tests: how long a held line may wait.
    void setFlushInterval(int milliseconds) { m_flushTimer.setInterval(milliseconds); }
    bool isFlushScheduled() const { return m_flushTimer.isActive(); }

    // The text with the held lines in it. (Hides QPlainTextEdit's, which would miss them.)
    QString toPlainText();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void dropOldestLines(int comingLines);

    QStringList m_held; // line breaks already in the memo's form
    QTimer m_flushTimer;
};
