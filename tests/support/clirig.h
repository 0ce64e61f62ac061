#pragma once

#include "cli/cli.h"
#include "discovery/fakedevicesource.h"
#include "platform/comport.h"
#include "platform/exception.h"
#include "programfixture.h"
#include "recordingdialogs.h"
#include "scratchconfig.h"
#include "scratchinstrument.h"
#include "virtualinstrument.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <functional>

// pmeter-cli's code run in the test's process against the virtual instrument: its output in
// buffers, virtual time between readings, short read time-outs.

// One reply of the instrument: value field and unit field, Windows-1251.
struct FixedReading
{
    QByteArray value;
    QByteArray unit;
};

Q_DECLARE_METATYPE(FixedReading)

class BufferOutput final : public Output
{
public:
    bool write(const QByteArray &bytes) override
    {
        text += QString::fromUtf8(bytes);
        raw += bytes;
        return true;
    }
    QString text;
    QByteArray raw; // as written: a log on standard output is Windows-1251
};

// Virtual time: a wait returns at once and moves the clock on. `onWait` runs inside the n-th
// wait (1, 2, ...), where the program would be idle; a stop can be asked for at the n-th wait.
class VirtualPacer final : public Pacer
{
public:
    bool wait(qint64 ms) override
    {
        if (m_signal)
            return false;
        waits.append(ms);
        // Virtual time: the periodic calls that fall inside the wait come at its end.
        const qint64 end = now + ms;
        for (std::optional<qint64> left = periodicLeftMs(); left && now + *left <= end;
             left = periodicLeftMs()) {
            now += *left;
            runPeriodicIfDue();
        }
        now = end;
        if (onWait)
            onWait(int(waits.size()));
        if (stopAtWait == waits.size())
            m_signal = stopWith;
        return m_signal == 0;
    }
    int stopSignal() override { return m_signal; }
    qint64 elapsedMs() override { return now; }

    QList<qint64> waits;
    qint64 now = 0;
    int stopAtWait = 0;
    int stopWith = SIGINT;
    std::function<void(int)> onWait;

private:
    int m_signal = 0;
};

struct Run
{
    int code = -1;
    QString out;
    QString err;
    QByteArray outBytes;
};

// `adjust` may change the context before the run: the publishing's queue, for one.
inline Run runIn(const QStringList &arguments,
                 Pacer &pacer,
                 bool terminal = false,
                 const std::function<void(CliContext &)> &adjust = {})
{
    BufferOutput out;
    BufferOutput err;
    CliContext context{out, err, pacer, terminal};
    context.timeouts = ProgramFixture::shortTimeouts();
    if (adjust)
        adjust(context);
    Run run;
    run.code = runCli(arguments, context);
    run.out = out.text;
    run.outBytes = out.raw;
    run.err = err.text;
    return run;
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The virtual instrument on COM4 through a scratch settings file, a fixed clock, no real
// converters, lock files in a folder of the test's own, a decimal comma.
// Another program can open the device: whoever had it gave it back, lock and all.
inline bool portOpens(const QString &device)
{
    ComPort probe;
    probe.setDeviceResolver([device](const QString &) { return device; });
    try {
        probe.open();
        probe.close();
    } catch (const PortError &) {
        return false;
    }
    return true;
}

class CliRig
{
public:
    explicit CliRig(VirtualInstrument::Options options = {})
        : instrument(std::move(options))
    {}

    Run run(const QStringList &arguments, bool terminal = false)
    {
        return runIn(arguments, pacer, terminal, adjust);
    }

    bool noLockLeft() const
    {
        return QDir(instrument.lockFolder()).entryList(QDir::Files).isEmpty();
    }
    // The port is released: no lock file left, and another program can open it.
    bool portReleased() const { return noLockLeft() && portOpens(sim.slavePath()); }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    ScratchConfig config;
    FixedClock clock;
    FakeDeviceSource devices;
    ScratchInstrument instrument; // after the settings folder: it writes the port map there
    VirtualInstrument &sim = instrument.sim;
    VirtualPacer pacer;
    std::function<void(CliContext &)> adjust;

private:
    QTemporaryDir m_dir;
};

inline QStringList args(const QString &line)
{
    return line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Each reading the instrument gives in turn: the first now, the next ones inside the waits.
inline void feedReadings(CliRig &rig, const QList<FixedReading> &readings)
{
    rig.sim.setFixedReading(readings.at(0).value, readings.at(0).unit);
    rig.pacer.onWait = [&rig, readings](int wait) {
        const FixedReading &next = readings.at(std::min<qsizetype>(wait, readings.size() - 1));
        rig.sim.setFixedReading(next.value, next.unit);
    };
}
