#include "platform/stopsignals.h"

#include <QMetaObject>
#include <QPointer>

#include <windows.h>

#include <csignal>

// The console's stop events. The system calls the handler on a thread of its own: it hands the
// stop to the GUI thread through the object's event queue.

namespace {

StopSignals *g_active = nullptr; // touched on the GUI thread, read by the handler
CRITICAL_SECTION g_lock;
bool g_lockReady = false;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    const int number = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
    ::EnterCriticalSection(&g_lock);
    if (g_active)
        QMetaObject::invokeMethod(
            g_active,
            [target = QPointer<StopSignals>(g_active), number] {
                if (target)
                    emit target->received(number);
            },
            Qt::QueuedConnection);
    const bool taken = g_active != nullptr;
    ::LeaveCriticalSection(&g_lock);
    return taken;
}

} // namespace

const std::vector<int> StopSignals::kSignals = {SIGTERM, SIGINT};

struct StopSignals::Previous
{
};

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
    if (!g_lockReady) {
        ::InitializeCriticalSection(&g_lock);
        g_lockReady = true;
    }
    if (g_active)
        return;
    ::EnterCriticalSection(&g_lock);
    g_active = this;
    ::LeaveCriticalSection(&g_lock);
    m_active = ::SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
    connect(this, &StopSignals::received, this, [this] { m_received = true; });
}

StopSignals::~StopSignals()
{
    if (g_active != this)
        return;
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    ::EnterCriticalSection(&g_lock);
    g_active = nullptr;
    ::LeaveCriticalSection(&g_lock);
}

void StopSignals::readPipe() {}

void ignoreFileSizeSignal() {}
