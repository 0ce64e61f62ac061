#include "virtualinstrument.h"

#include "platform/messagetext.h"
#include "platform/portnames.h"
#include "platform/settings.h"
#include "portmap.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSim, "pmeter.sim", QtInfoMsg)

namespace {

using Clock = std::chrono::steady_clock;

// 19200 baud, 8N1: ten bits a byte.
constexpr auto kWireByteTime = std::chrono::nanoseconds(1'000'000'000LL * 10 / 19200);
// How long a reply waits for room in the line before the rest is dropped: nobody is reading.
constexpr int kWriteStallMs = 1000;
// While nobody holds the line, the master may report a hang-up; look again after this.
constexpr int kIdlePauseMs = 50;
// How long the line must be quiet before the opens and closes seen meanwhile are looked at.
constexpr int kQuietMs = 5;
// A hang-up waits this long at most for the program to take the bytes that went out before it.
constexpr int kHangUpWaitMs = 2000;
constexpr auto kTakenPoll = std::chrono::milliseconds(1);

// "<call>: <the system's text>" for the call that just failed.
QString callFailed(const char *call)
{
    const int error = errno;
    return QStringLiteral("%1: %2").arg(QLatin1String(call), systemError(error));
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

// A field of a reply up to its first zero byte.
QByteArray fieldText(const QByteArray &reply, int first, int size)
{
    const QByteArray field = reply.mid(first, size);
    const qsizetype zero = field.indexOf('\0');
    return zero < 0 ? field : field.left(zero);
}

// Whether a descriptor in a process's fd folder is the terminal `line` is open on; `ownFd` (or
// -1) is left out.
bool holdsDevice(DIR *descriptors, const struct stat &line, long ownFd)
{
    while (const dirent *entry = readdir(descriptors)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || fd == ownFd)
            continue;
        struct stat target = {};
        if (fstatat(dirfd(descriptors), entry->d_name, &target, 0) != 0) {
            if (errno == EACCES)
                return false; // none of this process's descriptors can be looked at
            continue;
        }
        if (S_ISCHR(target.st_mode) && target.st_rdev == line.st_rdev)
            return true;
    }
    return false;
}

} // namespace

VirtualInstrument::VirtualInstrument()
    : VirtualInstrument(Options{})
{}

VirtualInstrument::VirtualInstrument(Options options)
    : m_options([&] {
        if (options.identification.isEmpty())
            options.identification = sim::defaultIdentification();
        return options;
    }())
    , m_wireTiming(m_options.wireTiming)
    , m_parser(m_options.unlockByte)
    , m_power(m_options.seed)
    , m_random(m_options.seed)
{
    m_identification = m_options.identification;
    if (m_options.chaos)
        m_chaos.emplace(*m_options.chaos);
}

QByteArray VirtualInstrument::AnsweredReading::valueText() const
{
    return fieldText(reply, 0, sim::kValueFieldSize);
}

QByteArray VirtualInstrument::AnsweredReading::unitText() const
{
    return fieldText(reply, sim::kValueFieldSize, sim::kUnitFieldSize);
}

VirtualInstrument::~VirtualInstrument()
{
    stop();
    closeFd(m_stoppedLine);
    unmapPort();
}

bool VirtualInstrument::start(QString *error)
{
    if (isRunning())
        return true;
    stop(); // a worker that ended with a hang-up
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) {
        if (error)
            *error = callFailed("eventfd");
        return false;
    }
    if (!openLine(error)) {
        closeFd(m_wake);
        return false;
    }
    m_parser.reset();
    m_stopping = false;
    m_worker = std::thread(&VirtualInstrument::run, this);
    return true;
}

void VirtualInstrument::stop()
{
    if (m_worker.joinable()) {
        m_stopping = true;
        eventfd_write(m_wake, 1);
        m_worker.join();
    }
    holdStoppedLineNumber();
    closeLine();
    closeFd(m_wake);
}

void VirtualInstrument::holdStoppedLineNumber()
{
    // Pseudo-terminal numbers are handed out again at once, and a program that still has this
    // line's name from its connect would open whatever terminal came next, another program's
    // too. While nobody has the line open, its master stays with us and its slave is locked: an
    // open fails as for an unplugged port. (Held by a program, the line hangs up as it closes.)
    if (m_master < 0 || lineHeldByOthers())
        return;
    int locked = 1;
    if (ioctl(m_master, TIOCSPTLCK, &locked) != 0)
        return;
    closeFd(m_stoppedLine);
    m_stoppedLine = m_master;
    m_master = -1;
}

