#pragma once

#include <csignal>
#include <sys/resource.h>

// Limits the size of the regular files this process writes, so that a file refuses a write as a
// full disk would (EFBIG, SIGXFSZ ignored meanwhile). Devices and pipes are not limited; a lock
// file (11 bytes) still fits in a limit of 11 or more.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        struct sigaction ignore
        {
        };
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &m_previousAction);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        ::sigaction(SIGXFSZ, &m_previousAction, nullptr);
    }
    bool isSet() const { return m_set; }

private:
    rlimit m_previous{};
    struct sigaction m_previousAction
    {
    };
    bool m_set = false;
};
