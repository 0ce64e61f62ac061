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

Reading::Alarm alarmOf(const RecordSettings &settings, const RecordLine &record)
{
    if (!settings.fields.minMax)
        return Reading::Alarm::Off;
    if (record.crossed.isEmpty())
        return Reading::Alarm::Within;
    return record.crossed.first() == Bound::Upper ? Reading::Alarm::Upper : Reading::Alarm::Lower;
}

// One run of log: the file (or standard output) with its header, begun anew where the rotation
// says, a record for each reading, published once it is there, and the progress line.
class LogRun
{
public:
    LogRun(const Invocation &invocation,
           CliContext &context,
           Session &session,
           const QDateTime &start,
           std::optional<QByteArray> password)
        : m_invocation(invocation)
        , m_context(context)
        , m_session(session)
        , m_log(context.out, context.pacer)
        , m_progress(context)
    {
        openLog(start);
        if (invocation.broker)
            m_publishing.emplace(invocation, std::move(password), context, session.name(),
                                 session.id(), [&session] { session.release(); });
    }

    int runKeepingOn()
    {
        KeepGoingRun run(m_invocation, m_context, m_session, m_identification);
        if (m_publishing)
            m_publishing->followStatistics(&run.statistics());
        const auto unfollow = qScopeGuard([this] {
            if (m_publishing)
                m_publishing->followStatistics(nullptr);
        });
        run.beforeReport = [this] {
            m_progress.end();
        };
        // Only sound readings come here: their values are numbers.
        run.run([this](const CheckedReply &reply) {
            Reading reading = readingOf(reply, localClock().localNow());
            record(reading, QByteArray());
        });
        m_log.close();
        return run.end(m_publishing);
    }

    int runAtIntervals()
    {
        Pacer &pacer = m_context.pacer;
        while (!timeIsUp()) {
            TakenReading taken = takeReading(m_session);
            // The window converts the value of a unit it knows for its trend graph.
            if (taken.reading.unitKind)
                requireNumber(taken);
            record(taken.reading, taken.reply);
            if (m_records == m_invocation.count || !pacer.wait(pause()))
                break;
        }
        m_log.close();
        m_progress.end();
        return endOfRun(m_publishing, pacer);
    }

private:
    // The port first: a port that cannot be had leaves an existing file untouched.
    void openLog(const QDateTime &start)
    {
        m_session.open();
        m_log.open(m_invocation, start);
        if (!m_invocation.outputPattern.isEmpty())
            m_context.err.write(
                QStringLiteral("pmeter-cli: log file %1\n").arg(m_log.name()).toUtf8());
        if (m_invocation.identification)
            m_identification = m_session.link.readIdentification();
        m_session.close();
        m_header = headerBlock(m_identification, m_invocation.record.fields);
        m_log.write(m_header);
        if (m_invocation.rotation) {
            m_rotation.emplace(*m_invocation.rotation);
            m_rotation->begun(start);
        }
    }

    // A record that is due in a new file begins it: the file before it stays whole.
    void rotateBefore(const QDateTime &now)
    {
        if (!m_rotation || !m_rotation->due(now, m_log.written()))
            return;
        m_log.rotate(m_invocation, now);
        const QString clear = m_context.errIsTerminal ? QStringLiteral("\r\x1b[K") : QString();
        m_context.err.write(
            (clear + QStringLiteral("pmeter-cli: log file %1\n").arg(m_log.name())).toUtf8());
        m_log.write(m_header);
        m_rotation->begun(now);
    }

    // The record of `reading`, whose number and alarm it fills in; `reply` is quoted when its
    // value is no number.
    void record(Reading &reading, const QByteArray &reply)
    {
        const RecordSettings &settings = m_invocation.record;
        if (settings.fields.numbering) {
            m_recordCount = nextRecordNumber(m_recordCount);
            reading.record = m_recordCount;
        }
        RecordLine line;
        try {
            line = recordLine(settings, reading.value, reading.unit, m_recordCount, reading.time);
        } catch (const ConversionError &error) {
            malformed(reply, error.message());
        }
        reading.alarm = alarmOf(settings, line);
        rotateBefore(reading.time);
        m_log.write(recordBytes(line));
        // The file is the record: a reading is published once it is there.
        publish(reading);
        m_progress.show(++m_records, m_context.pacer.elapsedMs(), reading.value, reading.unit);
    }

    void publish(const Reading &reading)
    {
        if (!m_publishing)
            return;
        PublishedReading published = publishedReading(reading);
        if (m_identification)
            published.instrument = recordFieldText(*m_identification);
        m_publishing->publish(published);
    }

    bool timeIsUp() const
    {
        return m_invocation.durationMs && m_context.pacer.elapsedMs() >= *m_invocation.durationMs;
    }

    // The interval, cut at the end of the duration.
    qint64 pause() const
    {
        if (!m_invocation.durationMs)
            return m_invocation.intervalMs;
        return std::min<qint64>(
            m_invocation.intervalMs,
            std::max<qint64>(0, *m_invocation.durationMs - m_context.pacer.elapsedMs()));
    }

    const Invocation &m_invocation;
    CliContext &m_context;
    Session &m_session;
    LogTarget m_log;
    std::optional<QByteArray> m_identification;
    QByteArray m_header;
    std::optional<RotationClock> m_rotation;
    std::optional<RunPublishing> m_publishing;
    Progress m_progress;
    qint32 m_recordCount = 0;
    int m_records = 0;
};

} // namespace

int logCommand(const Invocation &invocation, CliContext &context)
{
    const QDateTime start = localClock().localNow();
    std::optional<QByteArray> password = brokerPassword(invocation);
    return withSession(invocation, context, [&](Session &session) {
        LogRun run(invocation, context, session, start, std::move(password));
        return invocation.keepGoing ? run.runKeepingOn() : run.runAtIntervals();
    });
}
