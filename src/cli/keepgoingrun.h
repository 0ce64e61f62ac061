#pragma once

#include "cli/arguments.h"
#include "cli/clicontext.h"
#include "cli/publishing.h"
#include "cli/session.h"
#include "protocol/keepgoinglink.h"
#include "protocol/linkstatistics.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// A run that keeps going after faults: a reading every interval, a failed one counted and
// skipped, a lost port looked for every 500 ms and the next reading taken as soon as it is back.
// It ends at its count of answered readings, at its duration or by a stop signal; its statistics
// go to stderr at the end and whenever SIGUSR1 asks. `answered` gets each sound reply.
//
// A port that comes back must lead to the run's meter: its converter's serial number, where the
// system knows it, as at the start, and its identification, when the run read it, as then.
// Another meter gives no record; it is said once on stderr and looked at again at each look.
class KeepGoingRun
{
public:
    KeepGoingRun(const Invocation &invocation,
                 CliContext &context,
                 Session &session,
                 std::optional<QByteArray> identification = std::nullopt);
    // A run that failed still says how it went.
    ~KeepGoingRun();
    KeepGoingRun(const KeepGoingRun &) = delete;
    KeepGoingRun &operator=(const KeepGoingRun &) = delete;

    template<typename Answered>
    void run(Answered answered)
    {
        Pacer &pacer = m_context.pacer;
        for (int taken = 0; !timeIsUp();) {
            if (m_link.isWaiting() && !lookForThePort()) {
                if (!pacer.wait(pauseOf(KeepGoingLink::kLookIntervalMs)))
                    return;
                continue;
            }
            CheckedReply reply;
            if (m_link.takeReading(reply) == KeepGoingLink::Outcome::Answered) {
                answered(reply);
                if (++taken == m_invocation.count)
                    return;
            }
            const int pause =
                m_link.isWaiting() ? KeepGoingLink::kLookIntervalMs : m_invocation.intervalMs;
            if (!pacer.wait(pauseOf(pause)))
                return;
        }
    }

    // Ends a run that went its way with the statistics line, which counts the readings the
    // broker did not get when the run publishes. Returns the run's exit code.
    int end(std::optional<RunPublishing> &publishing);

    const LinkStatistics &statistics() const { return m_statistics; }

    // Runs before each statistics line, e.g. to end the progress line.
    std::function<void()> beforeReport;

private:
    bool lookForThePort();
    // Why the meter behind the port is not the run's; nothing when it is.
    std::optional<QString> otherMeter();
    bool timeIsUp() const;
    // A pause, cut at the end of the duration.
    qint64 pauseOf(qint64 ms) const;
    void report(const QStringList &fields);

    const Invocation &m_invocation;
    CliContext &m_context;
    Session &m_session;
    std::optional<QByteArray> m_identification;
    QByteArray m_serialNumber; // the converter's at the start; empty when unknown
    bool m_otherMeterTold = false;
    LinkStatistics m_statistics;
    KeepGoingLink m_link;
    bool m_ended = false;
};
