#pragma once

#include <QDateTime>
#include <QString>

#include <ctime>

// `pattern` with the strftime fields of `time` filled in (its own zone for %z and %Z); a field
// that strftime does not know stays as it is written. Empty when the result would be longer than
// 64 KiB or empty.
QString formatTime(const QString &pattern, const QDateTime &time);

// The calendar fields of `time` as strftime takes them; the zone's fields that only some C
// libraries have are left for the system's part to fill.
std::tm calendarFields(const QDateTime &time);
