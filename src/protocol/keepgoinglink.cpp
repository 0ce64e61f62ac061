#include "protocol/keepgoinglink.h"

#include "platform/clock.h"
#include "platform/comport.h"
#include "platform/messagetext.h"

std::optional<QString>
otherConverter(const QString &place, const QByteArray &startSerial, const QByteArray &serialNow)
{
    if (startSerial.isEmpty() || serialNow.isEmpty() || serialNow == startSerial)
        return std::nullopt;
    return QStringLiteral("another converter on %1: serial number %2, not %3")
        .arg(place, quoted(QString::fromLatin1(serialNow)),
             quoted(QString::fromLatin1(startSerial)));
}

std::optional<QString> otherIdentification(const QString &place,
                                           const QByteArray &startIdentification,
                                           const QByteArray &identificationNow)
{
    if (identificationNow == startIdentification)
        return std::nullopt;
    return QStringLiteral("another meter on %1: its identification is %2, not %3")
        .arg(place, quoted(recordFieldText(identificationNow)),
             quoted(recordFieldText(startIdentification)));
}

KeepGoingLink::KeepGoingLink(ComPort &port,
                             LinkStatistics &statistics,
                             std::function<qint64()> monotonicMs)
    : m_port(port)
    , m_statistics(statistics)
    , m_monotonicMs(std::move(monotonicMs))
{}

KeepGoingLink::PortReading KeepGoingLink::exchange(ComPort &port)
{
    PortReading reading;
    try {
        port.open();
        reading.count = readingExchange(port, reading.buffer);
        port.close();
    } catch (const PortError &error) {
        reading.error = error;
    }
    return reading;
}

KeepGoingLink::Outcome KeepGoingLink::takeReading(CheckedReply &reply)
{
    if (m_waiting)
        return Outcome::PortLost;
    return settle(exchange(m_port), reply);
}

KeepGoingLink::Outcome KeepGoingLink::settle(const PortReading &reading, CheckedReply &reply)
{
    if (reading.error) {
        lose(*reading.error);
        return Outcome::PortLost;
    }
    if (reading.count == 0) {
        fail({LinkStatistics::Failure::TimedOut, QStringLiteral("no reply from the instrument")});
        return Outcome::Failed;
    }
    reply = checkReply(reading.buffer, reading.count);
    if (reply.isSound()) {
        try {
            graphValue(*reply.unitKind, reply.number);
        } catch (const Exception &error) {
            reply.problem = error.message();
        }
    }
    if (!reply.isSound()) {
        LinkStatistics::LastFailure failure{LinkStatistics::Failure::Malformed, reply.problem};
        failure.received = recordFieldText(reply.texts.display);
        fail(failure);
        return Outcome::Failed;
    }
    m_statistics.addAnswered(m_monotonicMs());
    return Outcome::Answered;
}

void KeepGoingLink::restart()
{
    m_waiting = false;
    m_refusal.reset();
}

bool KeepGoingLink::look()
{
    if (!m_waiting)
        return true;
    if (!deviceExists(m_port.currentDevicePath())) {
        m_refusal.reset();
        m_otherMeter.reset();
        m_refusalCounted = false;
        return false;
    }
    std::optional<QString> otherMeter;
    try {
        m_port.beginConnection();
        m_port.open();
        m_port.close();
        if (checkMeter)
            otherMeter = checkMeter();
    } catch (const PortError &error) {
        // A failed open has given the lock back already.
        m_port.endConnection();
        const PortError::Reason reason = error.reason();
        // Still on its way: the node is there before the device behind it.
        if (reason == PortError::Reason::NotFound || reason == PortError::Reason::Disconnected)
            return false;
        m_refusal = error;
        if (!m_refusalCounted)
            fail(portFailure(error));
        m_refusalCounted = true;
        return false;
    }
    if (otherMeter) {
        // Not ours to lock nor to record; the run's own meter may come back on this name.
        m_port.endConnection();
        m_refusal.reset();
        if (!m_otherMeter)
            fail({LinkStatistics::Failure::PortFailed, *otherMeter});
        m_otherMeter = std::move(otherMeter);
        return false;
    }
    m_waiting = false;
    m_refusal.reset();
    m_otherMeter.reset();
    m_statistics.addReconnect();
    return true;
}

void KeepGoingLink::lose(const PortError &error)
{
    // The device may be gone for good: its lock goes with it, so that the converter's return
    // finds the port free, and the next open works out the device anew.
    try {
        m_port.endConnection();
    } catch (const PortError &) {
        // Closed all the same.
    }
    m_waiting = true;
    m_refusal.reset();
    // A port refused at a reading is counted here, and not again while the device stays.
    m_refusalCounted = true;
    fail(portFailure(error));
}

void KeepGoingLink::fail(LinkStatistics::LastFailure failure)
{
    failure.time = localClock().localNow();
    m_statistics.addFailure(failure);
}
