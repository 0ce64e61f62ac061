#include "platform/logfile.h"

#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
Q_LOGGING_CATEGORY(lcLogFile, "pmeter.logfile", QtWarningMsg)
} // namespace

bool LogFile::create(const QString &fileName, Creation creation)
{
    close();
    m_error = 0;
    m_heldByAnotherRun = false;
    const QByteArray path = fileName.toLocal8Bit();
    if (path.isEmpty())
        return false;
    int fd;
    do {
        fd = ::open(path.constData(),
                    O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                        (creation == Creation::New ? O_EXCL : 0),
                    0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        m_error = errno;
        return false;
    }
    // Only a regular file has content to discard; a device such as /dev/full is written as is.
    struct stat info
    {
    };
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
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
