/*
 * Keeps a measuring run alive over lost ports and failed readings, and accounts for it at the end.
 * The constructor notes the converter's serial number, gives the link otherMeter() as its check of
 * a returned port, and hooks the shared pacer so that statistics can be printed on request. The
 * loop in run() calls lookForThePort() while the link waits. end() prints the final line, and the
 * destructor does so when end() was not completed.
 */
#include "cli/keepgoingrun.h"

#include "cli/runend.h"
#include "discovery/converters.h"
#include "discovery/devicesource.h"
#include "platform/comport.h"
#include "platform/messagetext.h"
#include "protocol/link.h"
#include "protocol/reading.h"

#include <algorithm>

namespace {

DeviceSource &devicesOf(const CliContext &context)
{
    return context.devices ? *context.devices : deviceSource();
}

} // namespace

KeepGoingRun::KeepGoingRun(const Invocation &invocation,
                           CliContext &context,
                           Session &session,
                           std::optional<QByteArray> identification)
    : m_invocation(invocation)
    , m_context(context)
    , m_session(session)
    , m_identification(std::move(identification))
    , m_serialNumber(serialNumberOf(devicesOf(context), session.port.currentDevicePath()))
    , m_link(session.port, m_statistics, [&context] { return context.pacer.elapsedMs(); })
{
    m_link.checkMeter = [this] {
        return otherMeter();
    };
    // The pacer belongs to the context and may outlive this object, so end() and the destructor
    // both take the callback away again.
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
    // Set after the line is out: if finish() throws, the destructor still prints the summary,
    // without the publishing count.
    m_ended = true;
    return exitCodeOfRun(notPublished, m_context.pacer);
}

bool KeepGoingRun::lookForThePort()
{
    const bool back = m_link.look();
    const std::optional<QString> &other = m_link.otherMeter();
    if (other && !m_otherMeterTold) {
        if (beforeReport)
            beforeReport();
        m_context.err.write(
            QStringLiteral("pmeter-cli: %1; no record until the run's meter is back\n")
                .arg(shortened(*other))
                .toUtf8());
    }
    // Follows each look, so a wrong meter seen three looks running is told once, and a look that
    // finds none arms the message again.
    m_otherMeterTold = other.has_value();
    return back;
}

std::optional<QString> KeepGoingRun::otherMeter()
{
    ComPort &port = m_session.port;
    // Only a converter that had a serial number is asked for it again.
    if (!m_serialNumber.isEmpty()) {
        if (std::optional<QString> other =
                otherConverter(m_session.where(), m_serialNumber,
                               serialNumberOf(devicesOf(m_context), port.currentDevicePath())))
            return other;
    }
    if (m_identification) {
        // Reached when the serial numbers gave no objection. The port is closed before the answers
        // are compared, so either verdict leaves it closed.
        port.open();
        const QByteArray now = m_session.link.readIdentification();
        port.close();
        return otherIdentification(m_session.where(), *m_identification, now);
    }
    return std::nullopt;
}

bool KeepGoingRun::timeIsUp() const
{
    return m_invocation.durationMs && m_context.pacer.elapsedMs() >= *m_invocation.durationMs;
}

qint64 KeepGoingRun::pauseOf(qint64 ms) const
{
    if (!m_invocation.durationMs)
        return ms;
    // With a duration of 10000 ms and 9800 elapsed, a pause of 500 becomes 200; at 10050 elapsed
    // the difference is negative and the pause is 0.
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
