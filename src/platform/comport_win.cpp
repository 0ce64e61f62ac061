/*
 * Runs a serial port through overlapped Win32 I/O, so that a stop event can end a blocked
 * transfer. openDevice() resolves the device path if it has none for the current port, stores the
 * handle in m_fd and sets up the line; read(), write() and clear() use that handle until
 * closeDevice() puts m_fd back to -1. A Transfer on the stack carries one read or write and waits
 * for the driver or the stop event. Win32 errors become PortError reasons through two tables, one
 * for opening and one for a handle already open.
 */
#include "platform/comport.h"

#include "platform/commtimeouts.h"
#include "platform/messagetext.h"
#include "platform/portnames.h"

#include <QLoggingCategory>

#include <windows.h>

#include <cstdint>

// The Win32 comm API. The handle is kept in the descriptor member: 64-bit Windows gives handles
// that fit in 32 bits (they stay valid when truncated and sign-extended), so a handle travels as
// an int, as the stop event does in setStopDescriptor().

namespace {

Q_LOGGING_CATEGORY(lcSerial, "pmeter.serial", QtWarningMsg)

const QString kInUse = QStringLiteral(" is in use by another program");

HANDLE handleOf(int descriptor)
{
    // The step through intptr_t extends the sign: -2 becomes 0xFFFFFFFFFFFFFFFE on 64-bit Windows,
    // where an unsigned step would give 0xFFFFFFFE, another handle.
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(descriptor));
}

// The stop event, nullptr for none (-1).
HANDLE stopEvent(int descriptor)
{
    return descriptor < 0 ? nullptr : handleOf(descriptor);
}

int descriptorOf(HANDLE handle)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

// The system's text for a Win32 error, without the full stop and line end it comes with.
QString win32Error(DWORD error)
{
    wchar_t *text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence
    // the cast of &text and the LocalFree() below. IGNORE_INSERTS is needed because no arguments
    // are passed for placeholders such as %1.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message = length > 0 ? QString::fromWCharArray(text, int(length)).trimmed()
                                 : QStringLiteral("system error %1").arg(error);
    if (text)
        ::LocalFree(text);
    // Works only after trimmed(): "Access is denied." followed by CR LF loses its line end first,
    // then the full stop.
    while (message.endsWith(QLatin1Char('.')))
        message.chop(1);
    return message;
}

// The same code can mean something else here than in reasonForTransfer(): "access denied" is InUse
// while opening but Disconnected on an open handle.
PortError::Reason reasonForOpen(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED: // what a port that another program holds gives
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return PortError::Reason::InUse;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
        return PortError::Reason::NotFound;
    case ERROR_PRIVILEGE_NOT_HELD:
        return PortError::Reason::PermissionDenied;
    default:
        return PortError::Reason::Io;
    }
}

PortError::Reason reasonForTransfer(DWORD error)
{
    // What a pulled converter looks like: a real driver fails its handle with "access denied",
    // "not ready" or "device not connected"; a closed pseudo-terminal under wine breaks the pipe.
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_NOT_READY:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BROKEN_PIPE:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DEVICE_REMOVED:
        return PortError::Reason::Disconnected;
    default:
        return PortError::Reason::Io;
    }
}

COMMTIMEOUTS commTimeouts(const ComTimeouts &timeouts, int count)
{
    const DriverTimeouts driver = driverTimeouts(timeouts, count);
    COMMTIMEOUTS result{};
    result.ReadIntervalTimeout = driver.readInterval;
    result.ReadTotalTimeoutMultiplier = driver.readTotalPerByte;
    result.ReadTotalTimeoutConstant = driver.readTotalConstant;
    result.WriteTotalTimeoutMultiplier = driver.writeTotalPerByte;
    result.WriteTotalTimeoutConstant = driver.writeTotalConstant;
    return result;
}

