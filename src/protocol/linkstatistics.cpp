/*
 * Keeps running totals of answered readings, failures and reconnects, and turns them into the
 * fields of one English line. The interval figures come from a sum, a count and a maximum, updated
 * at each answered reading, so no history is stored.
 */
#include "protocol/linkstatistics.h"

namespace {

QString counted(int n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

QString seconds(std::optional<double> ms)
{
    return ms ? QString::number(*ms / 1000.0, 'f', 3) + QStringLiteral(" s") : QStringLiteral("-");
}

} // namespace

void LinkStatistics::startRun()
{
    // Only the mark for the next interval goes; the counts, the sum and the worst interval carry
    // on across runs.
    m_previousAnswer.reset();
}

void LinkStatistics::addAnswered(qint64 monotonicMs)
{
    ++m_answered;
    // The first answer of a run only sets the mark. Answers at 1000, 2000 and 3250 ms give
    // intervals of 1000 and 1250, so a mean of 1125 and a worst of 1250. Failures between two
    // answers leave the mark alone, so their time is part of the interval.
    if (m_previousAnswer) {
        // A clock value below the previous one counts as a zero interval instead of lowering the
        // sum.
        const qint64 interval = std::max<qint64>(monotonicMs - *m_previousAnswer, 0);
        m_intervalSumMs += interval;
        ++m_intervals;
        m_worstIntervalMs = std::max(m_worstIntervalMs, interval);
    }
    m_previousAnswer = monotonicMs;
}

void LinkStatistics::addFailure(const LastFailure &failure)
{
    // The kind is the array index: a new enumerator needs a larger m_failures and a further term
    // in failures().
    ++m_failures[int(failure.kind)];
    m_lastFailure = failure;
}

void LinkStatistics::addReconnect()
{
    ++m_reconnects;
}

int LinkStatistics::failures() const
{
    return m_failures[0] + m_failures[1] + m_failures[2];
}

std::optional<double> LinkStatistics::meanIntervalMs() const
{
    if (m_intervals == 0)
        return std::nullopt;
    return double(m_intervalSumMs) / m_intervals;
}

std::optional<qint64> LinkStatistics::worstIntervalMs() const
{
    if (m_intervals == 0)
        return std::nullopt;
    return m_worstIntervalMs;
}

QStringList LinkStatistics::summaryFields() const
{
    const std::optional<qint64> worst = worstIntervalMs();
    return {
        counted(m_answered, "reading", "readings"),
        counted(count(Failure::TimedOut), "time-out", "time-outs"),
        counted(count(Failure::Malformed), "malformed reply", "malformed replies"),
        counted(count(Failure::PortFailed), "port failure", "port failures"),
        counted(m_reconnects, "reconnect", "reconnects"),
        QStringLiteral("mean interval ") + seconds(meanIntervalMs()),
        QStringLiteral("worst interval ") +
            seconds(worst ? std::optional<double>(double(*worst)) : std::nullopt),
    };
}

QString LinkStatistics::summaryLine(const QStringList &fields)
{
    return fields.join(QStringLiteral(", "));
}

LinkStatistics::LastFailure portFailure(const PortError &error)
{
    LinkStatistics::LastFailure failure{LinkStatistics::Failure::PortFailed, error.message()};
    failure.portError = error;
    return failure;
}