bool VirtualInstrument::restart(QString *error)
{
    stop();
    return start(error) && remap(error);
}

bool VirtualInstrument::remap(QString *error)
{
    QString file;
    QString port;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        file = m_mappedFile;
        port = m_mappedPort;
    }
    if (!port.isEmpty() && !writeMap(file, port, slavePath())) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(file);
        return false;
    }
    return true;
}

bool VirtualInstrument::isRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lineOpen;
}

QString VirtualInstrument::slavePath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slavePath;
}

VirtualInstrument::State VirtualInstrument::state() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

void VirtualInstrument::setState(const State &state)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state = state;
}

void VirtualInstrument::setFault(Fault fault, int parameter)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fault = {fault, parameter};
}

sim::FaultSetting VirtualInstrument::fault() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fault;
}

void VirtualInstrument::setWireTiming(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wireTiming = on;
}

void VirtualInstrument::setFixedReading(const QByteArray &value, const QByteArray &unit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fixedReply = sim::fixedReadingReply(value, unit);
}

void VirtualInstrument::setIdentification(const QByteArray &identification)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_identification = identification;
}

void VirtualInstrument::clearFixedReading()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fixedReply.reset();
}

QList<QByteArray> VirtualInstrument::frames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

void VirtualInstrument::clearFrames()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.clear();
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a count, then a time-out in ms
bool VirtualInstrument::waitForFrames(int count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_frames.size() >= count; });
}

int VirtualInstrument::readingsAnswered() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readingsAnswered;
}

QList<VirtualInstrument::AnsweredReading> VirtualInstrument::answeredReadings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answered;
}

void VirtualInstrument::clearAnsweredReadings()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answered.clear();
}

int VirtualInstrument::hangUps() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hangUps;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a count, then a time-out in ms
bool VirtualInstrument::waitForHangUps(int count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_hangUps >= count; });
}

bool VirtualInstrument::mapPort(const QString &comName)
{
    const QString path = slavePath();
    if (path.isEmpty())
        return false;
    unmapPort();
    const QString file = settingsFilePath();
    const QString port = normalisePortName(comName);
    if (!writeMap(file, port, path))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mappedFile = file;
    m_mappedPort = port;
    return true;
}

void VirtualInstrument::unmapPort()
{
    QString file;
    QString port;
    QString path;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        file = m_mappedFile;
        port = m_mappedPort;
        path = m_mappedPath;
        m_mappedFile.clear();
        m_mappedPort.clear();
        m_mappedPath.clear();
    }
    if (port.isEmpty())
        return;
    // Another instrument may have taken the name since: then the entry stays.
    sim::unmapPortInFile(file, port, path);
}

bool VirtualInstrument::writeMap(const QString &file, const QString &portName, const QString &path)
{
    if (!QDir().mkpath(QFileInfo(file).absolutePath()) || !sim::mapPortInFile(file, portName, path))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mappedPath = path;
    return true;
}

bool VirtualInstrument::openLine(QString *error)
{
    auto fail = [&](const char *what) {
        if (error)
            *error = callFailed(what);
        closeLine();
        return false;
    };

    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0)
        return fail("posix_openpt");
    if (grantpt(m_master) != 0)
        return fail("grantpt");
    if (unlockpt(m_master) != 0)
        return fail("unlockpt");
    char name[128] = {};
    if (ptsname_r(m_master, name, sizeof name) != 0)
        return fail("ptsname_r");
    if (fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK) != 0)
        return fail("fcntl");

    // Raw at once: a line discipline in cooked mode would echo the replies back to us.
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (m_slave < 0)
        return fail("open slave");
    termios settings{};
    if (tcgetattr(m_slave, &settings) != 0)
        return fail("tcgetattr");
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&settings, B19200);
    cfsetospeed(&settings, B19200);
    if (tcsetattr(m_slave, TCSANOW, &settings) != 0)
        return fail("tcsetattr");

    // Without the watch the line still works; only the exclusive-use flag is not released.
    m_watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (m_watch >= 0 &&
        inotify_add_watch(m_watch, name, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
        closeFd(m_watch);

    ++m_line;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_slavePath = QString::fromLocal8Bit(name);
    m_lineOpen = true;
    return true;
}

void VirtualInstrument::closeLine()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lineOpen = false;
    }
    closeFd(m_watch);
    closeFd(m_slave);
    closeFd(m_master);
}

