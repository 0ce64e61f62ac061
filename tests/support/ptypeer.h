#pragma once

#include <QByteArray>
#include <QString>
#include <QTest>

#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// The far end of a pseudo-terminal for tests of the serial port: the test writes and reads the
// master while the code under test opens the slave path. It keeps a slave descriptor of its own
// so that the master does not see a hang-up while the port under test is closed.
class PtyPeer
{
public:
    PtyPeer()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        const char *name = ::ptsname(m_master);
        if (!name)
            return;
        m_slavePath = QString::fromLocal8Bit(name);
        m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw{};
        if (m_slave < 0 || ::tcgetattr(m_slave, &raw) != 0)
            return;
        // At once, or the slave echoes what the master writes.
        ::cfmakeraw(&raw);
        ::tcsetattr(m_slave, TCSANOW, &raw);
    }
    ~PtyPeer()
    {
        join();
        closeMaster();
        if (m_slave >= 0)
            ::close(m_slave);
    }
    PtyPeer(const PtyPeer &) = delete;
    PtyPeer &operator=(const PtyPeer &) = delete;

    bool ready() const { return m_master >= 0 && m_slave >= 0; }
    QString slavePath() const { return m_slavePath; }
    int slave() const { return m_slave; }

    // Whether the terminal is in exclusive mode (TIOCEXCL), where the kernel can tell.
    std::optional<bool> exclusive() const
    {
#ifdef TIOCGEXCL
        int on = 0;
        if (::ioctl(m_slave, TIOCGEXCL, &on) == 0)
            return on != 0;
#endif
        return std::nullopt;
    }

    void send(const QByteArray &bytes)
    {
        QCOMPARE(::write(m_master, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    }

    // Up to `count` bytes the port wrote, waiting at most a few seconds for them.
    QByteArray receive(int count)
    {
        QByteArray bytes;
        while (bytes.size() < count) {
            pollfd entry{m_master, POLLIN, 0};
            if (::poll(&entry, 1, 5000) <= 0)
                break;
            char chunk[256];
            const ssize_t got = ::read(
                m_master, chunk, std::min<size_t>(sizeof chunk, size_t(count - bytes.size())));
            if (got <= 0)
                break;
            bytes.append(chunk, int(got));
        }
        return bytes;
    }

    // A hang-up: the line goes dead for the port under test.
    void closeMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

    // From a thread of its own, while the test's thread waits in a read: takes `requestSize`
    // bytes into `received`, then sends `reply`, or hangs up when told to. Read `received` only
    // after join().
    void answerInBackground(int requestSize, const QByteArray &reply, bool hangUp)
    {
        m_thread = std::thread([this, requestSize, reply, hangUp]() {
            received = receive(requestSize);
            if (received.size() < requestSize)
                return;
            if (hangUp)
                closeMaster();
            else if (::write(m_master, reply.constData(), size_t(reply.size())) != reply.size())
                received.clear();
        });
    }

    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    QByteArray received;

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    std::thread m_thread;
};
