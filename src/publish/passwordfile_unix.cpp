/*
 * Reads an operator's password file with plain POSIX calls: the open descriptor is checked for
 * kind and size, read to its end, and one line end is cut off. A failure after the open is kept as
 * a text first, so that the descriptor is closed on a single path before the caller gets nothing
 * and the reason.
 */
#include "publish/publisher.h"

#include "platform/messagetext.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kMaxPasswordFileBytes = qint64{64} * 1024;

} // namespace

std::optional<QByteArray> readPasswordFile(const QString &path, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do {
        // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, which fstat() then
        // turns away.
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = systemError(errno);
        return std::nullopt;
    }
    struct stat info
    {
    };
    QByteArray content;
    QString failure;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        failure = QStringLiteral("it is not a regular file");
    } else if (info.st_size > kMaxPasswordFileBytes) {
        failure = QStringLiteral("it is larger than 64 KiB");
    } else {
        content.resize(qsizetype(info.st_size));
        qsizetype done = 0;
        while (done < content.size() && failure.isEmpty()) {
            const ssize_t got = ::read(fd, content.data() + done, size_t(content.size() - done));
            if (got > 0)
                done += got;
            else if (got == 0)
                content.truncate(done);
            else if (errno != EINTR)
                failure = systemError(errno);
        }
    }
    ::close(fd);
    if (!failure.isEmpty()) {
        *error = failure;
        return std::nullopt;
    }
    // "abc\r\n" gives "abc", and "abc\n\n" keeps its first line feed.
    if (content.endsWith('\n'))
        content.chop(content.endsWith("\r\n") ? 2 : 1);
    return content;
}