void VirtualInstrument::run()
{
    // While requests come, the opens and closes of the line wait until it has been quiet for a
    // moment: waking up for a program's close between two of its exchanges would hold its next
    // reply back (three times the bare round trip, measured here).
    bool busy = false;
    while (!m_stopping) {
        pollfd fds[] = {{m_wake, POLLIN, 0}, {m_master, POLLIN, 0}, {m_watch, POLLIN, 0}};
        const nfds_t count = m_watch >= 0 && !busy ? 3 : 2;
        const int ready = poll(fds, count, busy ? kQuietMs : -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            qCWarning(lcSim, "poll: %s", std::strerror(errno));
            return;
        }
        if (ready == 0) {
            busy = false;
            continue;
        }
        if (fds[0].revents)
            return;
        if (count == 3 && (fds[2].revents & POLLIN))
            releaseExclusiveUse();
        if (!serveMaster(fds[1].revents, busy))
            return;
    }
}

bool VirtualInstrument::serveMaster(short events, bool &busy)
{
    if (events & POLLIN) {
        busy = true;
        return readMaster();
    }
    if (events & (POLLHUP | POLLERR))
        pause(kIdlePauseMs);
    return true;
}

bool VirtualInstrument::readMaster()
{
    char buffer[256];
    const ssize_t received = ::read(m_master, buffer, sizeof buffer);
    if (received <= 0) {
        if (received == 0 || errno == EIO)
            pause(kIdlePauseMs);
        return true;
    }
    const qint64 now = nowMs();
    const int line = m_line;
    for (ssize_t i = 0; i < received; ++i) {
        const std::optional<sim::Frame> frame =
            m_parser.feed(static_cast<std::uint8_t>(buffer[i]), now);
        if (frame && !handle(*frame))
            return false;
        // The rest was sent down a line that has hung up since.
        if (m_line != line)
            break;
    }
    return true;
}

bool VirtualInstrument::replug()
{
    // Plugged in again at once, so that a long run goes on: the program finds the new line
    // through the port map when it next opens the port.
    QString error;
    if (!openLine(&error) || !remap(&error)) {
        qCWarning(lcSim) << "the line does not come back:" << error;
        return false;
    }
    m_parser.reset();
    qCDebug(lcSim) << "back on" << slavePath();
    return true;
}

bool VirtualInstrument::handle(const sim::Frame &frame)
{
    using Kind = sim::Frame::Kind;
    QByteArray reply;
    sim::FaultSetting fault;
    bool wireTiming = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        fault = m_fault;
        wireTiming = m_wireTiming;
        switch (frame.kind) {
        case Kind::Reading: {
            const double power = m_power.next();
            reply = m_fixedReply ? *m_fixedReply : sim::readingReply(m_state, power);
            break;
        }
        case Kind::Command:
            reply = sim::applyCommand(m_state, frame.bytes, m_power.last()).value_or(QByteArray());
            break;
        case Kind::Reset:
            sim::resetState(m_state);
            break;
        case Kind::MemoryRead: {
            const auto byteAt = [&](int i) {
                return std::uint16_t(std::uint8_t(frame.bytes.at(i)));
            };
            reply = sim::memoryReply(m_identification, std::uint16_t(byteAt(0) | byteAt(1) << 8),
                                     std::uint16_t(byteAt(2) | byteAt(3) << 8));
            break;
        }
        case Kind::Unlock:
        case Kind::Unknown:
            break;
        }
    }

    const bool isReading = frame.kind == Kind::Reading;
    const bool setFault = fault.fault != Fault::None;
    if (m_chaos && !reply.isEmpty()) {
        const sim::FaultSetting drawn = m_chaos->next(isReading, int(reply.size()));
        if (!setFault)
            fault = drawn;
    }
    reply = sim::distortReply(reply, isReading, fault, m_random);
    const bool hangUp = fault.fault == Fault::HangUp && !reply.isEmpty();
    if (hangUp)
        reply = reply.left(fault.parameter);
    {
        // Listed and counted before the bytes go out, so whoever has the reply finds its request.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.append(frame.bytes);
        if (isReading && !reply.isEmpty()) {
            ++m_readingsAnswered;
            m_answered.append({reply, fault});
        }
        m_changed.notify_all();
    }
    const int gapMs = fault.fault == Fault::Trickle ? fault.parameter : 0;
    const int written = writeReply(reply, gapMs, wireTiming);
    qCDebug(lcSim) << "frame" << frame.bytes.toHex(' ') << "reply"
                   << reply.left(written).toHex(' ');

    if (!hangUp)
        return true;
    waitUntilTaken(kHangUpWaitMs);
    if (setFault) {
        // Before the line goes dead, so that whoever sees it dead sees the fault spent.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fault = {};
    }
    closeLine();
    qCDebug(lcSim) << "hung up";
    const bool back = m_chaos && replug();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_hangUps;
    }
    m_changed.notify_all();
    return back;
}

