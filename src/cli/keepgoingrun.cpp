#include "cli/keepgoingrun.h"

#include "cli/runend.h"

#include <algorithm>

KeepGoingRun::KeepGoingRun(const Invocation &invocation, CliContext &context, Session &session)
    : m_invocation(invocation)
    , m_context(context)
    , m_link(session.port, m_statistics, [&context] { return context.pacer.elapsedMs(); })
{
    m_context.pacer.statisticsWanted = [this] {
        report(m_statistics.summaryFields());
    };
    m_statistics.startRun();
}

KeepGoingRun::~KeepGoingRun()
{
    m_context.pacer.statisticsWanted = nullptr;
    if (!m_ended)
        report(m_statistics.summaryFields());
}

int KeepGoingRun::end(std::optional<RunPublishing> &publishing)
{
    m_context.pacer.statisticsWanted = nullptr;
    QStringList fields = m_statistics.summaryFields();
    qint64 notPublished = 0;
    if (publishing) {
        notPublished = publishing->finish(RunPublishing::CountLine::Omitted);
        fields.append(QStringLiteral("%1 not published").arg(notPublished));
    }
    report(fields);
    m_ended = true;
    return exitCodeOfRun(notPublished, m_context.pacer);
}

bool KeepGoingRun::timeIsUp() const
{
    return m_invocation.durationMs && m_context.pacer.elapsedMs() >= *m_invocation.durationMs;
}

qint64 KeepGoingRun::pauseOf(qint64 ms) const
{
    if (!m_invocation.durationMs)
        return ms;
    return std::min(ms,
                    std::max<qint64>(0, *m_invocation.durationMs - m_context.pacer.elapsedMs()));
}

void KeepGoingRun::report(const QStringList &fields)
{
    if (beforeReport)
        beforeReport();
    // A meter named on the command line names its line, for a journal several runs share.
    const QString meter =
        m_invocation.meter.isEmpty() ? QString() : m_invocation.meter + QStringLiteral(": ");
    m_context.err.write(QStringLiteral("pmeter-cli: %1%2\n")
                            .arg(meter, LinkStatistics::summaryLine(fields))
                            .toUtf8());
}
