#include "platform/comport.h"

#include "platform/lockfile.h"
#include "platform/messagetext.h"
#include "platform/portnames.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

Q_LOGGING_CATEGORY(lcSerial, "pmeter.serial", QtWarningMsg)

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

// What a wait of the port watches: the port's descriptor for `events`, and the stop descriptor
// (-1 for none).
struct PortWait
{
    int fd = -1;
    short events = 0;
    int stop = -1;
};

// Waits until `deadline`; returns the port's revents, 0 when the time ran out. Raises
// StopRequested as soon as the stop descriptor is readable.
short waitFor(PortWait wait, Nanoseconds deadline)
{
    for (;;) {
        const Nanoseconds left = std::max<Nanoseconds>(deadline - monotonicNow(), 0);
        const timespec timeout{time_t(left / 1000000000), long(left % 1000000000)};
        pollfd entries[2] = {{wait.fd, wait.events, 0}, {wait.stop, POLLIN, 0}};
        const int ready = ::ppoll(entries, wait.stop >= 0 ? 2 : 1, &timeout, nullptr);
        if (ready > 0) {
            if (entries[1].revents & POLLIN)
                throw StopRequested();
            if (entries[0].revents)
                return entries[0].revents;
            wait.stop = -1; // a stop descriptor that failed tells nothing any more
            continue;
        }
        if (ready == 0)
            return 0;
        if (errno != EINTR)
            return POLLERR;
    }
}

const QString kInUse = QStringLiteral(" is in use by another program");

// Opens that may find a link re-pointed between the lock and the open before giving up.
constexpr int kOpenAttempts = 3;

} // namespace

void ComPort::resolve()
{
    releaseLock();
    m_devicePath = currentDevicePath();
    m_resolvedPort = m_port;
    m_lockPath.clear();
    m_lockedDevice.clear();
    m_openedIdentity.reset();
    m_modemLines = ModemLines::Unknown;
    m_resolved = true;
}

void ComPort::lockDevice(bool resolveAgain)
{
    // Working the path out costs a readlink for each of its parts, and the lock's name as much
    // again: a device node that the last open found is taken as it is, and the opened file's
    // identity tells whether it is still the one locked. A link may re-point at any time.
    const bool sameAsLastOpen =
        !resolveAgain && !m_devicePathIsLink && !m_lockedDevice.isEmpty() && m_openedIdentity;
    if (!sameAsLastOpen) {
        const QFileInfo path(m_devicePath);
        m_devicePathIsLink = path.isSymLink();
        const QString device = path.canonicalFilePath();
        if (device != m_lockedDevice) {
            m_lockedDevice = device;
            m_openedIdentity.reset();
            m_modemLines = ModemLines::Unknown;
        }
        const QString lockPath =
            LockFile::pathFor(m_lockedDevice.isEmpty() ? m_devicePath : m_lockedDevice);
        if (lockPath != m_lockPath) {
            releaseLock();
            m_lockPath = lockPath;
        }
    }
    if (!m_lockPath.isEmpty() && !m_lock.isHeld())
        takeLock();
}

bool ComPort::openedLockedDevice()
{
    struct stat opened = {};
    if (m_lockedDevice.isEmpty() || ::fstat(m_fd, &opened) != 0)
        return false;
    const DeviceIdentity identity{static_cast<quint64>(opened.st_dev),
                                  static_cast<quint64>(opened.st_ino)};
    if (m_openedIdentity && m_openedIdentity->device == identity.device &&
        m_openedIdentity->inode == identity.inode)
        return true;
    struct stat locked = {};
    if (::stat(QFile::encodeName(m_lockedDevice).constData(), &locked) != 0 ||
        opened.st_dev != locked.st_dev || opened.st_ino != locked.st_ino) {
        m_openedIdentity.reset();
        return false;
    }
    m_openedIdentity = identity;
    return true;
}

void ComPort::forgetResolution()
{
    releaseLock();
    m_resolved = false;
}

