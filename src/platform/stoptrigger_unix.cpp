/*
 * Signals through a non-blocking pipe: one byte written makes the read end readable, and it stays
 * so until reset() has emptied the pipe.
 */
#include "platform/stoptrigger.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

StopTrigger::StopTrigger()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_read = ends[0];
    m_write = ends[1];
}

StopTrigger::~StopTrigger()
{
    if (m_read >= 0)
        ::close(m_read);
    if (m_write >= 0)
        ::close(m_write);
}

void StopTrigger::trigger()
{
    if (m_write < 0)
        return;
    // A full pipe is readable already.
    ssize_t written;
    do {
        written = ::write(m_write, "x", 1);
    } while (written < 0 && errno == EINTR);
}

void StopTrigger::reset()
{
    if (m_read < 0)
        return;
    char drain[64];
    // Reads until nothing is left: the non-blocking read then fails with EAGAIN and ends the loop,
    // where a blocking one would hang.
    for (;;) {
        const ssize_t got = ::read(m_read, drain, sizeof drain);
        if (got > 0 || (got < 0 && errno == EINTR))
            continue;
        return;
    }
}
