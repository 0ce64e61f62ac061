/*
 * Formats a pattern by walking through it and replacing one % pair at a time, so that the runtime
 * never sees the whole pattern. A pair is tried in turn as a composite, which goes back through
 * formatTime(), as a field worked out from Qt's date, as a zone field, and last as one the runtime
 * formats from calendarFields(). A pair that none of them takes is copied unchanged.
 */
#include "platform/timeformat.h"

#include <QByteArray>

#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

namespace {

// The fields the C runtime formats itself; any other is written as it stands, as glibc does,
// since the runtime's strftime gives up on the whole pattern for one it does not know.
constexpr char kKnownFields[] = "aAbBcdHIjmMpSUwWxXyY";

// The sign is taken off before the division, so that hours and minutes both come out positive:
// -12600 seconds are 210 minutes and give -0330.
QString zoneOffset(const QDateTime &time)
{
    const int offset = time.offsetFromUtc();
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return QStringLiteral("%1%2%3")
        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// C99's fields that the runtime lacks, as glibc writes them.
const char *compositeOf(char conversion)
{
    switch (conversion) {
    case 'F':
        return "%Y-%m-%d";
    case 'T':
        return "%H:%M:%S";
    case 'D':
        return "%m/%d/%y";
    case 'R':
        return "%H:%M";
    case 'r':
        return "%I:%M:%S %p";
    case 'h':
        return "%b";
    default:
        return nullptr;
    }
}

std::optional<QString> c99Field(char conversion, const QDateTime &time)
{
    const QDate date = time.date();
    // The ISO year can differ from the calendar year around New Year: 1 January 2021 lies in week
    // 53 of 2020, so %G gives 2020 and %V gives 53.
    int isoYear = 0;
    const int week = date.weekNumber(&isoYear);
    switch (conversion) {
    case 'e':
        return QStringLiteral("%1").arg(date.day(), 2);
    case 'u':
        return QString::number(date.dayOfWeek());
    case 'C':
        return QStringLiteral("%1").arg(date.year() / 100, 2, 10, QLatin1Char('0'));
    case 'G':
        return QString::number(isoYear);
    case 'g':
        return QStringLiteral("%1").arg(isoYear % 100, 2, 10, QLatin1Char('0'));
    case 'V':
        return QStringLiteral("%1").arg(week, 2, 10, QLatin1Char('0'));
    case 's':
        return QString::number(time.toSecsSinceEpoch());
    case 'n':
        return QStringLiteral("\n");
    case 't':
        return QStringLiteral("\t");
    default:
        return std::nullopt;
    }
}

QString field(char conversion, const std::tm &fields)
{
    const char format[3] = {'%', conversion, 0};
    char buffer[256];
    const std::size_t length = std::strftime(buffer, sizeof buffer, format, &fields);
    return QString::fromLocal8Bit(buffer, qsizetype(length));
}

} // namespace

QString formatTime(const QString &pattern, const QDateTime &start)
{
    const std::tm fields = calendarFields(start);

    QString result;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        // A % that ends the pattern has no letter after it and is copied like plain text.
        if (c != QLatin1Char('%') || i + 1 == pattern.size()) {
            result += c;
            continue;
        }
        const QChar next = pattern.at(++i);
        // A character outside ASCII becomes 0, which no case matches. The test for 0 before
        // strchr() is needed, since strchr() would find the list's own terminating zero and take
        // it for a known field.
        const char conversion = next.unicode() < 0x80 ? char(next.unicode()) : 0;
        if (conversion == '%')
            result += QLatin1Char('%');
        else if (const char *composite = compositeOf(conversion))
            result += formatTime(QLatin1String(composite), start);
        else if (const std::optional<QString> text = c99Field(conversion, start))
            result += *text;
        else if (conversion == 'z')
            result += zoneOffset(start);
        else if (conversion == 'Z')
            result += start.timeZoneAbbreviation();
        else if (conversion != 0 && std::strchr(kKnownFields, conversion))
            result += field(conversion, fields);
        else
            result += c + QString(next);
        if (result.size() > 65536)
            return QString();
    }
    return result;
}
