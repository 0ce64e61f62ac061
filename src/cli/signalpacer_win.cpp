#include "cli/signalpacer.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>

namespace {

// The handler runs on a thread of its own that the system starts: it only sets these.
HANDLE g_stopEvent = nullptr; // manual reset: stays set once a stop is asked for
std::atomic<int> g_stopSignal{0};
HANDLE g_finished = nullptr; // set when the program ends, for a console that is closing

BOOL WINAPI onConsoleEvent(DWORD event)
{
    const bool closing =
        event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    int expected = 0;
    g_stopSignal.compare_exchange_strong(expected, closing ? SIGTERM : SIGINT);
    ::SetEvent(g_stopEvent);
    // The system ends a closing console's programs once this returns: the run gets the time to
    // finish its record and release the port first.
    if (closing)
        ::WaitForSingleObject(g_finished, 4000);
    return TRUE;
}

} // namespace

struct SignalPacer::Signals
{
};

SignalPacer::SignalPacer()
{
    if (!g_stopEvent)
        g_stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!g_finished)
        g_finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_stopEvent) {
        ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
        m_stopDescriptor = static_cast<int>(reinterpret_cast<std::intptr_t>(g_stopEvent));
    }
    // Texts go out as UTF-8 bytes, as on Linux.
    ::SetConsoleOutputCP(CP_UTF8);
    m_clock.start();
}

SignalPacer::~SignalPacer()
{
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    if (g_finished)
        ::SetEvent(g_finished);
}

bool SignalPacer::wait(qint64 ms)
{
    if (stopSignal())
        return false;
    const qint64 deadline = m_clock.elapsed() + ms;
    for (;;) {
        const qint64 left = deadline - m_clock.elapsed();
        if (left <= 0)
            return true;
        if (!g_stopEvent) {
            ::Sleep(DWORD(left));
            continue;
        }
        if (::WaitForSingleObject(g_stopEvent, DWORD(left)) == WAIT_OBJECT_0)
            return stopSignal() == 0;
    }
}

int SignalPacer::stopSignal()
{
    if (m_received == 0 && g_stopEvent && ::WaitForSingleObject(g_stopEvent, 0) == WAIT_OBJECT_0)
        m_received = g_stopSignal.load();
    return m_received;
}

void SignalPacer::endBy(int signal)
{
    std::fflush(nullptr);
    if (g_finished)
        ::SetEvent(g_finished);
    // The status a shell on Linux reports for the signal.
    ::ExitProcess(UINT(128 + signal));
}

namespace {

HANDLE standardHandle(int fd)
{
    return ::GetStdHandle(fd == kStandardError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

} // namespace

bool isTerminal(int fd)
{
    DWORD mode = 0;
    return ::GetConsoleMode(standardHandle(fd), &mode) != 0;
}

bool DescriptorOutput::write(const QByteArray &bytes)
{
    const HANDLE handle = standardHandle(m_fd);
    qsizetype done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.constData() + done, DWORD(bytes.size() - done), &written,
                         nullptr)) {
            const DWORD error = ::GetLastError();
            m_closed = error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA;
            return false;
        }
        done += qsizetype(written);
    }
    return true;
}
