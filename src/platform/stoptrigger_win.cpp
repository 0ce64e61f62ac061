#include "platform/stoptrigger.h"

#include <windows.h>

#include <cstdint>

// A manual-reset event: the Windows port waits on it beside its overlapped transfer. The handle
// travels in the descriptor member, as the port's own handle does.

namespace {

HANDLE eventOf(int descriptor)
{
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(descriptor));
}

} // namespace

StopTrigger::StopTrigger()
{
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event)
        m_read = static_cast<int>(reinterpret_cast<std::intptr_t>(event));
}

StopTrigger::~StopTrigger()
{
    if (m_read >= 0)
        ::CloseHandle(eventOf(m_read));
}

void StopTrigger::trigger()
{
    if (m_read >= 0)
        ::SetEvent(eventOf(m_read));
}

void StopTrigger::reset()
{
    if (m_read >= 0)
        ::ResetEvent(eventOf(m_read));
}
