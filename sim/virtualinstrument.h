#pragma once

#include "chaos.h"
#include "fault.h"
#include "frameparser.h"
#include "instrumentrules.h"
#include "powersource.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

// The instrument's side of the protocol on a pseudo-terminal. A worker thread answers the
// program's frames on the master side; the program opens the slave path like a serial port.
// Everything else (state, faults, observation) may be used from any thread. start(), stop()
// and restart() belong to the thread that owns the instrument.
class VirtualInstrument final
{
public:
    using State = sim::InstrumentState;
    using Fault = sim::Fault;

    struct Options
    {
        std::uint8_t unlockByte = 0;
        QByteArray identification; // Windows-1251; empty: sim::defaultIdentification()
        bool wireTiming = false;   // pace replies like 19200 baud 8N1
        unsigned seed = 1;
        // A seeded mix of faults and good replies (see sim::Chaos). A fault set with setFault()
        // takes the exchange's place in it. A hang-up does not end the instrument: the line
        // comes back at once on a new pseudo-terminal, the port map following it.
        std::optional<sim::ChaosSetting> chaos;
    };

    // A reading request that got at least one byte back.
    struct AnsweredReading
    {
        QByteArray reply;        // the bytes sent, 1 to 9
        sim::FaultSetting fault; // what was done to them; None for a good reading
        // The value and unit fields up to their first zero byte, as the program takes them.
        QByteArray valueText() const;
        QByteArray unitText() const;
    };

    VirtualInstrument();
    explicit VirtualInstrument(Options options);
    ~VirtualInstrument();
    VirtualInstrument(const VirtualInstrument &) = delete;
    VirtualInstrument &operator=(const VirtualInstrument &) = delete;

    // Opens a new pseudo-terminal and starts answering. True when already running.
    bool start(QString *error = nullptr);
    void stop();
    // A new pseudo-terminal after a hang-up (or any time); settings, frames and the port map
    // carry over, the map pointing to the new path.
    bool restart(QString *error = nullptr);
    // False after stop() and after a hang-up.
    bool isRunning() const;
    QString slavePath() const;

    State state() const;
    void setState(const State &state);

    // A hang-up happens once: the fault returns to None when the line has gone dead.
    void setFault(Fault fault, int parameter = 0);
    sim::FaultSetting fault() const;
    void setWireTiming(bool on);

    // Every reading answers with these bytes (see sim::fixedReadingReply) until cleared.
    void setFixedReading(const QByteArray &value, const QByteArray &unit);
    // Another meter behind the same line from now on: the memory read gives this text.
    void setIdentification(const QByteArray &identification);
    void clearFixedReading();

    // Frames as parsed, a reading request as one byte. A frame is listed once its effect is
    // applied, just before its reply goes out: whoever has received a reply finds its request
    // here, but a frame without a reply (a command) needs waitForFrames().
    QList<QByteArray> frames() const;
    void clearFrames();
    bool waitForFrames(int count, int timeoutMs);
    // Reading requests answered with at least one byte, counted with the frame.
    int readingsAnswered() const;
    // The same readings in order, with what they were answered, listed with the frame.
    QList<AnsweredReading> answeredReadings() const;
    void clearAnsweredReadings();

    // Hang-ups so far. With chaos on, the new line is open by the time the count goes up.
    int hangUps() const;
    bool waitForHangUps(int count, int timeoutMs);

    // Writes "COMn=<slave path>" into the [ports] group of the settings file, so that the
    // program's port name reaches this instrument; unmapPort() takes it out again if it still
    // names this instrument.
    bool mapPort(const QString &comName);
    void unmapPort();

private:
    bool openLine(QString *error);
    void closeLine();
    void holdStoppedLineNumber();
    bool replug();
    bool remap(QString *error);
    void run();
    // What poll() saw on the master side; false when the instrument is to stop.
    bool serveMaster(short events, bool &busy);
    bool readMaster();
    bool handle(const sim::Frame &frame);
    int writeReply(const QByteArray &reply, int gapMs, bool wireTiming);
    int writeAll(const char *data, int size);
    bool waitUntil(std::chrono::steady_clock::time_point deadline);
    void waitUntilTaken(int limitMs);
    void pause(int ms);
    void releaseExclusiveUse();
    // Whether a descriptor other than our own has the slave open, in any process we may look into.
    bool lineHeldByOthers() const;
    bool writeMap(const QString &file, const QString &portName, const QString &path);

    const Options m_options;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed; // frames listed, hang-ups counted
    State m_state;
    sim::FaultSetting m_fault;
    bool m_wireTiming = false;
    std::optional<QByteArray> m_fixedReply;
    QByteArray m_identification;
    QList<QByteArray> m_frames;
    int m_readingsAnswered = 0;
    QList<AnsweredReading> m_answered;
    int m_hangUps = 0;
    QString m_slavePath;
    bool m_lineOpen = false;
    QString m_mappedFile;
    QString m_mappedPort;
    QString m_mappedPath;

    // The worker's own; start() and stop() touch them only while no worker runs.
    std::thread m_worker;
    std::atomic<bool> m_stopping{false};
    int m_master = -1;
    int m_slave = -1;       // kept open so the line survives while the program has the port closed
    int m_watch = -1;       // inotify on the slave: the program opening and closing the port
    int m_stoppedLine = -1; // the master of the line stop() ended, kept to hold its number
    int m_wake = -1;
    int m_line = 0; // counts the lines opened, so that a reader can tell a hang-up came between
    sim::FrameParser m_parser;
    sim::PowerSource m_power;
    std::mt19937 m_random;
    std::optional<sim::Chaos> m_chaos;
};
