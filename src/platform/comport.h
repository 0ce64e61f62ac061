#pragma once

#include <QString>

#include <functional>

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

// The serial port the instrument hangs on: 19200 8N1, raw, no flow control, DTR and RTS held
// inactive, opened for exclusive use (TIOCEXCL plus the LCK.. lock file that serial tools share).
// Every failure raises EComPort with a text that says what went wrong.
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
    QString Port() const { return m_port; }
    void setPort(const QString &name);

    bool Connected() const { return m_fd >= 0; }
    // true opens a closed port, false closes an open one; nothing when already so.
    // A failed open leaves the port closed.
    void setConnected(bool connected);

    // Returns the bytes received, 0..n, under the read time-outs; writes only what it receives.
    int Read(void *buffer, int count);
    // Returns the bytes sent under the write time-out.
    int Write(const void *data, int count);
    void ClearBuffer(bool input, bool output);

    void setTimeouts(const ComTimeouts &timeouts) { m_timeouts = timeouts; }
    const ComTimeouts &timeouts() const { return m_timeouts; }
    void setDeviceResolver(DeviceResolver resolver) { m_resolver = std::move(resolver); }
    // The device opened last, for messages and tests.
    QString devicePath() const { return m_devicePath; }

    // Where the lock files go; tests point it elsewhere. A folder that is missing or not
    // writable means no lock file, not a failure.
    static void setLockDirectory(const QString &directory);
    static QString lockDirectory();

private:
    void open();
    void close();
    [[noreturn]] void failOpen(const QString &what, int error);
    [[noreturn]] void failTransfer(const QString &what, int error) const;
    void requireOpen() const;
    void releaseLock();
    // "COM4 (/dev/ttyUSB0)": the port as opened, for messages.
    QString where() const;

    QString m_port = QStringLiteral("COM4");
    QString m_openPort; // the name the open used; setPort() may change m_port meanwhile
    QString m_devicePath;
    QString m_lockPath; // the lock file this port created, empty when none
    int m_fd = -1;
    ComTimeouts m_timeouts;
    DeviceResolver m_resolver;
};
