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
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

Q_LOGGING_CATEGORY(lcSerial, "pmeter.serial", QtWarningMsg)

QString g_lockDirectory = QStringLiteral("/run/lock");
int g_lockSettleMs = 1000;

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

void pause(int ms)
{
    timespec wait{0, long(ms) * 1000000};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool processAlive(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// What a lock file says when read from offset 0; a lock file is a few bytes.
QByteArray lockContent(int fd)
{
    char text[64];
    ssize_t got;
    do {
        got = ::pread(fd, text, sizeof text, 0);
    } while (got < 0 && errno == EINTR);
    return got > 0 ? QByteArray(text, int(got)) : QByteArray();
}

// An existing lock file as found at its path. Whatever is there is looked at without following
// a link and without opening anything but a regular file: a FIFO or a device planted under the
// lock's name (the lock folder is writable by everyone) must never block or wake anything.
struct ExistingLock
{
    enum class Kind { Gone, NotRegular, Unreadable, Read } kind = Kind::Gone;
    int fd = -1;
    struct stat info = {};
    QByteArray content;

    ExistingLock() = default;
    ExistingLock(const ExistingLock &) = delete;
    ExistingLock &operator=(const ExistingLock &) = delete;
    ~ExistingLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

void examineLock(const QByteArray &path, ExistingLock &lock)
{
    using Kind = ExistingLock::Kind;
    struct stat link = {};
    if (::lstat(path.constData(), &link) != 0) {
        lock.kind = errno == ENOENT ? Kind::Gone : Kind::Unreadable;
        return;
    }
    if (!S_ISREG(link.st_mode)) {
        lock.kind = Kind::NotRegular;
        return;
    }
    lock.fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (lock.fd < 0) {
        lock.kind = errno == ENOENT  ? Kind::Gone
                    : errno == ELOOP ? Kind::NotRegular
                                     : Kind::Unreadable;
        return;
    }
    if (::fstat(lock.fd, &lock.info) != 0) {
        lock.kind = Kind::Unreadable;
        return;
    }
    if (!S_ISREG(lock.info.st_mode)) {
        lock.kind = Kind::NotRegular;
        return;
    }
    // Replaced between the look and the open: look again.
    if (!sameFile(link, lock.info)) {
        lock.kind = Kind::Gone;
        return;
    }
    lock.content = lockContent(lock.fd);
    lock.kind = Kind::Read;
}

enum class Verdict { Held, Young, Stale };

// A lock whose owner lives is held. One that names no process yet may still be in the hands of a
// program that creates it first and writes its PID afterwards: young, until it has stood for the
// settle time. Everything else is stale.
Verdict judgeLock(const ExistingLock &lock, int settleMs)
{
    if (const std::optional<pid_t> owner = lockFilePid(lock.content))
        return *owner == ::getpid() || processAlive(*owner) ? Verdict::Held : Verdict::Stale;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const Nanoseconds age = (Nanoseconds(now.tv_sec) - lock.info.st_mtim.tv_sec) * 1000000000 +
                            (now.tv_nsec - lock.info.st_mtim.tv_nsec);
    return age < milliseconds(settleMs) ? Verdict::Young : Verdict::Stale;
}

enum class LockOutcome { Taken, NoLock, Held, NotRegular };

struct LockResult
{
    LockOutcome outcome = LockOutcome::NoLock;
    struct stat file = {}; // the lock file we made, when taken
};

// Takes the lock file at `path` for this process. The lock is written whole into a file of our
// own first and linked to its name, so no reader ever sees it empty or half written. A stale
// lock is replaced only under flock() on its own inode, and only while it is still the file at
// the path: of two programs that both found the same stale lock, the second finds either the
// inode locked or another file at the path, and looks again (and finds a live owner).
LockResult takeLockFile(const QByteArray &path, int settleMs)
{
    LockResult result;
    const int slash = path.lastIndexOf('/');
    QByteArray ownPath = path.left(slash + 1) + "LTMP.XXXXXX";
    const int own = ::mkostemp(ownPath.data(), O_CLOEXEC);
    if (own < 0)
        return result; // the folder takes no files: no lock, as with no folder
    const QByteArray content =
        QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + '\n';
    ssize_t written;
    do {
        written = ::write(own, content.constData(), size_t(content.size()));
    } while (written < 0 && errno == EINTR);
    const bool made =
        written == content.size() && ::fchmod(own, 0644) == 0 && ::fstat(own, &result.file) == 0;
    ::close(own);
    const auto finish = [&](LockOutcome outcome) {
        ::unlink(ownPath.constData());
        result.outcome = outcome;
        return result;
    };
    if (!made)
        return finish(LockOutcome::NoLock);

    const Nanoseconds start = monotonicNow();
    // Enough for a young lock to settle, and for another program to finish its take-over.
    const Nanoseconds giveUp = start + milliseconds(settleMs) + milliseconds(500);
    for (;;) {
        if (::link(ownPath.constData(), path.constData()) == 0)
            return finish(LockOutcome::Taken);
        if (errno == EINTR)
            continue;
        if (errno != EEXIST)
            return finish(LockOutcome::NoLock);

        ExistingLock lock;
        examineLock(path, lock);
        switch (lock.kind) {
        case ExistingLock::Kind::Gone:
            break; // released meanwhile: link again
        case ExistingLock::Kind::NotRegular:
            return finish(LockOutcome::NotRegular);
        case ExistingLock::Kind::Unreadable:
            return finish(LockOutcome::Held);
        case ExistingLock::Kind::Read: {
            Verdict verdict = judgeLock(lock, settleMs);
            if (verdict == Verdict::Held)
                return finish(LockOutcome::Held);
            if (verdict == Verdict::Young && monotonicNow() < start + milliseconds(settleMs)) {
                pause(10);
                break;
            }
            if (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
                pause(1); // another program is taking it over right now
                break;
            }
            struct stat now = {};
            if (::lstat(path.constData(), &now) != 0 || !sameFile(now, lock.info))
                break; // someone took it over before us
            lock.content = lockContent(lock.fd);
            if (const std::optional<pid_t> owner = lockFilePid(lock.content);
                owner && (*owner == ::getpid() || processAlive(*owner)))
                return finish(LockOutcome::Held);
            qCDebug(lcSerial) << "taking over stale lock" << path;
            if (::rename(ownPath.constData(), path.constData()) == 0) {
                result.outcome = LockOutcome::Taken;
                return result;
            }
            // Not ours to replace (another user's, in a sticky folder).
            return finish(LockOutcome::Held);
        }
        }
        if (monotonicNow() >= giveUp)
            return finish(LockOutcome::Held);
    }
}

// Removes the lock file at `path` only while it is the file we made and still names us.
void removeOwnLock(const QByteArray &path, dev_t device, ino_t inode)
{
    ExistingLock lock;
    examineLock(path, lock);
    if (lock.kind != ExistingLock::Kind::Read || lock.info.st_dev != device ||
        lock.info.st_ino != inode || lockFilePid(lock.content) != ::getpid()) {
        qCDebug(lcSerial) << "lock" << path << "is no longer ours; left in place";
        return;
    }
    ::unlink(path.constData());
}

// The lock files this process holds, with the number of its ports that use each. A lock file
// names a process, so every port of the program that opens the same device shares it.
struct SharedLock
{
    QByteArray path;
    dev_t device;
    ino_t inode;
    pid_t process; // a forked child inherits the list but not the locks
    int users;
};

std::mutex g_sharedLocksMutex;
std::vector<SharedLock> g_sharedLocks;

} // namespace

std::optional<pid_t> lockFilePid(const QByteArray &content)
{
    const QByteArray digits = content.trimmed();
    if (digits.isEmpty() || digits.size() > 10)
        return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    const qint64 pid = digits.toLongLong();
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    return pid_t(pid);
}

ComPort::ComPort() = default;

ComPort::~ComPort()
{
    try {
        close();
    } catch (const EComPort &) {
        // Nobody is left to tell; the descriptor is gone either way.
    }
    releaseLock();
}

void ComPort::setPort(const QString &name)
{
    m_port = normalisePortName(name);
    if (m_resolved && m_port != m_resolvedPort && !Connected())
        forgetResolution();
}

void ComPort::setDeviceResolver(DeviceResolver resolver)
{
    m_resolver = std::move(resolver);
    if (Connected())
        m_resolved = false; // the next open resolves; the lock goes with this connection
    else
        forgetResolution();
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

void ComPort::beginConnection()
{
    if (m_holdConnection)
        return;
    m_holdConnection = true;
    if (!Connected())
        forgetResolution();
}

void ComPort::endConnection()
{
    m_holdConnection = false;
    try {
        close();
    } catch (const EComPort &) {
        forgetResolution();
        throw;
    }
    forgetResolution();
}

void ComPort::setLockDirectory(const QString &directory)
{
    g_lockDirectory = directory;
}

QString ComPort::lockDirectory()
{
    return g_lockDirectory;
}

void ComPort::setLockSettleTime(int milliseconds)
{
    g_lockSettleMs = std::max(milliseconds, 0);
}

int ComPort::lockSettleTime()
{
    return g_lockSettleMs;
}

QString ComPort::where() const
{
    return QStringLiteral("%1 (%2)").arg(m_openPort, m_devicePath);
}

QString ComPort::currentDevicePath() const
{
    return m_resolver ? m_resolver(m_port) : devicePathFor(m_port);
}

void ComPort::resolve()
{
    releaseLock();
    m_devicePath = currentDevicePath();
    m_resolvedPort = m_port;
    m_lockPath.clear();
    const QString directory = lockDirectory();
    if (!directory.isEmpty() && ::access(QFile::encodeName(directory).constData(), W_OK) == 0)
        m_lockPath = directory + QLatin1Char('/') + lockFileName(m_devicePath);
    m_modemLines = ModemLines::Unknown;
    m_resolved = true;
}

void ComPort::forgetResolution()
{
    releaseLock();
    m_resolved = false;
}

void ComPort::open()
{
    if (!m_resolved || m_resolvedPort != m_port)
        resolve();
    m_openPort = m_port;
    // The lock comes first: a port that another program holds is never opened, so nothing of
    // ours can touch its terminal.
    if (!m_lockPath.isEmpty() && !m_lock.held)
        takeLock();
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

#ifdef TIOCGEXCL
    // Root opens a terminal that another program holds exclusively; everyone else gets EBUSY.
    // Refuse it all the same, and leave the holder's exclusive mode alone.
    int exclusive = 0;
    if (::ioctl(m_fd, TIOCGEXCL, &exclusive) == 0 && exclusive)
        failOpen(where() + QStringLiteral(" is in use by another program"), 0);
#endif
    if (::ioctl(m_fd, TIOCEXCL) != 0)
        failOpen(QStringLiteral("Cannot open ") + where(), errno);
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
        failOpen(QStringLiteral("Cannot set up ") + where(), errno);
    termios wanted = current;
    ::cfmakeraw(&wanted);
    wanted.c_cflag &= ~tcflag_t(CSIZE | PARENB | CSTOPB | CRTSCTS);
    wanted.c_cflag |= CS8 | CLOCAL | CREAD;
    wanted.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    wanted.c_cc[VMIN] = 0;
    wanted.c_cc[VTIME] = 0;
    if (::cfsetispeed(&wanted, B19200) != 0 || ::cfsetospeed(&wanted, B19200) != 0)
        failOpen(QStringLiteral("Cannot set up ") + where(), errno);
    const bool same = current.c_iflag == wanted.c_iflag && current.c_oflag == wanted.c_oflag &&
                      current.c_cflag == wanted.c_cflag && current.c_lflag == wanted.c_lflag &&
                      current.c_cc[VMIN] == wanted.c_cc[VMIN] &&
                      current.c_cc[VTIME] == wanted.c_cc[VTIME] &&
                      ::cfgetispeed(&current) == ::cfgetispeed(&wanted) &&
                      ::cfgetospeed(&current) == ::cfgetospeed(&wanted);
    if (!same && ::tcsetattr(m_fd, TCSANOW, &wanted) != 0)
        failOpen(QStringLiteral("Cannot set up ") + where(), errno);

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
        failOpen(QStringLiteral("Cannot set up ") + where(), errno);
}

void ComPort::takeLock()
{
    const QByteArray path = QFile::encodeName(m_lockPath);
    LockResult result;
    {
        const std::lock_guard<std::mutex> guard(g_sharedLocksMutex);
        const pid_t self = ::getpid();
        for (SharedLock &shared : g_sharedLocks) {
            struct stat now = {};
            if (shared.process == self && shared.path == path &&
                ::lstat(path.constData(), &now) == 0 && S_ISREG(now.st_mode) &&
                now.st_dev == shared.device && now.st_ino == shared.inode) {
                ++shared.users;
                m_lock = {true, shared.device, shared.inode};
                return;
            }
        }
        result = takeLockFile(path, g_lockSettleMs);
        if (result.outcome == LockOutcome::Taken) {
            g_sharedLocks.push_back({path, result.file.st_dev, result.file.st_ino, self, 1});
            m_lock = {true, result.file.st_dev, result.file.st_ino};
            return;
        }
    }
    switch (result.outcome) {
    case LockOutcome::Taken:
    case LockOutcome::NoLock:
        return;
    case LockOutcome::Held:
        failOpen(where() + QStringLiteral(" is in use by another program"), 0);
    case LockOutcome::NotRegular:
        failOpen(where() + QStringLiteral(" is in use by another program: its lock file %1 is "
                                          "not a regular file")
                               .arg(m_lockPath),
                 0);
    }
}

void ComPort::failOpen(const QString &what, int error)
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
    throw EComPort(error ? what + QStringLiteral(": ") + systemError(error) : what);
}

void ComPort::close()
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
        throw EComPort(QStringLiteral("Cannot close ") + where() + QStringLiteral(": ") +
                       systemError(error));
}

void ComPort::releaseLock()
{
    if (!m_lock.held)
        return;
    const HeldLock lock = m_lock;
    m_lock = {};
    const QByteArray path = QFile::encodeName(m_lockPath);
    const std::lock_guard<std::mutex> guard(g_sharedLocksMutex);
    const pid_t self = ::getpid();
    const auto shared =
        std::find_if(g_sharedLocks.begin(), g_sharedLocks.end(), [&](const SharedLock &entry) {
            return entry.process == self && entry.path == path && entry.device == lock.device &&
                   entry.inode == lock.inode;
        });
    if (shared != g_sharedLocks.end()) {
        if (--shared->users > 0)
            return;
        g_sharedLocks.erase(shared);
    }
    removeOwnLock(path, lock.device, lock.inode);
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
