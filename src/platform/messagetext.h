#pragma once

#include <QByteArrayView>
#include <QString>

// Pieces of the program's messages.

// The system's text for an errno value: "No such file or directory".
QString systemError(int errorNumber);

// A text as a message quotes it: 'COM97'.
QString quoted(const QString &text);

// A message line at most about 200 characters long: a longer one (a quoted reply, a path someone
// typed) keeps its beginning and its end, which tells the reason, with "…" between.
QString shortened(const QString &line);

// Bytes as hex pairs with blanks between: "00 2c 74".
QString hex(QByteArrayView bytes);
