#include "comport.h"

#include "exception.h"
#include "settings.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

Q_LOGGING_CATEGORY(lcSerial, "pmeter.serial", QtWarningMsg)

QString g_lockDirectory = QStringLiteral("/run/lock");

using Nanoseconds = std::int64_t;

Nanoseconds monotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return Nanoseconds(now.tv_sec) * 1000000000 + now.tv_nsec;
}

Nanoseconds milliseconds(std::int64_t ms)
{
    return std::max<std::int64_t>(ms, 0) * 1000000;
}

// Waits for `events` until `deadline`; returns the revents, 0 when the time ran out.
short waitFor(int fd, short events, Nanoseconds deadline)
{
    for (;;) {
        const Nanoseconds left = std::max<Nanoseconds>(deadline - monotonicNow(), 0);
        const timespec timeout{time_t(left / 1000000000), long(left % 1000000000)};
        pollfd entry{fd, events, 0};
        const int ready = ::ppoll(&entry, 1, &timeout, nullptr);
        if (ready > 0)
            return entry.revents;
        if (ready == 0)
            return 0;
        if (errno != EINTR)
            return POLLERR;
    }
}

// What a pulled converter (or a closed pty master) looks like from our side.
bool meansDisconnected(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray hex(const void *data, int count)
{
    return QByteArray::fromRawData(static_cast<const char *>(data), count).toHex(' ');
}

QString lockFileName(const QString &devicePath)
{
    // Other tools may name the same device through a symlink (/dev/serial/by-id/...).
    const QString canonical = QFileInfo(devicePath).canonicalFilePath();
    QString name = canonical.isEmpty() ? devicePath : canonical;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    while (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

// The owner of a lock file, or 0 when its content is no PID.
pid_t lockOwner(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    char text[32] = {};
    ssize_t got;
    do {
        got = ::read(fd, text, sizeof text - 1);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0)
        return 0;
    bool ok = false;
    const long pid = QByteArray(text, int(got)).trimmed().toLong(&ok, 10);
    return ok && pid > 0 && pid <= 0x7fffffff ? pid_t(pid) : 0;
}

bool processAlive(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

enum class LockResult { Taken, NoLock, Held };

LockResult takeLock(const QString &lockPath)
{
    const QByteArray path = QFile::encodeName(lockPath);
    const QByteArray content =
        QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + '\n';
    // Two rounds: a stale lock is removed once, then the file is created afresh.
    for (int round = 0; round < 2; ++round) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ssize_t written;
            do {
                written = ::write(fd, content.constData(), size_t(content.size()));
            } while (written < 0 && errno == EINTR);
            ::close(fd);
            if (written != content.size()) {
                ::unlink(path.constData());
                return LockResult::NoLock;
            }
            return LockResult::Taken;
        }
        if (errno != EEXIST)
            return LockResult::NoLock;
        const pid_t owner = lockOwner(path);
        if (owner != 0 && processAlive(owner))
            return LockResult::Held;
        qCDebug(lcSerial) << "removing stale lock" << lockPath;
        if (::unlink(path.constData()) != 0 && errno != ENOENT)
            return LockResult::Held;
    }
    return LockResult::Held;
}

} // namespace

ComPort::ComPort() = default;

ComPort::~ComPort()
{
    try {
        close();
    } catch (const EComPort &) {
        // Nobody is left to tell; the descriptor and the lock are gone either way.
    }
}

void ComPort::setPort(const QString &name)
{
    m_port = normalisePortName(name);
}

void ComPort::setConnected(bool connected)
{
    if (connected == Connected())
        return;
    if (connected)
        open();
    else
        close();
}

void ComPort::setLockDirectory(const QString &directory)
{
    g_lockDirectory = directory;
}

QString ComPort::lockDirectory()
{
    return g_lockDirectory;
}

QString ComPort::where() const
{
    return QStringLiteral("%1 (%2)").arg(m_openPort, m_devicePath);
}

void ComPort::open()
{
    m_openPort = m_port;
    m_devicePath = m_resolver ? m_resolver(m_port) : devicePathFor(m_port);
    const QByteArray device = QFile::encodeName(m_devicePath);

    int fd;
    do {
        fd = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        if (error == EBUSY)
            failOpen(where() + QStringLiteral(" is in use by another program"), 0);
        failOpen(QStringLiteral("Cannot open ") + where(), error);
    }
    m_fd = fd;

    if (::ioctl(m_fd, TIOCEXCL) != 0)
        failOpen(QStringLiteral("Cannot open ") + where(), errno);

    const QString directory = lockDirectory();
    if (!directory.isEmpty() && ::access(QFile::encodeName(directory).constData(), W_OK) == 0) {
        const QString lockPath = directory + QLatin1Char('/') + lockFileName(m_devicePath);
        switch (takeLock(lockPath)) {
        case LockResult::Taken:
            m_lockPath = lockPath;
            break;
        case LockResult::Held:
            failOpen(where() + QStringLiteral(" is in use by another program"), 0);
        case LockResult::NoLock:
            break;
        }
    }

    termios settings{};
    if (::tcgetattr(m_fd, &settings) != 0)
        failOpen(QStringLiteral("Cannot set up ") + where(), errno);
    ::cfmakeraw(&settings);
    settings.c_cflag &= ~tcflag_t(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (::cfsetispeed(&settings, B19200) != 0 || ::cfsetospeed(&settings, B19200) != 0 ||
        ::tcsetattr(m_fd, TCSANOW, &settings) != 0)
        failOpen(QStringLiteral("Cannot set up ") + where(), errno);

    // A pseudo-terminal has no modem lines to drop.
    const int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(m_fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL)
        failOpen(QStringLiteral("Cannot set up ") + where(), errno);

    qCDebug(lcSerial).noquote() << "opened" << where();
}

void ComPort::failOpen(const QString &what, int error)
{
    if (m_fd >= 0) {
        ::ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
        m_fd = -1;
    }
    releaseLock();
    throw EComPort(error ? what + QStringLiteral(": ") + systemError(error) : what);
}

void ComPort::close()
{
    if (m_fd < 0)
        return;
    // The exclusive flag outlives our descriptor when someone else still holds the tty.
    ::ioctl(m_fd, TIOCNXCL);
    const int result = ::close(m_fd);
    const int error = errno;
    m_fd = -1;
    releaseLock();
    qCDebug(lcSerial).noquote() << "closed" << where();
    if (result != 0 && error != EINTR)
        throw EComPort(QStringLiteral("Cannot close ") + where() + QStringLiteral(": ") +
                       systemError(error));
}

void ComPort::releaseLock()
{
    if (m_lockPath.isEmpty())
        return;
    ::unlink(QFile::encodeName(m_lockPath).constData());
    m_lockPath.clear();
}

void ComPort::requireOpen() const
{
    if (m_fd < 0)
        throw EComPort(m_port + QStringLiteral(" is not open"));
}

void ComPort::failTransfer(const QString &what, int error) const
{
    if (meansDisconnected(error))
        throw EComPort(where() + QStringLiteral(": the device was disconnected"));
    throw EComPort(what + where() + QStringLiteral(": ") + systemError(error));
}

int ComPort::Read(void *buffer, int count)
{
    requireOpen();
    if (count <= 0)
        return 0;
    auto *bytes = static_cast<char *>(buffer);
    const Nanoseconds totalEnd =
        monotonicNow() + milliseconds(m_timeouts.readTotalConstant +
                                      std::int64_t(m_timeouts.readTotalPerByte) * count);
    Nanoseconds lastByte = 0;
    int received = 0;
    // Queued bytes are taken even when the time-outs are zero: one look always happens.
    for (bool first = true; received < count; first = false) {
        const Nanoseconds end =
            received > 0 ? std::min(totalEnd, lastByte + milliseconds(m_timeouts.readInterval))
                         : totalEnd;
        if (!first && monotonicNow() >= end)
            break;
        const short events = waitFor(m_fd, POLLIN, end);
        if (events & POLLIN) {
            const ssize_t got = ::read(m_fd, bytes + received, size_t(count - received));
            if (got > 0) {
                received += int(got);
                lastByte = monotonicNow();
            } else if (got == 0) {
                // Readable yet nothing to read: the tty was hung up.
                failTransfer(QString(), EIO);
            } else if (errno != EAGAIN && errno != EINTR) {
                failTransfer(QStringLiteral("Cannot read from "), errno);
            }
        } else if (events & (POLLHUP | POLLERR)) {
            failTransfer(QString(), EIO);
        } else if (events & POLLNVAL) {
            failTransfer(QStringLiteral("Cannot read from "), EBADF);
        }
    }
    if (received > 0)
        qCDebug(lcSerial).noquote() << m_openPort << "read" << hex(buffer, received);
    return received;
}

int ComPort::Write(const void *data, int count)
{
    requireOpen();
    if (count <= 0)
        return 0;
    const auto *bytes = static_cast<const char *>(data);
    const Nanoseconds end =
        monotonicNow() + milliseconds(m_timeouts.writeTotalConstant +
                                      std::int64_t(m_timeouts.writeTotalPerByte) * count);
    int sent = 0;
    while (sent < count) {
        const ssize_t done = ::write(m_fd, bytes + sent, size_t(count - sent));
        if (done > 0) {
            sent += int(done);
            continue;
        }
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && errno != EAGAIN)
            failTransfer(QStringLiteral("Cannot write to "), errno);
        if (monotonicNow() >= end)
            break;
        const short events = waitFor(m_fd, POLLOUT, end);
        if (events & POLLOUT)
            continue;
        if (events & (POLLHUP | POLLERR))
            failTransfer(QString(), EIO);
        if (events & POLLNVAL)
            failTransfer(QStringLiteral("Cannot write to "), EBADF);
    }
    if (sent < count)
        qCDebug(lcSerial).noquote() << m_openPort << "write timed out after" << hex(data, sent);
    else
        qCDebug(lcSerial).noquote() << m_openPort << "write" << hex(data, sent);
    return sent;
}

void ComPort::ClearBuffer(bool input, bool output)
{
    requireOpen();
    if (!input && !output)
        return;
    const int queue = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
    if (::tcflush(m_fd, queue) != 0)
        failTransfer(QStringLiteral("Cannot clear the buffers of "), errno);
}
