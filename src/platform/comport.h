#pragma once

#include "platform/lockfile.h"
#include "platform/porterror.h"
#include "platform/portnames.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// Time-outs of the link, in milliseconds. A read of n bytes ends when n bytes have arrived, when
// `readInterval` passes without a byte once the first has come, or when
// readTotalConstant + readTotalPerByte * n have passed; a write of n bytes gets
// writeTotalConstant + writeTotalPerByte * n. Running out of time is not an error.
struct ComTimeouts
{
    int readInterval = 50;
    int readTotalConstant = 5000;
    int readTotalPerByte = 50;
    int writeTotalConstant = 100;
    int writeTotalPerByte = 30;
};

// Raised by a wait of the port that its stop descriptor ended: no failure of the port, but a
// stop the program was asked for while it waited for the instrument.
class StopRequested
{
};

// The serial port the instrument hangs on: 19200 8N1, raw, no flow control, DTR and RTS held
// inactive, opened for exclusive use (TIOCEXCL plus the LCK.. lock file that serial tools share).
// Every failure raises PortError with its reason and a text that says what went wrong.
//
// A connection is what the operator's connect box spans: many exchanges, each of which opens and
// closes the port. Between beginConnection() and endConnection() the device path is worked out
// once, at the first open (again after setPortName() with another name or a new resolver), and the
// lock file stays taken while the port is closed, so no other program gets the port between two
// exchanges. The device a path leads to is looked up at every open all the same: when a link
// (/dev/serial/by-id/...) now leads to another device, that device's lock is taken (or the open
// refused as for any port in use) and the old one given back.
// Without beginConnection() every open is a connection of its own: it resolves the port name,
// takes the lock, and its close gives both up. Ports of one program share a lock file (it names
// the process); the terminal's exclusive mode keeps them apart while one has it open.
class ComPort
{
public:
    // Maps a normalised port name ("COM4") to a device path; defaults to devicePathFor().
    using DeviceResolver = std::function<QString(const QString &portName)>;

    ComPort();
    ~ComPort();
    ComPort(const ComPort &) = delete;
    ComPort &operator=(const ComPort &) = delete;

    // The port name, always "COM" + 1..96 (see normalisePortName()). Takes effect at the next open.
    QString portName() const { return m_port; }
    void setPortName(const QString &name);

    // Which buffers clear() empties.
    enum class Direction { Input = 1, Output = 2, Both = Input | Output };

    bool isOpen() const { return m_fd >= 0; }
    // Opens the port; nothing when it is open. A failed open leaves the port closed, its lock
    // given back and its device forgotten.
    void open();
    // Closes the port; nothing when it is closed.
    void close();

    // Starts a connection: the next open resolves the port name and takes the lock file, and
    // both are kept until endConnection(). Nothing when a connection is held already.
    void beginConnection();
    // Ends the connection: closes the port if it is open, gives the lock file back and forgets
    // the device, so that the next open resolves the port name anew. Raises what the close
    // raises, after the lock has been given back.
    void endConnection();
    bool inConnection() const { return m_holdConnection; }

    // Returns the bytes received, 0..n, under the read time-outs; writes only what it receives.
    int read(void *buffer, int count);
    // Returns the bytes sent under the write time-out.
    int write(const void *data, int count);
    // Drops what waits in the buffers of `direction`.
    void clear(Direction direction);

    // A descriptor that becomes readable when the program is asked to stop (a signalfd of the
    // stop signals, say; on Windows an event handle that is signalled): every wait of read() and
    // write() then ends at once by raising
    // StopRequested, the port left open. It is watched, never read. -1, the default: the waits
    // run their time, as the window's do.
    void setStopDescriptor(int fd) { m_stopDescriptor = fd; }

    void setTimeouts(const ComTimeouts &timeouts) { m_timeouts = timeouts; }
    const ComTimeouts &timeouts() const { return m_timeouts; }
    // Takes effect at the next open, which resolves the port name anew.
    void setDeviceResolver(DeviceResolver resolver);
    // The device opened last, for messages and tests.
    QString devicePath() const { return m_devicePath; }
    // The device the port name leads to now, worked out anew without opening anything: where a
    // lost converter will be looked for.
    QString currentDevicePath() const;

    // The lock file held for this port, whether by this port or shared with another port of
    // this program; empty when none. Its folder is LockFile::directory().
    QString lockPath() const { return m_lock.path(); }

private:
    enum class ModemLines { Unknown, Present, Absent };

    void openDevice();
    void closeDevice();
    void resolve();
    void forgetResolution();
    // Locks the device the path leads to now, giving back the lock of the one it led to before.
    // `resolveAgain`: work out where a path that is no link leads even when an open already
    // found it there (a link is always worked out anew).
    void lockDevice(bool resolveAgain);
    bool openedLockedDevice();
    void takeLock();
    void setUpTerminal();
    PortError::Details details(PortError::Reason reason,
                               int error = 0,
                               std::optional<qint64> holder = std::nullopt) const;
    // Closes what the open got so far, forgets the device and raises the error.
    [[noreturn]] void
    failOpen(const PortError::Details &details, const QString &before, const QString &after);
    // "<action> COM4 (/dev/ttyUSB0): <the system's text>"
    [[noreturn]] void failOpen(const QString &action, int error, PortError::Reason reason);
    [[noreturn]] void failSetUp(int error);
    [[noreturn]] void failTransfer(const QString &what, int error) const;
    void requireOpen() const;
    void releaseLock();
    // "COM4 (/dev/ttyUSB0)": the port as opened, for the diagnostic log.
    QString where() const;

    QString m_port = defaultPortName();
    QString m_openPort; // the name the open used; setPortName() may change m_port meanwhile
    QString m_devicePath;
    bool m_resolved = false;
    QString m_resolvedPort; // the name m_devicePath was worked out for
    QString m_lockedDevice; // the device m_devicePath led to at the last open, links followed
    bool m_devicePathIsLink = false;
    // The file the last open found behind m_lockedDevice: a later open that finds it again needs
    // no look at the path.
    struct DeviceIdentity
    {
        quint64 device = 0;
        quint64 inode = 0;
    };
    std::optional<DeviceIdentity> m_openedIdentity;
    QString m_lockPath; // where that device's lock file goes, empty when there is none
    LockFile m_lock;
    bool m_holdConnection = false;
    ModemLines m_modemLines = ModemLines::Unknown;
    int m_fd = -1;            // on Windows the comm handle, which fits in 32 bits
    bool m_exclusive = false; // the exclusive mode is ours to clear
    ComTimeouts m_timeouts;
    DeviceResolver m_resolver;
    int m_stopDescriptor = -1;
};

// Whether a device is there at `devicePath` now, links followed: a link to a device that has gone
// counts as none.
bool deviceExists(const QString &devicePath);
