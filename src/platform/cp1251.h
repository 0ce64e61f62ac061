#pragma once

#include <QByteArray>
#include <QString>

// Windows-1251: the code page of the instrument's texts and of the log file.
// Characters outside the code page become "?"; the one unassigned byte (0x98) reads as U+FFFD.
QByteArray toCp1251(const QString &text);
QString fromCp1251(const QByteArray &bytes);
// The instrument's text with each control byte as "?": a TAB, CR or LF would split a record's
// fields or lines, and an ESC would steer the terminal that shows it.
QByteArray withControlBytesMarked(QByteArray bytes);
