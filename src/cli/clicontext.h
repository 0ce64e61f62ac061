#pragma once

#include "platform/comport.h"
#include "publish/publisher.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <functional>
#include <optional>

class DeviceSource;

// Where the program writes: standard output or error, or a test's buffer.
class Output
{
public:
    virtual ~Output() = default;
    // False when the bytes could not be written; `closed` then tells whether the reader has gone
    // (a closed pipe).
    virtual bool write(const QByteArray &bytes) = 0;
    virtual bool closed() const { return false; }
};

// The clock of the runs of `read` and `log`, and the stop signals. The program's pacer waits on
// the signals themselves; a test's pacer runs in virtual time.
class Pacer
{
public:
    virtual ~Pacer() = default;
    // Waits `ms` milliseconds. False at once when a stop was asked for before or during the wait.
    virtual bool wait(qint64 ms) = 0;
    // The signal that asked for a stop (SIGINT, SIGTERM, SIGHUP), or 0. Looked at between
    // exchanges and records, so a record is always finished.
    virtual int stopSignal() = 0;
    // A descriptor that is readable while a stop is asked for and not yet taken: the serial
    // port's waits for the instrument watch it and end the exchange at once. -1: none.
    virtual int stopDescriptor() { return -1; }
    // Monotonic milliseconds since the run began.
    virtual qint64 elapsedMs() = 0;

    // Set by a run that keeps statistics: called inside wait() when SIGUSR1 asks for them.
    std::function<void()> statisticsWanted;

    // Set by a run that publishes its statistics: `call` runs inside wait() whenever `periodMs`
    // have passed since it last ran (or since this call). A period of 0 or no call: none.
    void setPeriodic(qint64 periodMs, std::function<void()> call)
    {
        m_periodMs = call ? periodMs : 0;
        m_periodic = std::move(call);
        m_nextPeriodicMs = elapsedMs() + m_periodMs;
    }

protected:
    // Milliseconds until the periodic call is due (0: now), none without one.
    std::optional<qint64> periodicLeftMs()
    {
        if (m_periodMs <= 0)
            return std::nullopt;
        return std::max<qint64>(0, m_nextPeriodicMs - elapsedMs());
    }
    // Runs the periodic call once if it is due.
    void runPeriodicIfDue()
    {
        if (m_periodMs <= 0 || elapsedMs() < m_nextPeriodicMs)
            return;
        m_nextPeriodicMs = elapsedMs() + m_periodMs;
        m_periodic();
    }

private:
    std::function<void()> m_periodic;
    qint64 m_periodMs = 0;
    qint64 m_nextPeriodicMs = 0;
};

struct CliContext
{
    Output &out;
    Output &err;
    Pacer &pacer;
    bool errIsTerminal = false;            // stderr shows the progress of `log`
    DeviceSource *devices = nullptr;       // nullptr: the system's (udev)
    std::optional<ComTimeouts> timeouts{}; // none: the link's own
    // Readings held while the broker is away, and how soon a lost broker is tried again: the
    // publisher's own, unless a test shortens them.
    int publishQueueLimit = PublisherSettings().queueLimit;
    int publishRetryMs = PublisherSettings().retryMs;
    int publishDrainMs = 10000; // how long the end waits for the broker's receipts
};
