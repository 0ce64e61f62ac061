#include "platform/stopsignals.h"

#include <QByteArray>
#include <QPointer>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads it");

// The pipe lives as long as the process: a handler still running on another thread while the
// object goes away must never write into a descriptor that has been closed and reused.
int g_readEnd = -1;
std::atomic<int> g_writeEnd{-1};
bool g_taken = false; // an object is active; touched on the GUI thread only

extern "C" void onStopSignal(int number)
{
    const int savedErrno = errno;
    const int fd = g_writeEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        // A full pipe drops the byte: plenty of stops are pending already.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

bool ignored(const struct sigaction &action)
{
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
}

} // namespace

namespace {
constexpr int kCaught[] = {SIGTERM, SIGINT, SIGHUP};
} // namespace

const std::vector<int> StopSignals::kSignals(std::begin(kCaught), std::end(kCaught));

struct StopSignals::Previous
{
    struct sigaction action[std::size(kCaught)] = {};
    bool installed[std::size(kCaught)] = {};
};

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
    , m_previous(std::make_unique<Previous>())
{
    if (g_taken)
        return;
    if (g_readEnd < 0) {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
            return;
        g_readEnd = fds[0];
        g_writeEnd.store(fds[1]);
    }
    g_taken = true;
    m_active = true;

    // Whatever an earlier object left unread is not ours.
    char stale[64];
    while (::read(g_readEnd, stale, sizeof stale) > 0) {
    }

    m_notifier = new QSocketNotifier(g_readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::readPipe);

    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction current
        {
        };
        if (::sigaction(kSignals[i], nullptr, &current) != 0 || ignored(current))
            continue;
        struct sigaction action
        {
        };
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        // Blocking calls elsewhere go on; the serial port's ppoll() handles EINTR itself.
        action.sa_flags = SA_RESTART;
        m_previous->installed[i] = ::sigaction(kSignals[i], &action, &m_previous->action[i]) == 0;
    }
}

StopSignals::~StopSignals()
{
    if (!m_active)
        return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        if (m_previous->installed[i])
            ::sigaction(kSignals[i], &m_previous->action[i], nullptr);
    }
    delete m_notifier;
    g_taken = false;
}

void StopSignals::readPipe()
{
    QByteArray numbers;
    char buffer[64];
    for (;;) {
        const ssize_t got = ::read(g_readEnd, buffer, sizeof buffer);
        if (got > 0)
            numbers.append(buffer, got);
        else if (got < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    // A receiver may delete this object.
    const QPointer<StopSignals> alive(this);
    for (const char number : std::as_const(numbers)) {
        if (!alive)
            return;
        m_received = true;
        emit received(static_cast<unsigned char>(number));
    }
}

void ignoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}
