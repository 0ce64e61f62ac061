/*
 * Runs the read command: it fetches the broker's password, enters a session, sets up publishing if
 * a broker is named, and then reads in one of two ways. At intervals, an unsound reply ends the
 * run; when it keeps going, KeepGoingRun drives the reading and hands over the replies. Both ways
 * pass each reading to ReadOutput, which prints it and then publishes it, and both leave the exit
 * code to the function that ends the run.
 */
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
#include "protocol/readingsink.h"

#include <QScopeGuard>

#include <optional>

namespace {

// What read does with each reading: prints it, in the format asked for, and publishes it.
class ReadOutput final : public ReadingSink
{
public:
    ReadOutput(const Invocation &invocation,
               CliContext &context,
               Session &session,
               std::optional<RunPublishing> &publishing)
        : m_invocation(invocation)
        , m_context(context)
        , m_port(session.name())
        // The same name as the broker's messages carry: --meter, else the device's.
        , m_meter(meterName(invocation, session.id()))
        , m_publishing(publishing)
    {}

    void take(const Reading &reading) override
    {
        PublishedReading published = publishedReading(reading);
        published.port = m_port;
        published.meter = m_meter;
        // Printing comes first: when it raises, because the reader has gone for instance, the
        // reading is not published either.
        print(published, reading);
        if (m_publishing)
            m_publishing->publish(published);
    }

private:
    void print(const PublishedReading &published, const Reading &reading)
    {
        // Without a format the line is value, space and unit alone, with no header, time or meter.
        if (!m_invocation.format) {
            ::print(m_context.out,
                    reading.value + QLatin1Char(' ') + reading.unit + QLatin1Char('\n'));
            return;
        }
        // The header waits for the first reading, so a run that gets none prints none. It has text
        // for csv alone; json and influx give an empty one.
        if (!m_headerDone)
            ::print(m_context.out, QString::fromUtf8(formatHeader(*m_invocation.format)));
        m_headerDone = true;
        ::print(m_context.out,
                QString::fromUtf8(formattedReading(*m_invocation.format, published, m_meter)));
    }

    const Invocation &m_invocation;
    CliContext &m_context;
    const QString m_port;
    const QString m_meter;
    // A reference to the caller's optional, looked at anew for each reading; it must outlive this
    // object, and may be empty.
    std::optional<RunPublishing> &m_publishing;
    bool m_headerDone = false;
};

int readKeepingOn(const Invocation &invocation,
                  CliContext &context,
                  Session &session,
                  std::optional<RunPublishing> &publishing,
                  ReadOutput &output)
{
    // As log does: a port that cannot be had at the start ends the run, not a wait.
    session.open();
    // The open was a trial only, so the port is given back before KeepGoingRun takes over the
    // session.
    session.close();
    KeepGoingRun run(invocation, context, session);
    if (publishing)
        publishing->followStatistics(&run.statistics());
    // The statistics belong to `run`, which goes before `publishing` does, so the pointer must be
    // put back on every way out, exceptions included. Declared after `run`, the guard acts while
    // `run` still exists, and after run.end() has been evaluated, so the closing statistics are
    // still the run's.
    const auto unfollow = qScopeGuard([&publishing] {
        if (publishing)
            publishing->followStatistics(nullptr);
    });
    run.run([&output](const CheckedReply &reply) {
        output.take(readingOf(reply, localClock().localNow()));
    });
    return run.end(publishing);
}

int readAtIntervals(const Invocation &invocation,
                    CliContext &context,
                    Session &session,
                    std::optional<RunPublishing> &publishing,
                    ReadOutput &output)
{
    for (int taken = 0;;) {
        const TakenReading reading = takeReading(session);
        // Raises before the reading is taken, so nothing of an unsound reply is printed or
        // published.
        if (!reading.checked.isSound())
            malformed(reading.reply, reading.checked.problem);
        output.take(reading.reading);
        // The count is compared before the wait, so no interval follows the last reading: a count
        // of 3 waits twice. A wait that returns false ends the loop as well, and the run still
        // ends normally through endOfRun().
        if (++taken == invocation.count || !context.pacer.wait(invocation.intervalMs))
            break;
    }
    return endOfRun(publishing, context.pacer);
}

} // namespace

int readCommand(const Invocation &invocation, CliContext &context)
{
    // Read before the session is entered, so that an unreadable password file ends the run first.
    // It is moved into the publisher below, so the lambda may run only once.
    std::optional<QByteArray> password = brokerPassword(invocation);
    return withSession(invocation, context, [&](Session &session) {
        // Declared before `output`, which refers to it, and so destroyed after it. It is within
        // the session's lifetime too, as its release callback needs the session.
        std::optional<RunPublishing> publishing;
        if (invocation.broker)
            publishing.emplace(invocation, std::move(password), context, session.name(),
                               session.id(), [&session] { session.release(); });
        ReadOutput output(invocation, context, session, publishing);
        if (invocation.keepGoing)
            return readKeepingOn(invocation, context, session, publishing, output);
        return readAtIntervals(invocation, context, session, publishing, output);
    });
}
