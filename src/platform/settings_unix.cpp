#include "platform/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<QByteArray> settingsFileBytes(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info
    {
    };
    // Anything but a regular file is not even opened: opening a FIFO or a device may block or
    // have effects of its own (a serial port raises its modem lines).
    if (name.isEmpty() || ::stat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    int fd;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::nullopt;

    QByteArray bytes;
    qsizetype got = 0;
    // The path may have changed since the look above.
    bool ok =
        ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= maxSettingsFileSize;
    if (ok)
        bytes.resize(qsizetype(info.st_size) + 1);
    while (ok) {
        if (got == bytes.size()) {
            // The file grew since fstat; one byte over the limit is enough to refuse it.
            if (got > maxSettingsFileSize)
                break;
            bytes.resize(std::min<qsizetype>(bytes.size() * 2, maxSettingsFileSize + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n > 0)
            got += n;
        else if (n == 0)
            break;
        else if (errno != EINTR)
            ok = false;
    }
    ::close(fd);
    if (!ok || got > maxSettingsFileSize)
        return std::nullopt;
    bytes.truncate(got);
    return bytes;
}

namespace {

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EINTR)
            return false;
    }
    return true;
}

} // namespace

// QSettings keeps a file it has parsed, by its path, and takes it again unread while its size
// and modification time (to the millisecond) stay the same: a settings file rewritten with the
// same size within one tick of the file system's clock would read as it was. So QSettings parses
// the bytes taken from the file we looked at, from a file in memory whose modification time no
// copy before it had.
SettingsGroups settingsFromText(const QByteArray &bytes)
{
    static std::atomic<qint64> copies{0};
    const int fd = ::memfd_create("pmeter.conf", MFD_CLOEXEC);
    if (fd < 0)
        return {};
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(++copies), 0}};
    SettingsGroups groups;
    if (writeAll(fd, bytes) && ::futimens(fd, times) == 0)
        groups = groupsOfIniFile(QStringLiteral("/proc/self/fd/%1").arg(fd));
    ::close(fd);
    return groups;
}

QString settingsFilePath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/pmeter/pmeter.conf");
}

bool writeSettings(const QString &group, const SettingsGroup &values)
{
    QString path = settingsFilePath();
    struct stat info
    {
    };
    const bool exists = ::stat(QFile::encodeName(path).constData(), &info) == 0;
    if (!exists && errno != ENOENT)
        return false;
    // What is there is read without blocking; anything that is no settings file stays as it is.
    std::optional<QByteArray> bytes;
    if (exists) {
        bytes = settingsFileBytes(path);
        if (!bytes)
            return false;
        path = QFileInfo(path).canonicalFilePath(); // a link stays a link
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;

    // QSettings writes a copy under a new name, which no stale parse of the file can stand for
    // (see settingsFromText), and the copy then takes the file's place whole.
    QTemporaryFile copy(path + QStringLiteral(".XXXXXX"));
    if (!copy.open() || (bytes && copy.write(*bytes) != bytes->size()) || !copy.flush())
        return false;
    copy.close();
    {
        QSettings settings(copy.fileName(), QSettings::IniFormat);
        for (auto value = values.begin(); value != values.end(); ++value)
            settings.setValue(group + QLatin1Char('/') + value.key(), value.value());
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return false;
    }
    if (exists)
        ::chmod(QFile::encodeName(copy.fileName()).constData(), info.st_mode & 07777);
    if (::rename(QFile::encodeName(copy.fileName()).constData(),
                 QFile::encodeName(path).constData()) != 0)
        return false;
    copy.setAutoRemove(false);
    return true;
}
