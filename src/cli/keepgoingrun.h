#pragma once

#include "cli/arguments.h"
#include "cli/clicontext.h"
#include "cli/publishing.h"
#include "cli/session.h"
#include "protocol/keepgoinglink.h"
#include "protocol/linkstatistics.h"

#include <QStringList>

#include <functional>
#include <optional>

// A run that keeps going after faults: a reading every interval, a failed one counted and
// skipped, a lost port looked for every 500 ms and the next reading taken as soon as it is back.
// It ends at its count of answered readings, at its duration or by a stop signal; its statistics
// go to stderr at the end and whenever SIGUSR1 asks. `answered` gets each sound reply.
class KeepGoingRun
{
public:
    KeepGoingRun(const Invocation &invocation, CliContext &context, Session &session);
    // A run that failed still says how it went.
    ~KeepGoingRun();
    KeepGoingRun(const KeepGoingRun &) = delete;
    KeepGoingRun &operator=(const KeepGoingRun &) = delete;

    template<typename Answered>
    void run(Answered answered)
    {
        Pacer &pacer = m_context.pacer;
        for (int taken = 0; !timeIsUp();) {
            if (m_link.isWaiting() && !m_link.look()) {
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
    bool timeIsUp() const;
    // A pause, cut at the end of the duration.
    qint64 pauseOf(qint64 ms) const;
    void report(const QStringList &fields);

    const Invocation &m_invocation;
    CliContext &m_context;
    LinkStatistics m_statistics;
    KeepGoingLink m_link;
    bool m_ended = false;
};
