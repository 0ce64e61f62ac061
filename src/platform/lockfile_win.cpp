#include "platform/lockfile.h"

// Windows keeps a second program off a COM port by itself (the port is opened without sharing):
// no lock files there.

namespace {

QString g_directory;
int g_settleMs = 1000;

} // namespace

std::optional<qint64> lockFilePid(const QByteArray &)
{
    return std::nullopt;
}

std::optional<QString> processName(qint64)
{
    return std::nullopt;
}

QString LockFile::pathFor(const QString &)
{
    return QString();
}

LockFile::Result LockFile::take(const QString &)
{
    return Result::NoLock;
}

void LockFile::release()
{
    m_held = false;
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
    g_settleMs = milliseconds;
}

int LockFile::settleTime()
{
    return g_settleMs;
}
