#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A FIFO whose reader never reads and whose pipe is full: a log file that opens and then refuses
// every write at once, as a full disk does.
class FullFifo
{
public:
    explicit FullFifo(const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        if (::mkfifo(name.constData(), 0600) != 0)
            return;
        m_reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        m_writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_reader < 0 || m_writer < 0)
            return;
        const QByteArray block(4096, 'x');
        ssize_t written;
        while ((written = ::write(m_writer, block.constData(), size_t(block.size()))) > 0) {
        }
        // What is left is less than a block.
        while ((written = ::write(m_writer, block.constData(), 1)) > 0) {
        }
        m_full = errno == EAGAIN;
    }
    ~FullFifo()
    {
        if (m_writer >= 0)
            ::close(m_writer);
        if (m_reader >= 0)
            ::close(m_reader);
    }
    FullFifo(const FullFifo &) = delete;
    FullFifo &operator=(const FullFifo &) = delete;

    bool isFull() const { return m_full; }

private:
    int m_reader = -1;
    int m_writer = -1;
    bool m_full = false;
};
