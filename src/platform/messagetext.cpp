/*
 * Small independent helpers that turn an error number, a text or raw bytes into text for a
 * message.
 */
#include "platform/messagetext.h"

#include <QByteArray>

#include <cstring>

QString systemError(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

QString quoted(const QString &text)
{
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

QString shortened(const QString &line)
{
    constexpr qsizetype kHead = 150;
    constexpr qsizetype kTail = 49;
    // 150 + 1 + 49 makes 200: a line of 200 passes unchanged, while one of 201 gives up two
    // characters for the ellipsis.
    if (line.size() <= kHead + kTail + 1)
        return line;
    // A cut between the halves of a surrogate pair would leave half a character.
    qsizetype head = kHead;
    if (line.at(head - 1).isHighSurrogate())
        --head;
    qsizetype tail = kTail;
    if (line.at(line.size() - tail).isLowSurrogate())
        --tail;
    return line.left(head) + QChar(0x2026) + line.right(tail);
}

QString hex(QByteArrayView bytes)
{
    return QString::fromLatin1(QByteArray::fromRawData(bytes.data(), bytes.size()).toHex(' '));
}
