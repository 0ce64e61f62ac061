#include "publish/jsontext.h"

#include "platform/clock.h"

#include <charconv>
#include <cstdlib>

namespace {

char hexDigit(unsigned value)
{
    return char(value < 10 ? '0' + value : 'a' + value - 10);
}

void appendEscape(QByteArray &json, char16_t u)
{
    char escape[6] = {'\\',
                      'u',
                      hexDigit((u >> 12) & 0xf),
                      hexDigit((u >> 8) & 0xf),
                      hexDigit((u >> 4) & 0xf),
                      hexDigit(u & 0xf)};
    json.append(escape, sizeof escape);
}

void appendAscii(QByteArray &json, char16_t u)
{
    switch (u) {
    case u'"':
        json.append("\\\"", 2);
        return;
    case u'\\':
        json.append("\\\\", 2);
        return;
    case u'\b':
        json.append("\\b", 2);
        return;
    case u'\f':
        json.append("\\f", 2);
        return;
    case u'\n':
        json.append("\\n", 2);
        return;
    case u'\r':
        json.append("\\r", 2);
        return;
    case u'\t':
        json.append("\\t", 2);
        return;
    default:
        break;
    }
    if (u < 0x20)
        appendEscape(json, u);
    else
        json.append(char(u));
}

// The last `Count` digits of `value`, with leading zeros.
template<int Count>
void appendDigits(QByteArray &json, int value)
{
    char digits[Count];
    for (int i = Count - 1; i >= 0; --i) {
        digits[i] = char('0' + value % 10);
        value /= 10;
    }
    json.append(digits, Count);
}

} // namespace

void appendJsonString(QByteArray &json, QStringView text)
{
    json.reserve(json.size() + text.size() + 2);
    json.append('"');
    const char16_t *c = text.utf16();
    const char16_t *const end = c + text.size();
    while (c != end) {
        const char16_t u = *c++;
        if (u < 0x80) {
            if (u >= 0x20 && u != u'"' && u != u'\\')
                json.append(char(u));
            else
                appendAscii(json, u);
        } else if (u < 0x800) {
            const char bytes[2] = {char(0xc0 | (u >> 6)), char(0x80 | (u & 0x3f))};
            json.append(bytes, 2);
        } else if (!QChar::isSurrogate(u)) {
            const char bytes[3] = {char(0xe0 | (u >> 12)), char(0x80 | ((u >> 6) & 0x3f)),
                                   char(0x80 | (u & 0x3f))};
            json.append(bytes, 3);
        } else if (QChar::isHighSurrogate(u) && c != end && QChar::isLowSurrogate(*c)) {
            const char32_t code = QChar::surrogateToUcs4(u, *c++);
            const char bytes[4] = {char(0xf0 | (code >> 18)), char(0x80 | ((code >> 12) & 0x3f)),
                                   char(0x80 | ((code >> 6) & 0x3f)), char(0x80 | (code & 0x3f))};
            json.append(bytes, 4);
        } else {
            appendEscape(json, u);
        }
    }
    json.append('"');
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
    const QTime clock = time.time();
    // What Qt would write otherwise (no text, or a year of other than four digits) is its own.
    if (!time.isValid() || date.year() < 0 || date.year() > 9999) {
        json += isoTimeWithOffset(time).toUtf8();
        return;
    }
    json.reserve(json.size() + 29);
    appendDigits<4>(json, date.year());
    json.append('-');
    appendDigits<2>(json, date.month());
    json.append('-');
    appendDigits<2>(json, date.day());
    json.append('T');
    appendDigits<2>(json, clock.hour());
    json.append(':');
    appendDigits<2>(json, clock.minute());
    json.append(':');
    appendDigits<2>(json, clock.second());
    json.append('.');
    appendDigits<3>(json, clock.msec());
    const int offset = time.offsetFromUtc();
    if (offset == 0) {
        json.append('Z');
        return;
    }
    // Whole minutes, as Qt writes an offset: the seconds of a historical zone's are dropped.
    json.append(offset > 0 ? '+' : '-');
    appendDigits<2>(json, std::abs(offset) / 3600);
    json.append(':');
    appendDigits<2>(json, std::abs(offset) / 60 % 60);
}
