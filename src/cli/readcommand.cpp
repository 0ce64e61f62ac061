#include "cli/exitcode.h"
#include "cli/keepgoingrun.h"
#include "cli/output.h"
#include "cli/publishing.h"
#include "cli/runend.h"
#include "cli/session.h"
#include "cli/subcommands.h"
#include "cli/takereading.h"
#include "log/logrules.h"
#include "platform/clock.h"

#include <QFileInfo>

#include <optional>

namespace {

// The meter's name in the line protocol and the CSV: the device's part of the client id (a by-id
// link's name, else the device below /dev), links followed as there.
QString meterName(const Session &session)
{
    const QString device = session.id();
    return clientIdDeviceName(device, QFileInfo(device).canonicalFilePath());
}

} // namespace

int readCommand(const Invocation &invocation, CliContext &context)
{
    std::optional<QByteArray> password = brokerPassword(invocation);
    return withSession(invocation, context, [&](Session &session) {
        std::optional<RunPublishing> publishing;
        if (invocation.broker)
            publishing.emplace(invocation, std::move(password), context, session.name(),
                               session.id(), [&session] { session.release(); });
        const QString meter = meterName(session);
        bool headerDone = false;
        const auto answered = [&](const CheckedReply &reading, const QDateTime &now) {
            PublishedReading published = publishedReading(reading, now);
            published.port = session.name();
            if (!invocation.format) {
                print(context.out,
                      reading.value + QLatin1Char(' ') + reading.unit + QLatin1Char('\n'));
            } else {
                if (!headerDone)
                    print(context.out, QString::fromUtf8(formatHeader(*invocation.format)));
                headerDone = true;
                print(context.out,
                      QString::fromUtf8(formattedReading(*invocation.format, published, meter)));
            }
            if (publishing)
                publishing->publish(published);
        };
        if (invocation.keepGoing) {
            KeepGoingRun run(invocation, context, session);
            run.run(
                [&](const CheckedReply &reading) { answered(reading, localClock().localNow()); });
            return run.end(publishing);
        }
        for (int taken = 0;;) {
            const Reading reading = takeReading(session);
            const QDateTime now = localClock().localNow();
            if (!reading.checked.isSound())
                malformed(reading.reply, reading.checked.problem);
            answered(reading.checked, now);
            if (++taken == invocation.count || !context.pacer.wait(invocation.intervalMs))
                break;
        }
        return endOfRun(publishing, context.pacer);
    });
}
