/*
 * Performs one reading exchange and turns its checked reply into the form that is published. The
 * raw bytes travel with the checked texts so that requireNumber() can show them in its error.
 */
#include "cli/takereading.h"

#include "cli/exitcode.h"
#include "cli/output.h"
#include "platform/cp1251.h"
#include "platform/messagetext.h"
#include "platform/numconv.h"
#include "protocol/commands.h"

#include <optional>

namespace {

// The value of a record as a number, when it is one.
std::optional<double> numberIn(const QString &value)
{
    // decimalValue() yields a long double; the published value is narrowed to double, and text
    // that is no number stays empty.
    const std::optional<long double> number = decimalValue(value);
    return number ? std::optional<double>(static_cast<double>(*number)) : std::nullopt;
}

} // namespace

Reading takeReading(Session &session)
{
    session.open();
    ReplyBuffer buffer{};
    const int count = readingExchange(session.port, buffer);
    session.close();
    // Only an empty reply counts as silence; a shorter or longer one is left to checkReply().
    if (count == 0)
        throw CliError(ExitCode::InstrumentSilent,
                       QStringLiteral("no reply from the instrument on %1: is it switched on?")
                           .arg(session.where()));
    return {QByteArray(reinterpret_cast<const char *>(buffer.data()), count),
            checkReply(buffer, count)};
}

void requireNumber(const Reading &reading)
{
    const QString &value = reading.checked.value;
    if (!decimalValue(value))
        malformed(reading.reply, QStringLiteral("the value %1 is no number").arg(quoted(value)));
}

PublishedReading publishedReading(const CheckedReply &reading, const QDateTime &now)
{
    PublishedReading published;
    // The value may be absent while unit and display text are still filled in, so callers needing
    // a number use requireNumber() first.
    published.value = numberIn(reading.value);
    published.unit = unitWord(reading.texts.unit);
    published.text = fromCp1251(
        displayWithUnit({reading.texts.display, reading.texts.value, reading.texts.unit}));
    published.time = now;
    return published;
}
