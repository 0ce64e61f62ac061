#include "platform/lockfile.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

Q_LOGGING_CATEGORY(lcLock, "pmeter.serial", QtWarningMsg)

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

QString g_directory = QStringLiteral("/run/lock");
int g_settleMs = 1000;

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
    std::this_thread::sleep_for(milliseconds(ms));
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool processAlive(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

// The process a lock file's content names, when it is this one or one that lives.
std::optional<qint64> liveOwner(const QByteArray &content)
{
    const std::optional<qint64> owner = lockFilePid(content);
    if (owner && (*owner == ::getpid() || processAlive(*owner)))
        return owner;
    return std::nullopt;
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
    if (lockFilePid(lock.content))
        return liveOwner(lock.content) ? Verdict::Held : Verdict::Stale;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const auto age = std::chrono::seconds(now.tv_sec - lock.info.st_mtim.tv_sec) +
                     std::chrono::nanoseconds(now.tv_nsec - lock.info.st_mtim.tv_nsec);
    return age < milliseconds(settleMs) ? Verdict::Young : Verdict::Stale;
}

// Our own files in the lock folder: a lock is written into "LTMP.<PID>.XXXXXX" before it is linked
// to its name, so that a file left by a process killed in between can be told apart.
const char kOwnFilePrefix[] = "LTMP.";

QByteArray ownFilePattern(const QByteArray &folder)
{
    return folder + kOwnFilePrefix + QByteArray::number(qint64(::getpid())) + ".XXXXXX";
}

// The process that made an own file of ours by that name, when the name is of that form.
std::optional<qint64> ownFileMaker(const char *name)
{
    const QByteArray text(name);
    if (!text.startsWith(kOwnFilePrefix))
        return std::nullopt;
    const QList<QByteArray> parts = text.split('.');
    if (parts.size() != 3 || parts.at(2).size() != 6)
        return std::nullopt;
    return lockFilePid(parts.at(1));
}

// Removes the own files that processes killed between making and linking them left behind. Only
// regular files are touched, and only those whose maker does not run any more.
void removeStaleOwnFiles(const QByteArray &folder)
{
    DIR *const listing = ::opendir(folder.isEmpty() ? "." : folder.constData());
    if (!listing)
        return;
    const int listed = ::dirfd(listing);
    while (const dirent *entry = ::readdir(listing)) {
        const std::optional<qint64> maker = ownFileMaker(entry->d_name);
        if (!maker || *maker == ::getpid() || processAlive(*maker))
            continue;
        struct stat info = {};
        if (::fstatat(listed, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode)) {
            qCDebug(lcLock) << "removing" << entry->d_name << "left by process" << *maker;
            ::unlinkat(listed, entry->d_name, 0);
        }
    }
    ::closedir(listing);
}

struct TakeResult
{
    LockFile::Result result = LockFile::Result::NoLock;
    struct stat file = {};        // the lock file we made, when taken
    std::optional<qint64> holder; // when held: its owner, if the file names one that lives
};

enum class OwnFile {
    NotMade,    // the folder takes no files
    Incomplete, // made, but not written whole
    Made,
};

// Makes our own file that holds this process's lock content: `ownPath` is its pattern and
// becomes its name, `made` tells the file.
OwnFile makeOwnFile(QByteArray &ownPath, struct stat &made)
{
    const int own = ::mkostemp(ownPath.data(), O_CLOEXEC);
    if (own < 0)
        return OwnFile::NotMade;
    const QByteArray content =
        QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + '\n';
    ssize_t written;
    do {
        written = ::write(own, content.constData(), size_t(content.size()));
    } while (written < 0 && errno == EINTR);
    const bool whole =
        written == content.size() && ::fchmod(own, 0644) == 0 && ::fstat(own, &made) == 0;
    ::close(own);
    return whole ? OwnFile::Made : OwnFile::Incomplete;
}

// What one attempt decided: look again, or the take's end.
struct Decision
{
    enum class Next {
        LookAgain,
        Finish,   // with `result`; our own file goes
        TookOver, // our own file replaced a stale lock: it is the lock now
    } next = Next::LookAgain;
    LockFile::Result result = LockFile::Result::Held;
    std::optional<qint64> holder;
};

Decision lookAgain()
{
    return {};
}

Decision finishWith(LockFile::Result result, std::optional<qint64> holder = std::nullopt)
{
    return {Decision::Next::Finish, result, holder};
}

// Replaces the stale lock `lock` at `path` by our own file, under flock() on the stale lock's
// inode and only while it is still the file at the path.
Decision takeOverStale(const QByteArray &path, const QByteArray &ownPath, ExistingLock &lock)
{
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
        pause(1); // another program is taking it over right now
        return lookAgain();
    }
    struct stat now = {};
    if (::lstat(path.constData(), &now) != 0 || !sameFile(now, lock.info))
        return lookAgain(); // someone took it over before us
    lock.content = lockContent(lock.fd);
    if (const std::optional<qint64> owner = liveOwner(lock.content))
        return finishWith(LockFile::Result::Held, owner);
    qCDebug(lcLock) << "taking over stale lock" << path;
    if (::rename(ownPath.constData(), path.constData()) == 0)
        return {Decision::Next::TookOver, LockFile::Result::Taken, std::nullopt};
    // Not ours to replace (another user's, in a sticky folder).
    return finishWith(LockFile::Result::Held);
}

