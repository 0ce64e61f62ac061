/*
 * Turns the program's own readings and link statistics into the records that are published, field
 * by field and without keeping any state between calls.
 */
#include "publish/publishedreading.h"

#include "platform/cp1251.h"

PublishedReading publishedReading(const Reading &reading)
{
    PublishedReading published;
    published.number = reading.record;
    // Without a number the value stays untouched rather than becoming 0, which would pass for a
    // measurement.
    if (reading.number)
        published.value = static_cast<double>(*reading.number);
    published.unit = unitWord(reading.texts.unit);
    // The unit is joined to the display while both are still CP1251 bytes; only the whole is
    // decoded.
    published.text = fromCp1251(
        displayWithUnit({reading.texts.display, reading.texts.value, reading.texts.unit}));
    published.time = reading.time;
    // There is no default, so a compiler that checks enum switches can point out an alarm state
    // missing here.
    switch (reading.alarm) {
    case Reading::Alarm::Off:
        published.alarm = AlarmState::Off;
        break;
    case Reading::Alarm::Within:
        published.alarm = AlarmState::Within;
        break;
    case Reading::Alarm::Upper:
        published.alarm = AlarmState::Upper;
        break;
    case Reading::Alarm::Lower:
        published.alarm = AlarmState::Lower;
        break;
    }
    return published;
}

PublishedStatistics publishedStatistics(const LinkStatistics &link,
                                        const QString &meter,
                                        qint64 notPublished,
                                        const QDateTime &start)
{
    PublishedStatistics published;
    published.meter = meter;
    published.answered = link.answered();
    published.timeOuts = link.count(LinkStatistics::Failure::TimedOut);
    published.malformed = link.count(LinkStatistics::Failure::Malformed);
    published.portFailures = link.count(LinkStatistics::Failure::PortFailed);
    published.reconnects = link.reconnects();
    published.notPublished = notPublished;
    published.meanIntervalMs = link.meanIntervalMs();
    // Without a worst interval the field is likewise left as it was.
    if (const std::optional<qint64> worst = link.worstIntervalMs())
        published.worstIntervalMs = double(*worst);
    published.start = start;
    return published;
}