// Lets read() leave the driver alone when it already has the wanted values.
bool sameTimeouts(const COMMTIMEOUTS &a, const COMMTIMEOUTS &b)
{
    return a.ReadIntervalTimeout == b.ReadIntervalTimeout &&
           a.ReadTotalTimeoutMultiplier == b.ReadTotalTimeoutMultiplier &&
           a.ReadTotalTimeoutConstant == b.ReadTotalTimeoutConstant &&
           a.WriteTotalTimeoutMultiplier == b.WriteTotalTimeoutMultiplier &&
           a.WriteTotalTimeoutConstant == b.WriteTotalTimeoutConstant;
}

// One overlapped transfer with an event of its own.
class Transfer
{
public:
    // Manual-reset and not signalled at first: finish() may wait on the event twice, and an
    // auto-reset event would be used up by the first wait.
    Transfer() { m_overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Transfer()
    {
        if (m_overlapped.hEvent)
            ::CloseHandle(m_overlapped.hEvent);
    }
    // The system keeps the address of m_overlapped while a transfer runs, and the event has one
    // owner that closes it.
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    bool ready() const { return m_overlapped.hEvent != nullptr; }
    OVERLAPPED *overlapped() { return &m_overlapped; }

    // Waits for the transfer that `started` began on `port`; returns the bytes moved, or
    // raises StopRequested when `stop` is signalled first, the transfer cancelled. *error gets
    // the failure, 0 when there was none; the driver's time-outs are none.
    DWORD finish(HANDLE port, BOOL started, HANDLE stop, DWORD *error)
    {
        *error = 0;
        DWORD moved = 0;
        if (!started) {
            const DWORD failure = ::GetLastError();
            // ERROR_IO_PENDING is the normal answer of an overlapped call that goes on in the
            // background; with any other code nothing was started, so there is nothing to wait
            // for.
            if (failure != ERROR_IO_PENDING) {
                *error = failure;
                return 0;
            }
            // Without a stop event the GetOverlappedResult() below does the waiting.
            if (stop) {
                // The order matters: when both are signalled the lower index is reported, so a
                // transfer that is already complete wins over the stop.
                const HANDLE events[2] = {m_overlapped.hEvent, stop};
                const DWORD which = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
                // CancelIoEx() only asks for the cancel. The wait after it keeps the OVERLAPPED
                // and the caller's buffer alive until the driver has let go of them; throwing
                // sooner would unwind memory still in use.
                if (which == WAIT_OBJECT_0 + 1) {
                    ::CancelIoEx(port, &m_overlapped);
                    ::GetOverlappedResult(port, &m_overlapped, &moved, TRUE);
                    throw StopRequested();
                }
            }
        }
        if (!::GetOverlappedResult(port, &m_overlapped, &moved, TRUE)) {
            const DWORD failure = ::GetLastError();
            // A time-out leaves *error at 0, so the caller gets a short count, possibly 0, instead
            // of an exception.
            if (failure != ERROR_TIMEOUT && failure != ERROR_SEM_TIMEOUT)
                *error = failure;
        }
        return moved;
    }

private:
    OVERLAPPED m_overlapped{};
};

} // namespace

void ComPort::resolve()
{
    m_devicePath = currentDevicePath();
    // Remembers which port name the path belongs to, so that openDevice() notices a changed m_port
    // and resolves again.
    m_resolvedPort = m_port;
    m_resolved = true;
}

void ComPort::forgetResolution()
{
    m_resolved = false;
}

void ComPort::openDevice()
{
    if (!m_resolved || m_resolvedPort != m_port)
        resolve();
    m_openPort = m_port;
    // No sharing: a second program's open fails as long as this one has the port.
    const HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(m_devicePath.utf16()),
                                        GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED, nullptr);
    // CreateFileW() reports failure with INVALID_HANDLE_VALUE, not with nullptr.
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        const PortError::Reason reason = reasonForOpen(error);
        if (reason == PortError::Reason::InUse)
            failOpen(details(reason, int(error)), QString(), kInUse);
        failOpen(QStringLiteral("Cannot open"), int(error), reason);
    }
    // Stored before setUpTerminal(), because failOpen() finds the handle to close in m_fd if the
    // set-up fails.
    m_fd = descriptorOf(handle);
    setUpTerminal();
    qCDebug(lcSerial).noquote() << "opened" << where();
}

