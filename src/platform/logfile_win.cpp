#include "platform/logfile.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <windows.h>

#include <cerrno>
#include <cstdint>

namespace {

Q_LOGGING_CATEGORY(lcLogFile, "pmeter.logfile", QtWarningMsg)

HANDLE handleOf(int descriptor)
{
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(descriptor));
}

// The C library's number for a Win32 error, so that the texts are those the Linux build gives.
int errnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
        return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}

} // namespace

bool LogFile::create(const QString &fileName, Creation creation)
{
    close();
    m_error = 0;
    m_heldByAnotherRun = false;
    if (fileName.isEmpty())
        return false;
    // Shared for reading only: another run's create fails while this one writes.
    const HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(fileName.utf16()),
                                        GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        creation == Creation::New ? CREATE_NEW : OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        m_heldByAnotherRun = error == ERROR_SHARING_VIOLATION;
        m_error = m_heldByAnotherRun ? EWOULDBLOCK : errnoOf(error);
        return false;
    }
    const bool regular = ::GetFileType(handle) == FILE_TYPE_DISK;
    if (regular && !::SetEndOfFile(handle)) {
        m_error = errnoOf(::GetLastError());
        ::CloseHandle(handle);
        return false;
    }
    m_fd = static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
    m_regular = regular;
    m_end = 0;
    return true;
}

bool LogFile::write(const QByteArray &bytes)
{
    m_error = 0;
    if (m_fd < 0)
        return false;
    const HANDLE handle = handleOf(m_fd);
    qsizetype done = 0;
    // A write cut short says nothing of why; the write of the rest does.
    for (int tries = 0; done < bytes.size() && tries < 2; ++tries) {
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.constData() + done, DWORD(bytes.size() - done), &written,
                         nullptr)) {
            m_error = errnoOf(::GetLastError());
            break;
        }
        done += qsizetype(written);
    }
    if (done == bytes.size()) {
        m_end += done;
        return true;
    }
    // A torn last line would pass for a record with whatever reads the file later.
    if (m_regular && done > 0) {
        LARGE_INTEGER end;
        end.QuadPart = m_end;
        if (!::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle))
            qCDebug(lcLogFile) << "cannot take back a short write:" << ::GetLastError();
    }
    return false;
}

void LogFile::close()
{
    if (m_fd >= 0) {
        ::CloseHandle(handleOf(m_fd));
        m_fd = -1;
    }
}

bool LogFile::stillThere(qint64)
{
    // Opened without FILE_SHARE_DELETE, the file can be neither deleted nor renamed while open.
    return m_fd >= 0;
}

FileKind fileKind(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return FileKind::Missing;
    if (info.isDir())
        return FileKind::Directory;
    return FileKind::Other; // a file, a device; Windows' pipes have no name in the file system
}
