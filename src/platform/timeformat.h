#pragma once

#include <QDateTime>
#include <QString>

// `pattern` with the strftime fields of `time` filled in (its own zone for %z and %Z); a field
// that strftime does not know stays as it is written. Empty when the result would be longer than
// 64 KiB or empty.
QString formatTime(const QString &pattern, const QDateTime &time);
