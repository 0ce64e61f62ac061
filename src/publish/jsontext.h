#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QStringView>

// The parts of a JSON message of fixed keys, appended to a buffer the caller keeps: the same bytes
// QJsonDocument writes, at a small part of its cost, since a reading's message is built for every
// reading on the thread that takes them.

// Appends `text` as a JSON string, quotes included, in UTF-8: the quote, the backslash and the
// control characters escaped as QJsonDocument escapes them ("\"", "\\", "\n", "\u001b"), and a
// lone surrogate, which UTF-8 cannot carry, as "\udc80".
void appendJsonString(QByteArray &json, QStringView text);

// Appends a whole number in decimal.
void appendJsonInteger(QByteArray &json, qint64 number);

// Appends the time as isoTimeWithOffset() writes it ("2024-03-05T09:05:07.250+01:00",
// "...Z" at an offset of zero), without its quotes.
void appendIsoTime(QByteArray &json, const QDateTime &time);
