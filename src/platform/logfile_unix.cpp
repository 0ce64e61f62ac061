#include "platform/logfile.h"

#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
Q_LOGGING_CATEGORY(lcLogFile, "pmeter.logfile", QtWarningMsg)

constexpr int kOpenFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// The links followed on the way to the file at most, as the system's own limit.
constexpr int kMostLinks = 40;
// Looks at a name that keeps changing between the look and the open.
constexpr int kMostTries = 3;
constexpr qint64 kLookEveryMs = 1000;

int openRetrying(const QByteArray &path, int flags)
{
    int fd;
    do {
        fd = ::open(path.constData(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// Where someone but the user can add or replace a name, a link there may have been planted.
// Root can write anywhere and counts for no one else.
bool othersMayWrite(const struct stat &folder, uid_t user)
{
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
           (folder.st_uid != user && folder.st_uid != 0);
}

bool isDevice(mode_t mode)
{
    return S_ISCHR(mode) || S_ISBLK(mode);
}

// The link's target as a name to look at: relative to the link's folder. Empty, with errno,
// when it cannot be read.
QByteArray linkTarget(const QByteArray &link)
{
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(link.constData(), target.data(), size_t(target.size()));
    if (length <= 0 || length >= target.size()) {
        if (length >= 0)
            errno = ENAMETOOLONG;
        return {};
    }
    target.truncate(length);
    return target.startsWith('/') ? target : folderOf(link) + '/' + target;
}

// What a name leads to once the links at its end are followed as far as each may be.
struct Destination
{
    QByteArray name; // the last name looked at
    struct stat entry
    {
    };
    bool there = false;
    LogFile::Refusal refusal = LogFile::Refusal::None; // of the link at `name`
    int error = 0;
};

// A link is followed only when the user made it and no one else can have put it there.
LogFile::Refusal
linkRefusal(const QByteArray &link, const struct stat &entry, uid_t user, int &error)
{
    if (entry.st_uid != user)
        return LogFile::Refusal::ForeignLink;
    struct stat folder
    {
    };
    if (::stat(folderOf(link).constData(), &folder) != 0) {
        error = errno;
        return LogFile::Refusal::None;
    }
    return othersMayWrite(folder, user) ? LogFile::Refusal::LinkInSharedFolder
                                        : LogFile::Refusal::None;
}

Destination destinationOf(const QByteArray &path, uid_t user)
{
    Destination to;
    to.name = path;
    for (int links = 0; links <= kMostLinks; ++links) {
        if (::lstat(to.name.constData(), &to.entry) != 0) {
            if (errno != ENOENT)
                to.error = errno;
            return to;
        }
        to.there = true;
        if (!S_ISLNK(to.entry.st_mode))
            return to;
        to.refusal = linkRefusal(to.name, to.entry, user, to.error);
        if (to.refusal != LogFile::Refusal::None || to.error != 0)
            return to;
        to.name = linkTarget(to.name);
        if (to.name.isEmpty()) {
            to.error = errno;
            return to;
        }
        to.there = false;
    }
    to.error = ELOOP;
    return to;
}

// Opens the file that was looked at, and only that one: -1 with EAGAIN when another file, or a
// link, took its name meanwhile.
int openLookedAt(const Destination &to)
{
    const int fd = openRetrying(to.name, kOpenFlags | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT || errno == ELOOP)
            errno = EAGAIN;
        return -1;
    }
    struct stat opened
    {
    };
    if (::fstat(fd, &opened) == 0 && opened.st_dev == to.entry.st_dev &&
        opened.st_ino == to.entry.st_ino)
        return fd;
    ::close(fd);
    errno = EAGAIN;
    return -1;
}

} // namespace

int LogFile::refuse(Refusal refusal, const QByteArray &name)
{
    m_refusal = refusal;
    m_refusedName = QString::fromLocal8Bit(name);
    return -1;
}

// Links are followed here, not by the system, so that each one is judged; the file itself is
// opened with O_NOFOLLOW and must be the one that was looked at. A name that changes between the
// look and the open is looked at again.
int LogFile::openToReplace(const QByteArray &path)
{
    const uid_t user = ::geteuid();
    for (int tries = 0; tries < kMostTries; ++tries) {
        const Destination to = destinationOf(path, user);
        if (to.refusal != Refusal::None)
            return refuse(to.refusal, to.name);
        if (to.error != 0) {
            m_error = to.error;
            return -1;
        }
        // Opening a serial device would already change its lines.
        if (to.there && isDevice(to.entry.st_mode))
            return refuse(Refusal::Device, to.name);
        if (to.there && to.entry.st_uid != user)
            return refuse(Refusal::ForeignFile, to.name);
        const int fd =
            to.there ? openLookedAt(to) : openRetrying(to.name, kOpenFlags | O_CREAT | O_EXCL);
        if (fd >= 0)
            return fd;
        if (errno != EAGAIN && errno != EEXIST) {
            m_error = errno;
            return -1;
        }
    }
    m_error = EAGAIN;
    return -1;
}

bool LogFile::create(const QString &fileName, Creation creation)
{
    close();
    m_error = 0;
    m_heldByAnotherRun = false;
    m_refusal = Refusal::None;
    m_refusedName.clear();
    const QByteArray path = fileName.toLocal8Bit();
    if (path.isEmpty())
        return false;
    // O_EXCL follows no link and opens nothing that is there.
    const int fd = creation == Creation::New ? openRetrying(path, kOpenFlags | O_CREAT | O_EXCL)
                                             : openToReplace(path);
    if (fd < 0) {
        if (creation == Creation::New)
            m_error = errno;
        return false;
    }
    // Only a regular file has content to discard; a FIFO is written as it is.
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0) {
        m_error = errno;
        ::close(fd);
        return false;
    }
    const bool regular = S_ISREG(info.st_mode);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_error = errno;
        m_heldByAnotherRun = m_error == EWOULDBLOCK;
        ::close(fd);
        return false;
    }
    if (regular && ::ftruncate(fd, 0) != 0) {
        m_error = errno;
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_regular = regular;
    m_end = 0;
    m_path = path;
    m_device = quint64(info.st_dev);
    m_inode = quint64(info.st_ino);
    m_lastLook.reset();
    return true;
}

bool LogFile::write(const QByteArray &bytes)
{
    m_error = 0;
    if (m_fd < 0)
        return false;
    qsizetype done = 0;
    // A write cut short says nothing of why; the write of the rest does.
    for (int tries = 0; done < bytes.size() && tries < 2;) {
        const ssize_t written =
            ::write(m_fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        ++tries;
        if (written < 0) {
            m_error = errno;
            break;
        }
        done += written;
    }
    if (done == bytes.size()) {
        m_end += done;
        return true;
    }
    // A torn last line would pass for a record with whatever reads the file later.
    if (m_regular && done > 0) {
        const int reason = m_error;
        if (::ftruncate(m_fd, m_end) != 0)
            qCDebug(lcLogFile) << "cannot take back a short write:" << qt_error_string(errno);
        ::lseek(m_fd, m_end, SEEK_SET);
        m_error = reason;
    }
    return false;
}

void LogFile::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool LogFile::stillThere(qint64 monotonicMs)
{
    if (m_fd < 0)
        return false;
    if (m_lastLook && monotonicMs >= *m_lastLook && monotonicMs - *m_lastLook < kLookEveryMs)
        return true;
    m_lastLook = monotonicMs;
    // The open file keeps its inode, so no other file can have it: a name that still leads to
    // that inode is this file's, and a deleted file has no name left that does.
    struct stat named
    {
    };
    if (::stat(m_path.constData(), &named) == 0)
        return quint64(named.st_dev) == m_device && quint64(named.st_ino) == m_inode;
    // A folder that can no longer be searched says nothing of the file.
    return errno != ENOENT && errno != ENOTDIR;
}

FileKind fileKind(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return FileKind::Missing;
    if (S_ISDIR(info.st_mode))
        return FileKind::Directory;
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))
        return FileKind::Pipe;
    return FileKind::Other;
}
