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