int VirtualInstrument::writeReply(const QByteArray &reply, int gapMs, bool wireTiming)
{
    if (gapMs <= 0 && !wireTiming)
        return writeAll(reply.constData(), int(reply.size()));
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < reply.size(); ++i) {
        if (i > 0) {
            const Clock::time_point next = gapMs > 0
                                               ? Clock::now() + std::chrono::milliseconds(gapMs)
                                               : start + i * kWireByteTime;
            if (!waitUntil(next))
                return i;
        }
        if (writeAll(reply.constData() + i, 1) != 1)
            return i;
    }
    return int(reply.size());
}

int VirtualInstrument::writeAll(const char *data, int size)
{
    int done = 0;
    while (done < size) {
        const ssize_t sent = ::write(m_master, data + done, size_t(size - done));
        if (sent > 0) {
            done += int(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno != EAGAIN)
            break;
        pollfd fds[] = {{m_wake, POLLIN, 0}, {m_master, POLLOUT, 0}};
        if (poll(fds, 2, kWriteStallMs) <= 0 || fds[0].revents || !(fds[1].revents & POLLOUT))
            break;
    }
    return done;
}

bool VirtualInstrument::waitUntil(Clock::time_point deadline)
{
    for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return true;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
        pollfd wake{m_wake, POLLIN, 0};
        const int ready = ppoll(&wake, 1, &timeout, nullptr);
        if (ready > 0 || m_stopping)
            return false;
    }
}

void VirtualInstrument::waitUntilTaken(int limitMs)
{
    // Closing the master flushes what the program has not read yet, so a reply cut by a hang-up
    // would lose its first bytes too. Polling the slave pushes bytes still on their way into its
    // queue, so "not readable" means the program has them.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        pollfd line{m_slave, POLLIN, 0};
        if (poll(&line, 1, 0) <= 0 || !(line.revents & POLLIN))
            return;
        if (Clock::now() >= deadline || !waitUntil(Clock::now() + kTakenPoll))
            return;
    }
}

void VirtualInstrument::pause(int ms)
{
    waitUntil(Clock::now() + std::chrono::milliseconds(ms));
}

void VirtualInstrument::releaseExclusiveUse()
{
    // A program that opened the line for exclusive use has closed it again. The flag lives as long
    // as the terminal, which our own slave descriptor keeps alive, so without this the next open
    // by anyone but root would fail with EBUSY. But a close is not always the holder's: root is
    // let in to a held line, and a program that then finds the flag set closes at once. The flag
    // goes only when nobody has the line open any more, as on a real port's last close.
    alignas(inotify_event) char events[4096];
    bool openedLast = false;
    for (;;) {
        const ssize_t size = ::read(m_watch, events, sizeof events);
        if (size <= 0)
            break;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= size;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            openedLast = (event->mask & IN_OPEN) != 0;
            at += ssize_t(sizeof(inotify_event)) + event->len;
        }
    }
#ifdef TIOCGEXCL
    int exclusive = 0;
    if (ioctl(m_slave, TIOCGEXCL, &exclusive) == 0 && !exclusive)
        return;
#endif
    // Opened again since the last close (a program opens for every exchange): the line has a
    // holder now, and its close brings us back here. Looking through every process's
    // descriptors takes far longer than an exchange.
    if (openedLast)
        return;
    if (!lineHeldByOthers())
        ioctl(m_slave, TIOCNXCL);
}

bool VirtualInstrument::lineHeldByOthers() const
{
    // Counting the watch's open and close events would not do: the kernel merges an event with
    // an identical one still unread, so two opens in a row count as one.
    struct stat line = {};
    if (fstat(m_slave, &line) != 0)
        return true;
    const pid_t self = getpid();
    DIR *processes = opendir("/proc");
    if (!processes)
        return true;
    bool held = false;
    while (!held) {
        const dirent *process = readdir(processes);
        if (!process)
            break;
        char *end = nullptr;
        const long pid = std::strtol(process->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        // Other users' descriptors are hidden; they cannot open our terminal either.
        const QByteArray folder = "/proc/" + QByteArray(process->d_name) + "/fd";
        DIR *descriptors = opendir(folder.constData());
        if (!descriptors)
            continue;
        held = holdsDevice(descriptors, line, pid == self ? m_slave : -1);
        closedir(descriptors);
    }
    closedir(processes);
    return held;
}