void ComPort::openDevice()
{
    if (!m_resolved || m_resolvedPort != m_port)
        resolve();
    m_openPort = m_port;
    const QByteArray device = QFile::encodeName(m_devicePath);
    // A link (/dev/serial/by-id/...) re-points when its converter comes back under another
    // device name: the device opened must be the one locked, at every open.
    for (int attempt = 1;; ++attempt) {
        // The lock comes first: a port that another program holds is never opened, so nothing
        // of ours can touch its terminal.
        lockDevice(attempt > 1);
        int fd;
        do {
            fd = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            const int error = errno;
            if (error == EBUSY)
                failOpen(details(PortError::Reason::InUse, error), QString(), kInUse);
            failOpen(QStringLiteral("Cannot open"), error, PortError::reasonForOpen(error));
        }
        m_fd = fd;
        if (openedLockedDevice())
            break;
        // Re-pointed between the lock and the open: nothing was done to it yet.
        ::close(m_fd);
        m_fd = -1;
        if (attempt == kOpenAttempts)
            failOpen(details(PortError::Reason::Io), QStringLiteral("Cannot open "),
                     QStringLiteral(": the device behind it keeps changing"));
    }

#ifdef TIOCGEXCL
    // Root opens a terminal that another program holds exclusively; everyone else gets EBUSY.
    // Refuse it all the same, and leave the holder's exclusive mode alone.
    int exclusive = 0;
    if (::ioctl(m_fd, TIOCGEXCL, &exclusive) == 0 && exclusive)
        failOpen(details(PortError::Reason::InUse), QString(), kInUse);
#endif
    if (::ioctl(m_fd, TIOCEXCL) != 0) {
        const int error = errno;
        failOpen(QStringLiteral("Cannot open"), error, PortError::reasonForOpen(error));
    }
    m_exclusive = true;

    setUpTerminal();
    qCDebug(lcSerial).noquote() << "opened" << where();
}

void ComPort::setUpTerminal()
{
    // The terminal keeps its settings from one open to the next: read them once per open and
    // write them only when something else has changed them.
    termios current{};
    if (::tcgetattr(m_fd, &current) != 0)
        failSetUp(errno);
    termios wanted = current;
    ::cfmakeraw(&wanted);
    wanted.c_cflag &= ~tcflag_t(CSIZE | PARENB | CSTOPB | CRTSCTS);
    wanted.c_cflag |= CS8 | CLOCAL | CREAD;
    wanted.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    wanted.c_cc[VMIN] = 0;
    wanted.c_cc[VTIME] = 0;
    if (::cfsetispeed(&wanted, B19200) != 0 || ::cfsetospeed(&wanted, B19200) != 0)
        failSetUp(errno);
    const bool same = current.c_iflag == wanted.c_iflag && current.c_oflag == wanted.c_oflag &&
                      current.c_cflag == wanted.c_cflag && current.c_lflag == wanted.c_lflag &&
                      current.c_cc[VMIN] == wanted.c_cc[VMIN] &&
                      current.c_cc[VTIME] == wanted.c_cc[VTIME] &&
                      ::cfgetispeed(&current) == ::cfgetispeed(&wanted) &&
                      ::cfgetospeed(&current) == ::cfgetospeed(&wanted);
    if (!same && ::tcsetattr(m_fd, TCSANOW, &wanted) != 0)
        failSetUp(errno);

    // Opening raises DTR and RTS again. A pseudo-terminal has no modem lines to drop; once that
    // is known, the connection stops asking.
    if (m_modemLines == ModemLines::Absent)
        return;
    const int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(m_fd, TIOCMBIC, &lines) == 0)
        m_modemLines = ModemLines::Present;
    else if (errno == ENOTTY || errno == EINVAL)
        m_modemLines = ModemLines::Absent;
    else
        failSetUp(errno);
}

void ComPort::takeLock()
{
    switch (m_lock.take(m_lockPath)) {
    case LockFile::Result::Taken:
    case LockFile::Result::NoLock:
        return;
    case LockFile::Result::Held:
        failOpen(details(PortError::Reason::InUse, 0, m_lock.holder()), QString(), kInUse);
    case LockFile::Result::NotRegular:
        failOpen(details(PortError::Reason::InUse), QString(),
                 kInUse +
                     QStringLiteral(": its lock file %1 is not a regular file").arg(m_lockPath));
    }
}

