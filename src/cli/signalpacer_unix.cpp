/*
 * Paces a run with blocked signals that are collected synchronously by sigtimedwait, so no handler
 * ever interrupts the work between waits. The constructor fixes the signal sets and the mask;
 * wait() and stopSignal() then take pending signals from them and keep the first stop signal in
 * m_received. Output goes straight to a descriptor, with a broken pipe told apart from other
 * failures.
 */
#include "cli/signalpacer.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

bool ignored(int signal)
{
    struct sigaction current
    {
    };
    // With SA_SIGINFO set the handler is held in the other member, sa_sigaction, so sa_handler is
    // not to be compared then.
    return ::sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
           current.sa_handler == SIG_IGN;
}

} // namespace

struct SignalPacer::Signals
{
    sigset_t stop{};
    sigset_t wait{}; // the stop signals and SIGUSR1
};

SignalPacer::SignalPacer()
    : m_signals(std::make_unique<Signals>())
{
    sigemptyset(&m_signals->stop);
    // A blocked signal stays pending even while it is ignored: one that is ignored is left out.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        if (!ignored(signal))
            sigaddset(&m_signals->stop, signal);
    }
    m_signals->wait = m_signals->stop;
    sigaddset(&m_signals->wait, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &m_signals->wait, nullptr);
    m_stopDescriptor = ::signalfd(-1, &m_signals->stop, SFD_NONBLOCK | SFD_CLOEXEC);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    m_clock.start();
}

SignalPacer::~SignalPacer()
{
    if (m_stopDescriptor >= 0)
        ::close(m_stopDescriptor);
}

bool SignalPacer::wait(qint64 ms)
{
    if (stopSignal())
        return false;
    const qint64 deadline = m_clock.elapsed() + ms;
    for (;;) {
        runPeriodicIfDue();
        qint64 left = deadline - m_clock.elapsed();
        if (left <= 0)
            return true;
        // The wait ends early for a periodic call that falls inside it.
        if (const std::optional<qint64> periodic = periodicLeftMs())
            left = std::min(left, std::max<qint64>(1, *periodic));
        // Whole seconds and the rest in nanoseconds: 1500 ms becomes 1 s and 500000000 ns.
        const timespec timeout{time_t(left / 1000), long(left % 1000) * 1000000L};
        const int signal = sigtimedwait(&m_signals->wait, nullptr, &timeout);
        if (signal == SIGUSR1) {
            if (statisticsWanted)
                statisticsWanted();
            // The deadline is fixed, so statistics requests do not lengthen the wait.
            continue;
        }
        if (signal > 0) {
            m_received = signal;
            return false;
        }
        if (errno == EAGAIN && m_clock.elapsed() >= deadline)
            return true;
    }
}

int SignalPacer::stopSignal()
{
    // sigtimedwait removes the signal it returns, so it is remembered: later calls give the same
    // answer. The zero timeout makes this a poll.
    if (m_received == 0) {
        const timespec now{0, 0};
        const int signal = sigtimedwait(&m_signals->stop, nullptr, &now);
        if (signal > 0)
            m_received = signal;
    }
    return m_received;
}

void SignalPacer::endBy(int signal)
{
    std::fflush(nullptr);
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    // A blocked signal only becomes pending here; unblocking it below delivers it with the default
    // action set above.
    std::raise(signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    // Only reached when the signal does not end the program after all.
    _exit(128 + signal);
}

bool DescriptorOutput::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        // A write may take only part of the bytes; the loop goes on from there, and repeats a call
        // interrupted by EINTR.
        if (written > 0) {
            done += written;
        } else if (written < 0 && errno != EINTR) {
            m_closed = errno == EPIPE;
            return false;
        }
    }
    return true;
}

bool isTerminal(int fd)
{
    return ::isatty(fd) == 1;
}
