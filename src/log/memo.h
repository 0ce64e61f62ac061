#pragma once

#include <QPlainTextEdit>

// The log window's text area. The operator may type into it; nothing reads it back. Built on
// QPlainTextEdit, whose cost per added line stays flat over a million lines.
class Memo : public QPlainTextEdit
{
    Q_OBJECT

public:
    // The memo keeps this many lines at most (a record takes two): about 120 MB. A week-long run
    // at a short interval would otherwise fill the memory; every record is in the log file.
    static constexpr int kMaximumLines = 200000;

    explicit Memo(QWidget *parent = nullptr, int maximumLines = kMaximumLines);

    // Adds `line` as the memo's next line and ends it once more, so a record that carries its
    // own CR LF is followed by an empty line. Line breaks inside `line` start new lines. The
    // caret moves to the end and is scrolled into view.
    void addLine(const QString &line);
};
