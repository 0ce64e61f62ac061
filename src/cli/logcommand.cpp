#include "cli/keepgoingrun.h"
#include "cli/logtarget.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/publishing.h"
#include "cli/rotation.h"
#include "cli/runend.h"
#include "cli/session.h"
#include "cli/subcommands.h"
#include "cli/takereading.h"
#include "log/logrules.h"
#include "platform/clock.h"
#include "platform/exception.h"
#include "protocol/reading.h"

#include <QScopeGuard>
#include <algorithm>

#include <optional>

namespace {

AlarmState alarmOf(const RecordSettings &settings, const RecordLine &record)
{
    if (!settings.fields.minMax)
        return AlarmState::Off;
    if (record.crossed.isEmpty())
        return AlarmState::Within;
    return record.crossed.first() == Bound::Upper ? AlarmState::Upper : AlarmState::Lower;
}

} // namespace

int logCommand(const Invocation &invocation, CliContext &context)
{
    const QDateTime start = localClock().localNow();
    std::optional<QByteArray> password = brokerPassword(invocation);
    return withSession(invocation, context, [&](Session &session) {
        // The port first: a port that cannot be had leaves an existing file untouched.
        session.open();
        LogTarget log(context.out, context.pacer);
        log.open(invocation, start);
        if (!invocation.outputPattern.isEmpty())
            context.err.write(QStringLiteral("pmeter-cli: log file %1\n").arg(log.name()).toUtf8());

        std::optional<QByteArray> identification;
        if (invocation.identification)
            identification = session.link.readIdentification();
        session.close();
        const QByteArray header = headerBlock(identification, invocation.record.fields);
        log.write(header);
        std::optional<RotationClock> rotation;
        if (invocation.rotation) {
            rotation.emplace(*invocation.rotation);
            rotation->begun(start);
        }
        // A record that is due in a new file begins it: the file before it stays whole.
        const auto rotateBefore = [&](const QDateTime &now) {
            if (!rotation || !rotation->due(now, log.written()))
                return;
            log.rotate(invocation, now);
            const QString clear = context.errIsTerminal ? QStringLiteral("\r\x1b[K") : QString();
            context.err.write(
                (clear + QStringLiteral("pmeter-cli: log file %1\n").arg(log.name())).toUtf8());
            log.write(header);
            rotation->begun(now);
        };

        std::optional<RunPublishing> publishing;
        if (invocation.broker)
            publishing.emplace(invocation, std::move(password), context, session.name(),
                               session.id(), [&session] { session.release(); });

        Pacer &pacer = context.pacer;
        qint32 recordCount = 0;
        int records = 0;
        const auto write = [&](const CheckedReply &reading, const QByteArray &reply,
                               Progress &progress) {
            const QDateTime now = localClock().localNow();
            if (invocation.record.fields.numbering)
                recordCount = nextRecordNumber(recordCount);
            RecordLine record;
            try {
                record =
                    recordLine(invocation.record, reading.value, reading.unit, recordCount, now);
            } catch (const ConversionError &error) {
                malformed(reply, error.message());
            }
            rotateBefore(now);
            log.write(recordBytes(record));
            // The file is the record: a reading is published once it is there.
            if (publishing) {
                PublishedReading published = publishedReading(reading, now);
                if (invocation.record.fields.numbering)
                    published.number = recordCount;
                published.alarm = alarmOf(invocation.record, record);
                if (identification)
                    published.instrument = recordFieldText(*identification);
                publishing->publish(published);
            }
            progress.show(++records, pacer.elapsedMs(), reading.value, reading.unit);
        };

        Progress progress(context);
        if (invocation.keepGoing) {
            KeepGoingRun run(invocation, context, session, identification);
            if (publishing)
                publishing->followStatistics(&run.statistics());
            const auto unfollow = qScopeGuard([&publishing] {
                if (publishing)
                    publishing->followStatistics(nullptr);
            });
            run.beforeReport = [&progress] {
                progress.end();
            };
            // Only sound readings come here: their values are numbers.
            run.run([&](const CheckedReply &reading) { write(reading, QByteArray(), progress); });
            log.close();
            return run.end(publishing);
        }
        const auto timeIsUp = [&]() {
            return invocation.durationMs && pacer.elapsedMs() >= *invocation.durationMs;
        };
        while (!timeIsUp()) {
            const Reading reading = takeReading(session);
            // The window converts the value of a unit it knows for its trend graph.
            if (reading.checked.unitKind)
                requireNumber(reading);
            write(reading.checked, reading.reply, progress);

            if (records == invocation.count)
                break;
            qint64 pause = invocation.intervalMs;
            if (invocation.durationMs)
                pause = std::min(pause,
                                 std::max<qint64>(0, *invocation.durationMs - pacer.elapsedMs()));
            if (!pacer.wait(pause))
                break;
        }
        log.close();
        progress.end();
        return endOfRun(publishing, pacer);
    });
}
