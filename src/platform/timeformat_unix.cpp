#include "platform/timeformat.h"

#include <QByteArray>

#include <ctime>
#include <vector>

QString formatTime(const QString &pattern, const QDateTime &start)
{
    const QByteArray zone = start.timeZoneAbbreviation().toUtf8();
    std::tm fields = calendarFields(start);
    fields.tm_gmtoff = start.offsetFromUtc();
    fields.tm_zone = zone.constData();

    const QByteArray format = pattern.toUtf8();
    // strftime gives 0 both for an empty result and for a buffer too small: grow it a few times.
    for (std::size_t size = 256; size <= 65536; size *= 4) {
        std::vector<char> buffer(size);
        const std::size_t length = std::strftime(buffer.data(), size, format.constData(), &fields);
        if (length > 0)
            return QString::fromUtf8(buffer.data(), qsizetype(length));
    }
    return QString();
}