// One look at the lock that stands at `path`; a young lock is waited for until `settled`.
Decision judgeExisting(const QByteArray &path,
                       const QByteArray &ownPath,
                       int settleMs,
                       SteadyClock::time_point settled)
{
    ExistingLock lock;
    examineLock(path, lock);
    switch (lock.kind) {
    case ExistingLock::Kind::Gone:
        return lookAgain(); // released meanwhile: link again
    case ExistingLock::Kind::NotRegular:
        return finishWith(LockFile::Result::NotRegular);
    case ExistingLock::Kind::Unreadable:
        return finishWith(LockFile::Result::Held);
    case ExistingLock::Kind::Read:
        break;
    }
    const Verdict verdict = judgeLock(lock, settleMs);
    if (verdict == Verdict::Held)
        return finishWith(LockFile::Result::Held, liveOwner(lock.content));
    if (verdict == Verdict::Young && SteadyClock::now() < settled) {
        pause(10);
        return lookAgain();
    }
    return takeOverStale(path, ownPath, lock);
}

// Links our own file to the lock's name, judging what stands there until it is ours or given up.
Decision linkOwnFile(const QByteArray &path, const QByteArray &ownPath, int settleMs)
{
    const auto settled = SteadyClock::now() + milliseconds(settleMs);
    // Enough for a young lock to settle, and for another program to finish its take-over.
    const auto giveUp = settled + milliseconds(500);
    for (;;) {
        if (::link(ownPath.constData(), path.constData()) == 0)
            return finishWith(LockFile::Result::Taken);
        if (errno == EINTR)
            continue;
        if (errno != EEXIST)
            return finishWith(LockFile::Result::NoLock);
        const Decision decision = judgeExisting(path, ownPath, settleMs, settled);
        if (decision.next != Decision::Next::LookAgain)
            return decision;
        if (SteadyClock::now() >= giveUp)
            return finishWith(LockFile::Result::Held);
    }
}

// Takes the lock file at `path` for this process. The lock is written whole into a file of our
// own first and linked to its name, so no reader ever sees it empty or half written. A stale
// lock is replaced only under flock() on its own inode, and only while it is still the file at
// the path: of two programs that both found the same stale lock, the second finds either the
// inode locked or another file at the path, and looks again (and finds a live owner).
TakeResult takeLockFile(const QByteArray &path, int settleMs)
{
    TakeResult taken;
    const QByteArray folder = path.left(path.lastIndexOf('/') + 1);
    removeStaleOwnFiles(folder);
    QByteArray ownPath = ownFilePattern(folder);
    const OwnFile own = makeOwnFile(ownPath, taken.file);
    if (own == OwnFile::NotMade)
        return taken; // the folder takes no files: no lock, as with no folder
    const Decision decision = own == OwnFile::Made ? linkOwnFile(path, ownPath, settleMs)
                                                   : finishWith(LockFile::Result::NoLock);
    if (decision.next != Decision::Next::TookOver)
        ::unlink(ownPath.constData());
    taken.result = decision.result;
    taken.holder = decision.holder;
    return taken;
}

