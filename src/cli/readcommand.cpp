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

#include <QScopeGuard>

#include <optional>

int readCommand(const Invocation &invocation, CliContext &context)
{
    std::optional<QByteArray> password = brokerPassword(invocation);
    return withSession(invocation, context, [&](Session &session) {
        std::optional<RunPublishing> publishing;
        if (invocation.broker)
            publishing.emplace(invocation, std::move(password), context, session.name(),
                               session.id(), [&session] { session.release(); });
        // The same name as the broker's messages carry: --meter, else the device's.
        const QString meter = meterName(invocation, session.id());
        bool headerDone = false;
        const auto answered = [&](const CheckedReply &reading, const QDateTime &now) {
            PublishedReading published = publishedReading(reading, now);
            published.port = session.name();
            published.meter = meter;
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
            // As log does: a port that cannot be had at the start ends the run, not a wait.
            session.open();
            session.close();
            KeepGoingRun run(invocation, context, session);
            if (publishing)
                publishing->followStatistics(&run.statistics());
            const auto unfollow = qScopeGuard([&publishing] {
                if (publishing)
                    publishing->followStatistics(nullptr);
            });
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
