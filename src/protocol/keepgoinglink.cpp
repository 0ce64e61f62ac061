#include "keepgoinglink.h"

#include "clock.h"
#include "comport.h"

#include <QFile>

#include <sys/stat.h>

namespace {

// Follows links: a symlink to a device that has gone counts as no device.
bool deviceThere(const QString &path)
{
    struct stat info
    {
    };
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

KeepGoingLink::KeepGoingLink(ComPort &port,
                             LinkStatistics &statistics,
                             std::function<qint64()> monotonicMs)
    : m_port(port)
    , m_statistics(statistics)
    , m_monotonicMs(std::move(monotonicMs))
{}

KeepGoingLink::Outcome KeepGoingLink::takeReading(CheckedReply &reply)
{
    if (m_waiting)
        return Outcome::PortLost;
    ReplyBuffer buffer{};
    int count = 0;
    try {
        m_port.setConnected(true);
        count = readingExchange(m_port, buffer);
        m_port.setConnected(false);
    } catch (const EComPort &error) {
        lose(error);
        return Outcome::PortLost;
    }
    if (count == 0) {
        fail(LinkStatistics::Failure::TimedOut, QStringLiteral("no reply from the instrument"));
        return Outcome::Failed;
    }
    reply = checkReply(buffer, count);
    if (reply.isSound()) {
        try {
            graphValue(*reply.unitKind, reply.number);
        } catch (const Exception &error) {
            reply.problem = error.Message();
        }
    }
    if (!reply.isSound()) {
        fail(LinkStatistics::Failure::Malformed, reply.problem);
        return Outcome::Failed;
    }
    m_statistics.addAnswered(m_monotonicMs());
    return Outcome::Answered;
}

void KeepGoingLink::restart()
{
    m_waiting = false;
    m_portError.reset();
}

bool KeepGoingLink::look()
{
    if (!m_waiting)
        return true;
    if (!deviceThere(m_port.currentDevicePath())) {
        m_refusalCounted = false;
        return false;
    }
    try {
        m_port.beginConnection();
        m_port.setConnected(true);
        m_port.setConnected(false);
    } catch (const EComPort &error) {
        // A failed open has given the lock back already.
        m_port.endConnection();
        m_portError = error;
        if (!m_refusalCounted)
            fail(LinkStatistics::Failure::PortFailed, error.Message());
        m_refusalCounted = true;
        return false;
    }
    m_waiting = false;
    m_portError.reset();
    m_statistics.addReconnect();
    return true;
}

void KeepGoingLink::lose(const EComPort &error)
{
    // The device may be gone for good: its lock goes with it, so that the converter's return
    // finds the port free, and the next open works out the device anew.
    try {
        m_port.endConnection();
    } catch (const EComPort &) {
        // Closed all the same.
    }
    m_waiting = true;
    m_refusalCounted = true; // this loss is counted below
    m_portError = error;
    fail(LinkStatistics::Failure::PortFailed, error.Message());
}

void KeepGoingLink::fail(LinkStatistics::Failure kind, const QString &text)
{
    m_statistics.addFailure(kind, text, localClock().localNow());
}