void ComPort::failSetUp(int error)
{
    failOpen(QStringLiteral("Cannot set up"), error, PortError::reasonForTransfer(error));
}

void ComPort::failOpen(const QString &action, int error, PortError::Reason reason)
{
    failOpen(details(reason, error), action + QLatin1Char(' '),
             QStringLiteral(": ") + systemError(error));
}

void ComPort::failOpen(const PortError::Details &details,
                       const QString &before,
                       const QString &after)
{
    if (m_fd >= 0) {
        // Only a mode we set is ours to clear.
        if (m_exclusive)
            ::ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
        m_fd = -1;
        m_exclusive = false;
    }
    forgetResolution();
    throw PortError(details, before, after);
}

void ComPort::closeDevice()
{
    if (m_fd < 0)
        return;
    // The exclusive flag outlives our descriptor when someone else still holds the tty.
    if (m_exclusive)
        ::ioctl(m_fd, TIOCNXCL);
    const int result = ::close(m_fd);
    const int error = errno;
    m_fd = -1;
    m_exclusive = false;
    if (!m_holdConnection)
        forgetResolution(); // each exchange was a connection of its own
    qCDebug(lcSerial).noquote() << "closed" << where();
    if (result != 0 && error != EINTR)
        throw PortError(details(PortError::reasonForTransfer(error), error),
                        QStringLiteral("Cannot close "), QStringLiteral(": ") + systemError(error));
}

void ComPort::releaseLock()
{
    m_lock.release();
}

void ComPort::failTransfer(const QString &what, int error) const
{
    const PortError::Reason reason = PortError::reasonForTransfer(error);
    if (reason == PortError::Reason::Disconnected)
        throw PortError(details(reason, error), QString(),
                        QStringLiteral(": the device was disconnected"));
    throw PortError(details(reason, error), what, QStringLiteral(": ") + systemError(error));
}

int ComPort::read(void *buffer, int count)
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
    const PortWait readable{m_fd, POLLIN, m_stopDescriptor};
    // Queued bytes are taken even when the time-outs are zero: one look always happens.
    for (bool first = true; received < count; first = false) {
        const Nanoseconds end =
            received > 0 ? std::min(totalEnd, lastByte + milliseconds(m_timeouts.readInterval))
                         : totalEnd;
        if (!first && monotonicNow() >= end)
            break;
        const short events = waitFor(readable, end);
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
        qCDebug(lcSerial).noquote()
            << m_openPort << "read"
            << hex(QByteArrayView(static_cast<const char *>(buffer), received));
    return received;
}

int ComPort::write(const void *data, int count)
{
    requireOpen();
    if (count <= 0)
        return 0;
    const auto *bytes = static_cast<const char *>(data);
    const Nanoseconds end =
        monotonicNow() + milliseconds(m_timeouts.writeTotalConstant +
                                      std::int64_t(m_timeouts.writeTotalPerByte) * count);
    int sent = 0;
    const PortWait writable{m_fd, POLLOUT, m_stopDescriptor};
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
        const short events = waitFor(writable, end);
        if (events & POLLOUT)
            continue;
        if (events & (POLLHUP | POLLERR))
            failTransfer(QString(), EIO);
        if (events & POLLNVAL)
            failTransfer(QStringLiteral("Cannot write to "), EBADF);
    }
    if (sent < count)
        qCDebug(lcSerial).noquote() << m_openPort << "write timed out after"
                                    << hex(QByteArrayView(static_cast<const char *>(data), sent));
    else
        qCDebug(lcSerial).noquote()
            << m_openPort << "write" << hex(QByteArrayView(static_cast<const char *>(data), sent));
    return sent;
}

void ComPort::clear(Direction direction)
{
    requireOpen();
    const int queue = direction == Direction::Both    ? TCIOFLUSH
                      : direction == Direction::Input ? TCIFLUSH
                                                      : TCOFLUSH;
    if (::tcflush(m_fd, queue) != 0)
        failTransfer(QStringLiteral("Cannot clear the buffers of "), errno);
}

bool deviceExists(const QString &devicePath)
{
    struct stat info
    {
    };
    return !devicePath.isEmpty() && ::stat(QFile::encodeName(devicePath).constData(), &info) == 0;
}