// Removes the lock file at `path` only while it is the file we made and still names us.
void removeOwnLock(const QByteArray &path, quint64 device, quint64 inode)
{
    ExistingLock lock;
    examineLock(path, lock);
    if (lock.kind != ExistingLock::Kind::Read || quint64(lock.info.st_dev) != device ||
        quint64(lock.info.st_ino) != inode || lockFilePid(lock.content) != ::getpid()) {
        qCDebug(lcLock) << "lock" << path << "is no longer ours; left in place";
        return;
    }
    ::unlink(path.constData());
}

// The lock files this process holds, with the number of its ports that use each.
struct SharedLock
{
    QByteArray path;
    quint64 device;
    quint64 inode;
    pid_t process; // a forked child inherits the list but not the locks
    int users;
};

std::mutex g_sharedLocksMutex;
std::vector<SharedLock> g_sharedLocks;

} // namespace

std::optional<qint64> lockFilePid(const QByteArray &content)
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
    return pid;
}

std::optional<QString> processName(qint64 pid)
{
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/comm";
    int fd;
    do {
        fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::nullopt;
    char name[64];
    ssize_t got;
    do {
        got = ::read(fd, name, sizeof name);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    const QString text = got > 0 ? QString::fromLocal8Bit(name, got).trimmed() : QString();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QString LockFile::pathFor(const QString &devicePath)
{
    const QString folder = directory();
    if (folder.isEmpty() || ::access(QFile::encodeName(folder).constData(), W_OK) != 0)
        return QString();
    return folder + QLatin1Char('/') + lockFileName(devicePath);
}

LockFile::Result LockFile::take(const QString &path)
{
    release();
    m_holder.reset();
    const QByteArray name = QFile::encodeName(path);
    const std::lock_guard<std::mutex> guard(g_sharedLocksMutex);
    const pid_t self = ::getpid();
    for (SharedLock &shared : g_sharedLocks) {
        struct stat now = {};
        if (shared.process == self && shared.path == name && ::lstat(name.constData(), &now) == 0 &&
            S_ISREG(now.st_mode) && quint64(now.st_dev) == shared.device &&
            quint64(now.st_ino) == shared.inode) {
            ++shared.users;
            m_path = path;
            m_held = true;
            m_device = shared.device;
            m_inode = shared.inode;
            return Result::Taken;
        }
    }
    const TakeResult taken = takeLockFile(name, g_settleMs);
    if (taken.result == Result::Taken) {
        g_sharedLocks.push_back(
            {name, quint64(taken.file.st_dev), quint64(taken.file.st_ino), self, 1});
        m_path = path;
        m_held = true;
        m_device = quint64(taken.file.st_dev);
        m_inode = quint64(taken.file.st_ino);
    }
    m_holder = taken.holder;
    return taken.result;
}

void LockFile::release()
{
    if (!m_held)
        return;
    m_held = false;
    const QByteArray name = QFile::encodeName(m_path);
    const std::lock_guard<std::mutex> guard(g_sharedLocksMutex);
    const pid_t self = ::getpid();
    const auto shared =
        std::find_if(g_sharedLocks.begin(), g_sharedLocks.end(), [&](const SharedLock &entry) {
            return entry.process == self && entry.path == name && entry.device == m_device &&
                   entry.inode == m_inode;
        });
    if (shared != g_sharedLocks.end()) {
        if (--shared->users > 0)
            return;
        g_sharedLocks.erase(shared);
    }
    removeOwnLock(name, m_device, m_inode);
}

void LockFile::setDirectory(const QString &directory)
{
    g_directory = directory;
}

QString LockFile::directory()
{
    return g_directory;
}

void LockFile::setSettleTime(int milliseconds)
{
    g_settleMs = std::max(milliseconds, 0);
}

int LockFile::settleTime()
{
    return g_settleMs;
}
