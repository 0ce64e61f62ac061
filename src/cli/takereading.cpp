#include "cli/takereading.h"

#include "cli/exitcode.h"
#include "cli/output.h"
#include "platform/clock.h"
#include "platform/cp1251.h"
#include "platform/messagetext.h"
#include "platform/numconv.h"
#include "protocol/commands.h"

TakenReading takeReading(Session &session)
{
    session.open();
    ReplyBuffer buffer{};
    const int count = readingExchange(session.port, buffer);
    session.close();
    if (count == 0)
        throw CliError(ExitCode::InstrumentSilent,
                       QStringLiteral("no reply from the instrument on %1: is it switched on?")
                           .arg(session.where()));
    TakenReading taken{QByteArray(reinterpret_cast<const char *>(buffer.data()), count),
                       checkReply(buffer, count),
                       {}};
    taken.reading = readingOf(taken.checked, localClock().localNow());
    return taken;
}

void requireNumber(const TakenReading &taken)
{
    const QString &value = taken.reading.value;
    if (!taken.reading.number)
        malformed(taken.reply, QStringLiteral("the value %1 is no number").arg(quoted(value)));
}

PublishedReading publishedReading(const Reading &reading)
{
    PublishedReading published;
    published.number = reading.record;
    if (reading.number)
        published.value = static_cast<double>(*reading.number);
    published.unit = unitWord(reading.texts.unit);
    published.text =
        fromCp1251(displayWithUnit(reading.texts.display, reading.texts.value, reading.texts.unit));
    published.time = reading.time;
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
