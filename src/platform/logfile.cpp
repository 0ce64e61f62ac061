#include "logfile.h"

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
    if (fd < 0)
        return false;
    // Only a regular file has content to discard; a device such as /dev/full is written as is.
    struct stat info
    {
    };
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || (regular && ::ftruncate(fd, 0) != 0)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    m_fd = fd;
    m_regular = regular;
    m_end = 0;
    return true;
}

bool LogFile::write(const QByteArray &bytes)
{
    if (m_fd < 0)
        return false;
    if (bytes.isEmpty())
        return true;
    ssize_t written;
    do {
        written = ::write(m_fd, bytes.constData(), static_cast<size_t>(bytes.size()));
    } while (written < 0 && errno == EINTR);
    if (written == bytes.size()) {
        m_end += written;
        return true;
    }
    // A torn last line would pass for a record with whatever reads the file later.
    if (m_regular && written > 0) {
        if (::ftruncate(m_fd, m_end) != 0)
            qCDebug(lcLogFile) << "cannot take back a short write:" << qt_error_string(errno);
        ::lseek(m_fd, m_end, SEEK_SET);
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