void ComPort::setUpTerminal()
{
    const HANDLE handle = handleOf(m_fd);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Starts from the driver's present state, so the DCB fields not assigned below keep their
    // values.
    if (!::GetCommState(handle, &dcb))
        failSetUp(int(::GetLastError()));
    dcb.BaudRate = CBR_19200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    // Win32 supports binary mode only. With flow control, error replacement and null stripping
    // off, the driver neither holds back output nor alters or drops data bytes by value.
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    // If TRUE, a line error would make the driver refuse further transfers until ClearCommError()
    // is called, which nothing here does.
    dcb.fAbortOnError = FALSE;
    if (!::SetCommState(handle, &dcb))
        failSetUp(int(::GetLastError()));
    // Starting values for a count of 1. read() replaces them to suit its own count; write() sets
    // none and runs under whatever was set last.
    const COMMTIMEOUTS timeouts = commTimeouts(m_timeouts, 1);
    if (!::SetCommTimeouts(handle, const_cast<COMMTIMEOUTS *>(&timeouts)))
        failSetUp(int(::GetLastError()));
}

void ComPort::failSetUp(int error)
{
    // The port is already open at this point, so the error is judged by the transfer table.
    failOpen(QStringLiteral("Cannot set up"), error, reasonForTransfer(DWORD(error)));
}

void ComPort::failOpen(const QString &action, int error, PortError::Reason reason)
{
    failOpen(details(reason, error), action + QLatin1Char(' '),
             QStringLiteral(": ") + win32Error(DWORD(error)));
}

// Both overloads end here, and neither returns: openDevice() relies on that after its InUse case.
// The handle is closed and the resolution dropped before the throw, so the next attempt starts
// afresh.
void ComPort::failOpen(const PortError::Details &details,
                       const QString &before,
                       const QString &after)
{
    if (m_fd >= 0) {
        ::CloseHandle(handleOf(m_fd));
        m_fd = -1;
    }
    forgetResolution();
    throw PortError(details, before, after);
}

void ComPort::closeDevice()
{
    if (m_fd < 0)
        return;
    const BOOL closed = ::CloseHandle(handleOf(m_fd));
    // Taken at once, since the logging below could overwrite the thread's last error.
    const DWORD error = closed ? 0 : ::GetLastError();
    // Cleared even when CloseHandle() failed, so the same handle is never closed twice.
    m_fd = -1;
    // While the connection is held, the next openDevice() for the same port reuses the device
    // path.
    if (!m_holdConnection)
        forgetResolution();
    qCDebug(lcSerial).noquote() << "closed" << where();
    if (!closed)
        throw PortError(details(reasonForTransfer(error), int(error)),
                        QStringLiteral("Cannot close "), QStringLiteral(": ") + win32Error(error));
}

// Nothing to release: the share mode of 0 in openDevice() keeps others out, and closing the handle
// ends that.
void ComPort::releaseLock() {}

void ComPort::failTransfer(const QString &what, int error) const
{
    const PortError::Reason reason = reasonForTransfer(DWORD(error));
    if (reason == PortError::Reason::Disconnected)
        throw PortError(details(reason, error), QString(),
                        QStringLiteral(": the device was disconnected"));
    throw PortError(details(reason, error), what, QStringLiteral(": ") + win32Error(DWORD(error)));
}

