#include "publish/jsontext.h"

#include "platform/clock.h"

#include <charconv>
#include <cstdlib>

namespace {

// The most bytes one UTF-16 unit becomes: "\u001f", or a lone surrogate's "\udc80".
constexpr qsizetype kMostBytesPerUnit = 6;
// "2024-03-05T09:05:07.250+01:00"
constexpr qsizetype kIsoTimeBytes = 29;

char hexDigit(unsigned value)
{
    return char(value < 10 ? '0' + value : 'a' + value - 10);
}

char *writeEscape(char *out, char16_t u)
{
    *out++ = '\\';
    *out++ = 'u';
    *out++ = hexDigit((u >> 12) & 0xf);
    *out++ = hexDigit((u >> 8) & 0xf);
    *out++ = hexDigit((u >> 4) & 0xf);
    *out++ = hexDigit(u & 0xf);
    return out;
}

// A character below 0x80 that JSON escapes: the quote, the backslash, a control character.
char *writeEscapedAscii(char *out, char16_t u)
{
    char letter = 0;
    switch (u) {
    case u'"':
        letter = '"';
        break;
    case u'\\':
        letter = '\\';
        break;
    case u'\b':
        letter = 'b';
        break;
    case u'\f':
        letter = 'f';
        break;
    case u'\n':
        letter = 'n';
        break;
    case u'\r':
        letter = 'r';
        break;
    case u'\t':
        letter = 't';
        break;
    default:
        return writeEscape(out, u);
    }
    *out++ = '\\';
    *out++ = letter;
    return out;
}

// The UTF-8 of a character from U+0080 on; a lone surrogate escaped.
char *writeNonAscii(char *out, char16_t u, const char16_t *&next, const char16_t *end)
{
    if (u < 0x800) {
        *out++ = char(0xc0 | (u >> 6));
    } else if (!QChar::isSurrogate(u)) {
        *out++ = char(0xe0 | (u >> 12));
        *out++ = char(0x80 | ((u >> 6) & 0x3f));
    } else if (QChar::isHighSurrogate(u) && next != end && QChar::isLowSurrogate(*next)) {
        const char32_t code = QChar::surrogateToUcs4(u, *next++);
        *out++ = char(0xf0 | (code >> 18));
        *out++ = char(0x80 | ((code >> 12) & 0x3f));
        *out++ = char(0x80 | ((code >> 6) & 0x3f));
        *out++ = char(0x80 | (code & 0x3f));
        return out;
    } else {
        return writeEscape(out, u);
    }
    *out++ = char(0x80 | (u & 0x3f));
    return out;
}

// The last `Count` digits of `value`, with leading zeros.
template<int Count>
char *writeDigits(char *out, int value)
{
    for (int i = Count - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
    return out + Count;
}

// Room for at most `most` more bytes at the end of a buffer, written through a pointer (a byte
// appended at a time costs more than the byte's own work); the buffer keeps what was written.
class Room
{
public:
    Room(QByteArray &json, qsizetype most)
        : m_json(json)
    {
        const qsizetype start = json.size();
        json.resize(start + most);
        at = json.data() + start;
    }
    ~Room() { m_json.resize(at - m_json.constData()); }
    Room(const Room &) = delete;
    Room &operator=(const Room &) = delete;

    char *at;

private:
    QByteArray &m_json;
};

} // namespace

void appendJsonString(QByteArray &json, QStringView text)
{
    Room room(json, kMostBytesPerUnit * text.size() + 2);
    char *out = room.at;
    *out++ = '"';
    const char16_t *next = text.utf16();
    const char16_t *const end = next + text.size();
    while (next != end) {
        const char16_t u = *next++;
        if (u >= 0x20 && u < 0x80 && u != u'"' && u != u'\\')
            *out++ = char(u);
        else if (u < 0x80)
            out = writeEscapedAscii(out, u);
        else
            out = writeNonAscii(out, u, next, end);
    }
    *out++ = '"';
    room.at = out;
}

void appendJsonInteger(QByteArray &json, qint64 number)
{
    char digits[24];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, number);
    json.append(digits, written.ptr - digits);
}

void appendIsoTime(QByteArray &json, const QDateTime &time)
{
    const QDate date = time.date();
    // What Qt would write otherwise (no text, or a year of other than four digits) is its own.
    if (!time.isValid() || date.year() < 0 || date.year() > 9999) {
        json += isoTimeWithOffset(time).toUtf8();
        return;
    }
    const QTime clock = time.time();
    const int offset = time.offsetFromUtc();
    Room room(json, kIsoTimeBytes);
    char *out = writeDigits<4>(room.at, date.year());
    *out++ = '-';
    out = writeDigits<2>(out, date.month());
    *out++ = '-';
    out = writeDigits<2>(out, date.day());
    *out++ = 'T';
    out = writeDigits<2>(out, clock.hour());
    *out++ = ':';
    out = writeDigits<2>(out, clock.minute());
    *out++ = ':';
    out = writeDigits<2>(out, clock.second());
    *out++ = '.';
    out = writeDigits<3>(out, clock.msec());
    if (offset == 0) {
        *out++ = 'Z';
    } else {
        // Whole minutes, as Qt writes an offset: the seconds of a historical zone's are dropped.
        *out++ = offset > 0 ? '+' : '-';
        out = writeDigits<2>(out, std::abs(offset) / 3600);
        *out++ = ':';
        out = writeDigits<2>(out, std::abs(offset) / 60 % 60);
    }
    room.at = out;
}
