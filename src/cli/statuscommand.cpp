/*
 * Asks the instrument for its settings and prints them as one JSON line or as four lines of text.
 * The reply's first four bytes are frequency index, averaging, units and offset; each is checked
 * against its range before anything is printed, so a bad reply gives an error and no partial
 * output.
 */
#include "cli/exitcode.h"
#include "cli/output.h"
#include "cli/session.h"
#include "cli/subcommands.h"
#include "platform/numconv.h"
#include "protocol/commands.h"
#include "protocol/reading.h"

#include <QJsonObject>

#include <optional>

namespace {

QString decimal(long double value)
{
    // Six significant digits without trailing zeros: 2.4 stays "2.4" and 10.0 becomes "10".
    // QString::number writes a point whatever the locale, hence the replacement.
    QString text = QString::number(static_cast<double>(value), 'g', 6);
    return text.replace(QLatin1Char('.'), decimalSeparator());
}

} // namespace

int statusCommand(const Invocation &invocation, CliContext &context)
{
    return withSession(invocation, context, [&](Session &session) {
        session.open();
        const int count = session.link.statusExchange();
        // The port is closed before the reply is judged, so the errors raised below do not leave
        // the exchange open.
        session.close();
        const auto &buffer = session.link.commandBuffer;
        const QByteArray reply(reinterpret_cast<const char *>(buffer.data()), count);
        if (count == 0)
            throw CliError(ExitCode::InstrumentSilent,
                           QStringLiteral("no reply from the instrument on %1: is it switched on?")
                               .arg(session.where()));
        // One to three bytes are a damaged reply, while none at all was reported above as a silent
        // instrument.
        if (count < 4)
            malformed(reply, QStringLiteral("%1 bytes where 4 belong").arg(count));

        const std::optional<int> tenths = frequencyTenthsOfGHz(buffer[0]);
        const int averaging = averagingIndex(buffer[1]);
        const int units = buffer[2];
        const int offset = buffer[3];
        // *tenths is read further down, which relies on malformed() not returning.
        if (!tenths)
            malformed(reply,
                      QStringLiteral("frequency index %1 is beyond the list").arg(buffer[0]));
        if (averaging >= SettingRange::AveragingCount)
            malformed(reply,
                      QStringLiteral("averaging count %1 is beyond the list").arg(buffer[1]));
        if (units >= SettingRange::UnitsCount)
            malformed(reply, QStringLiteral("units index %1 is beyond the list").arg(units));
        if (offset >= SettingRange::OffsetCount)
            malformed(reply, QStringLiteral("offset %1 is beyond the list").arg(offset));

        // The index is a power of two: index 3 means 8 readings averaged.
        const int averagingCount = 1 << averaging;
        if (invocation.json) {
            // JSON gets a plain number, 24 tenths as 2.4, whereas the text output below goes
            // through decimal() and its separator.
            const QJsonObject object{
                {QStringLiteral("frequency_ghz"), *tenths / 10.0},
                {QStringLiteral("averaging"), averagingCount},
                {QStringLiteral("units"), unitsSettingWord(units)},
                {QStringLiteral("offset_db"), offset},
            };
            print(context.out, jsonLine(object));
        } else {
            print(context.out, QStringLiteral("frequency: %1 GHz\naveraging: %2\nunits: %3\n"
                                              "offset: %4 dB\n")
                                   .arg(decimal(*tenths / 10.0L))
                                   .arg(averagingCount)
                                   .arg(unitsSettingWord(units))
                                   .arg(offset));
        }
        return 0;
    });
}