int ComPort::read(void *buffer, int count)
{
    requireOpen();
    if (count <= 0)
        return 0;
    const HANDLE handle = handleOf(m_fd);
    // The totals depend on the count: set them when they change.
    COMMTIMEOUTS wanted = commTimeouts(m_timeouts, count);
    COMMTIMEOUTS current{};
    if (!::GetCommTimeouts(handle, &current) ||
        (!sameTimeouts(current, wanted) && !::SetCommTimeouts(handle, &wanted)))
        failTransfer(QStringLiteral("Cannot read from "), int(::GetLastError()));
    Transfer transfer;
    if (!transfer.ready())
        failTransfer(QStringLiteral("Cannot read from "), int(::GetLastError()));
    // No other Win32 call may come between this and finish(), which reads GetLastError() to tell a
    // pending transfer from a failed one.
    const BOOL started = ::ReadFile(handle, buffer, DWORD(count), nullptr, transfer.overlapped());
    DWORD error = 0;
    const DWORD got = transfer.finish(handle, started, stopEvent(m_stopDescriptor), &error);
    if (error != 0)
        failTransfer(QStringLiteral("Cannot read from "), int(error));
    // Reads that time out with nothing received are not logged.
    if (got > 0)
        qCDebug(lcSerial).noquote()
            << m_openPort << "read"
            << hex(QByteArrayView(static_cast<const char *>(buffer), qsizetype(got)));
    return int(got);
}

int ComPort::write(const void *data, int count)
{
    requireOpen();
    if (count <= 0)
        return 0;
    const HANDLE handle = handleOf(m_fd);
    Transfer transfer;
    if (!transfer.ready())
        failTransfer(QStringLiteral("Cannot write to "), int(::GetLastError()));
    const BOOL started = ::WriteFile(handle, data, DWORD(count), nullptr, transfer.overlapped());
    DWORD error = 0;
    const DWORD sent = transfer.finish(handle, started, stopEvent(m_stopDescriptor), &error);
    if (error != 0)
        failTransfer(QStringLiteral("Cannot write to "), int(error));
    // A short write is logged and returned, not retried: with 5 of 8 bytes sent the result is 5,
    // and the rest is left to the caller.
    if (int(sent) < count)
        qCDebug(lcSerial).noquote()
            << m_openPort << "write timed out after"
            << hex(QByteArrayView(static_cast<const char *>(data), qsizetype(sent)));
    else
        qCDebug(lcSerial).noquote()
            << m_openPort << "write"
            << hex(QByteArrayView(static_cast<const char *>(data), qsizetype(sent)));
    return int(sent);
}

void ComPort::clear(Direction direction)
{
    requireOpen();
    DWORD flags = 0;
    // Each test excludes the opposite direction, so a value that is neither Input nor Output sets
    // all four flags. The ABORT flags also end transfers still pending; the CLEAR flags empty the
    // driver's buffers.
    if (direction != Direction::Output)
        flags |= PURGE_RXCLEAR | PURGE_RXABORT;
    if (direction != Direction::Input)
        flags |= PURGE_TXCLEAR | PURGE_TXABORT;
    if (!::PurgeComm(handleOf(m_fd), flags))
        failTransfer(QStringLiteral("Cannot clear the buffers of "), int(::GetLastError()));
}

bool deviceExists(const QString &devicePath)
{
    // A COM name is a DOS device: it exists while the system lists it.
    QString name = devicePath;
    // QueryDosDeviceW() wants the bare name, so \\.\COM12 is looked up as COM12.
    if (name.startsWith(QLatin1String("\\\\.\\")))
        name = name.mid(4);
    wchar_t target[512];
    // Only the returned length counts, the target text is not used; 0 means the lookup failed, and
    // the full path is then tried as a file name.
    if (::QueryDosDeviceW(reinterpret_cast<const wchar_t *>(name.utf16()), target, 512) > 0)
        return true;
    return ::GetFileAttributesW(reinterpret_cast<const wchar_t *>(devicePath.utf16())) !=
           INVALID_FILE_ATTRIBUTES;
}
