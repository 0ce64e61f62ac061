#pragma once

#include "platform/porterror.h"
#include "protocol/linkstatistics.h"
#include "protocol/reading.h"

#include <QtGlobal>

#include <functional>
#include <optional>

class ComPort;

// The meter checks of a run that keeps going, in the words both programs say: why the meter at
// `place` is not the run's, or nothing. A converter that had no serial number at the start, or
// says none now, passes the first check: not every converter has one.
std::optional<QString>
otherConverter(const QString &place, const QByteArray &startSerial, const QByteArray &serialNow);
std::optional<QString> otherIdentification(const QString &place,
                                           const QByteArray &startIdentification,
                                           const QByteArray &identificationNow);

// The reading link of a run that keeps going after faults (the operator's choice; off by
// default). Each reading opens the port, exchanges and closes it as usual, but a reading that
// fails is counted in the statistics instead of raised, and a port that fails is given up with
// its lock and waited for: look() opens it again once its device is there, under the same name
// and line settings, and takes its lock anew. The port must be in a connection
// (ComPort::beginConnection) when the run starts.
class KeepGoingLink
{
public:
    // How often the device is looked for while the converter is away.
    static constexpr int kLookIntervalMs = 500;

    enum class Outcome { Answered, Failed, PortLost };

    // The port's part of one reading: open, exchange, close. It touches nothing but the port, so
    // it may run on a thread of its own while the port is left to it; settle() does the rest.
    struct PortReading
    {
        ReplyBuffer buffer{};
        int count = 0;
        std::optional<PortError> error; // the port failed; the exchange ended there
    };
    // A stop asked through the port's stop descriptor leaves as StopRequested.
    static PortReading exchange(ComPort &port);

    // `monotonicMs` gives the time on a steady clock for the statistics' intervals.
    KeepGoingLink(ComPort &port, LinkStatistics &statistics, std::function<qint64()> monotonicMs);

    // One reading. An answered one is sound (see checkReply), its value within the trend graph's
    // range, and left in `reply`.
    Outcome takeReading(CheckedReply &reply);
    // The bookkeeping of a reading whose exchange has ended: counts it, and gives up a port that
    // failed. Not while waiting.
    Outcome settle(const PortReading &reading, CheckedReply &reply);
    // The port failed outside a reading (a command could not reach the instrument): given up and
    // waited for, as a reading's failure would.
    void portLost(const PortError &error) { lose(error); }
    // The port has been opened anew by other means (the operator's connect): nothing is waited for.
    void restart();

    // The port was lost and is not back yet.
    bool isWaiting() const { return m_waiting; }
    // While waiting: when the device is there, opens the port and closes it again. True when the
    // port is back (the reconnect counted). A port that is there but refused (held by another
    // program, no access) is a failure, counted once while the device stays; one that is not
    // there yet is none.
    bool look();
    // Why the port, which is there, was refused at the last look; nothing while it is away.
    const std::optional<PortError> &refusal() const { return m_refusal; }

    // Asked at a look that found the port back, with the port in its connection and closed:
    // why the meter behind it is not the run's (another identification, another converter),
    // or nothing when it is. It may open the port; a PortError it raises is the look's.
    std::function<std::optional<QString>()> checkMeter;
    // Why the meter found at the last look is another one; nothing when none was found. Another
    // meter is one port failure while it stays, and is looked at again at every look.
    const std::optional<QString> &otherMeter() const { return m_otherMeter; }

private:
    void lose(const PortError &error);
    void fail(LinkStatistics::LastFailure failure);

    ComPort &m_port;
    LinkStatistics &m_statistics;
    std::function<qint64()> m_monotonicMs;
    bool m_waiting = false;
    bool m_refusalCounted = false; // since the device last appeared
    std::optional<PortError> m_refusal;
    std::optional<QString> m_otherMeter;
};
