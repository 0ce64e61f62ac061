/*
 * Breaks a Qt date and time down into the C calendar structure that strftime takes.
 */
#include "platform/timeformat.h"

std::tm calendarFields(const QDateTime &time)
{
    const QDate date = time.date();
    const QTime clock = time.time();
    std::tm fields{};
    fields.tm_year = date.year() - 1900;
    fields.tm_mon = date.month() - 1;
    fields.tm_mday = date.day();
    fields.tm_hour = clock.hour();
    fields.tm_min = clock.minute();
    fields.tm_sec = clock.second();
    // Qt counts Monday as 1 and Sunday as 7, tm_wday counts from Sunday as 0: 7 % 7 gives 0.
    fields.tm_wday = date.dayOfWeek() % 7;
    fields.tm_yday = date.dayOfYear() - 1;
    fields.tm_isdst = time.isDaylightTime() ? 1 : 0;
    return fields;
}
