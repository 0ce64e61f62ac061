#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A real mosquitto broker of the test's own: a free loopback port, a configuration file and a
// folder of its own, its log read as it is written so that a test waits for what the broker says
// (it is running, a client connected) instead of for a time. The port stays the same across a
// stop and a new start.
class ScratchBroker
{
public:
    struct Options
    {
        QString user;        // with a password: anonymous clients are refused
        QByteArray password; // written with mosquitto_passwd
        QString certificate; // TLS: the server's certificate and key (PEM files)
        QString key;
        // No line per message in the log. The log comes through a pipe that is read only while
        // a test waits for it: a run of many messages would fill it and stall the broker.
        bool quiet = false;
        QString clientCa{}; // TLS: clients must show a certificate this CA (PEM) signed
    };

    ScratchBroker()
        : ScratchBroker(Options())
    {}
    explicit ScratchBroker(Options options)
        : m_options(std::move(options))
        , m_port(freePort())
    {}
    ~ScratchBroker() { stop(); }
    ScratchBroker(const ScratchBroker &) = delete;
    ScratchBroker &operator=(const ScratchBroker &) = delete;

    static QString program()
    {
        const QString onPath = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
        return onPath.isEmpty()
                   ? QStandardPaths::findExecutable(
                         QStringLiteral("mosquitto"),
                         {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")})
                   : onPath;
    }
    // The broker and its command-line clients are there.
    static bool available()
    {
        return !program().isEmpty() &&
               !QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub")).isEmpty() &&
               !QStandardPaths::findExecutable(QStringLiteral("mosquitto_passwd")).isEmpty();
    }

    int port() const { return m_port; }
    QString folder() const { return m_dir.path(); }

    // Starts the broker and waits until it says it is running. False, with its log in `error`,
    // when it does not.
    bool start(QString *error)
    {
        if (!writeConfiguration(error))
            return false;
        m_log.clear();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program(), {QStringLiteral("-c"), configurationFile()});
        if (!m_process.waitForStarted(10000) || !waitForLog(QStringLiteral(" running"), 10000)) {
            *error = QStringLiteral("mosquitto did not start: ") + QString::fromUtf8(m_log);
            stop();
            return false;
        }
        return true;
    }

    // Stops the broker (SIGTERM, as a service manager would) and waits for its end.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        take();
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
        m_log += m_process.readAll();
    }

    // Waits until the log of this start holds `text` (from the `from`-th byte on).
    bool waitForLog(const QString &text, int timeoutMs, qsizetype from = 0)
    {
        const QByteArray wanted = text.toUtf8();
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            take();
            if (m_log.indexOf(wanted, from) >= 0)
                return true;
            if (deadline.hasExpired() || m_process.state() != QProcess::Running)
                return false;
            m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
    }
    // Waits until the log of this start holds `text` `count` times.
    bool waitForLogCount(const QString &text, int count, int timeoutMs)
    {
        const QByteArray wanted = text.toUtf8();
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            take();
            if (m_log.count(wanted) >= count)
                return true;
            if (deadline.hasExpired() || m_process.state() != QProcess::Running)
                return false;
            m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
    }
    // Counts the log lines of this start that hold `text`, so far.
    int logCount(const QString &text)
    {
        take();
        return int(m_log.count(text.toUtf8()));
    }
    QString log()
    {
        take();
        return QString::fromUtf8(m_log);
    }

private:
    // What the broker wrote so far, also what is still in the pipe.
    void take()
    {
        while (m_process.state() == QProcess::Running && m_process.waitForReadyRead(0)) {
        }
        m_log += m_process.readAll();
    }

    static int freePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = 0;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        if (fd >= 0)
            ::close(fd);
        return port;
    }

    QString configurationFile() const { return m_dir.filePath(QStringLiteral("mosquitto.conf")); }

    bool writeConfiguration(QString *error)
    {
        QStringList lines{
            QStringLiteral("listener %1 127.0.0.1").arg(m_port),
            // Sessions and queued messages outlive a restart, as a lab's broker keeps them.
            QStringLiteral("persistence true"),
            QStringLiteral("persistence_location %1/").arg(m_dir.path()),
            QStringLiteral("log_dest stderr"),
            // Started by root, mosquitto would become the user "mosquitto", who may not read this
            // folder; as anyone else it stays who it is.
            QStringLiteral("user root"),
        };
        if (m_options.quiet)
            lines << QStringLiteral("log_type error") << QStringLiteral("log_type warning")
                  << QStringLiteral("log_type notice") << QStringLiteral("log_type information");
        else
            lines << QStringLiteral("log_type all");
        if (m_options.user.isEmpty()) {
            lines << QStringLiteral("allow_anonymous true");
        } else {
            const QString passwords = m_dir.filePath(QStringLiteral("passwords"));
            QProcess tool;
            tool.start(QStringLiteral("mosquitto_passwd"),
                       {QStringLiteral("-b"), QStringLiteral("-c"), passwords, m_options.user,
                        QString::fromUtf8(m_options.password)});
            if (!tool.waitForFinished(10000) || tool.exitCode() != 0) {
                *error = QStringLiteral("mosquitto_passwd failed: ") +
                         QString::fromUtf8(tool.readAllStandardError());
                return false;
            }
            lines << QStringLiteral("allow_anonymous false")
                  << QStringLiteral("password_file %1").arg(passwords);
        }
        if (!m_options.certificate.isEmpty())
            lines << QStringLiteral("certfile %1").arg(m_options.certificate)
                  << QStringLiteral("keyfile %1").arg(m_options.key);
        if (!m_options.clientCa.isEmpty())
            lines << QStringLiteral("cafile %1").arg(m_options.clientCa)
                  << QStringLiteral("require_certificate true");
        QFile file(configurationFile());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n') < 0) {
            *error = QStringLiteral("cannot write %1").arg(configurationFile());
            return false;
        }
        return true;
    }

    Options m_options;
    QTemporaryDir m_dir;
    int m_port = 0;
    QProcess m_process;
    QByteArray m_log;
};

// mosquitto_sub on a topic filter, with a session the broker keeps (QoS 1, a fixed client id), so
// that it receives what was published while it or the broker was away. Its output is read as it
// comes: "topic payload" a line.
class ScratchSubscriber
{
public:
    struct Message
    {
        QString topic;
        QByteArray payload;
    };

    // `extra`: more options of mosquitto_sub, such as -u and -P.
    ScratchSubscriber(int port,
                      const QString &filter,
                      const QStringList &extra = {},
                      const QString &clientId = QStringLiteral("scratch-subscriber"))
    {
        m_process.start(QStringLiteral("mosquitto_sub"),
                        QStringList{QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                                    QStringLiteral("-p"), QString::number(port),
                                    QStringLiteral("-t"), filter, QStringLiteral("-v"),
                                    QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-c"),
                                    QStringLiteral("-i"), clientId} +
                            extra);
    }
    ~ScratchSubscriber()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(10000);
    }
    ScratchSubscriber(const ScratchSubscriber &) = delete;
    ScratchSubscriber &operator=(const ScratchSubscriber &) = delete;

    // Waits until what was received so far satisfies `done`.
    bool waitFor(const std::function<bool(const QList<Message> &)> &done, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            take();
            if (done(m_messages))
                return true;
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
    }
    QList<Message> messages()
    {
        take();
        return m_messages;
    }
    // The payloads received on `topic`, in order.
    QList<QByteArray> payloads(const QString &topic)
    {
        take();
        QList<QByteArray> found;
        for (const Message &message : std::as_const(m_messages)) {
            if (message.topic == topic)
                found.append(message.payload);
        }
        return found;
    }
    QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    void take()
    {
        m_pending += m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            const qsizetype space = line.indexOf(' ');
            m_messages.append({QString::fromUtf8(line.left(space)),
                               space < 0 ? QByteArray() : line.mid(space + 1)});
        }
    }

    QProcess m_process;
    QByteArray m_pending;
    QList<Message> m_messages;
};

// A plain listening socket on a loopback port in a broker's place: it takes each connection and
// never says a word, as a broker that hangs would, or (`hangUp`) closes it at once, as one that
// dies while a client connects would. It counts the connections it took.
class SilentListener
{
public:
    SilentListener(int port, bool hangUp)
        : m_hangUp(hangUp)
        , m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const int one = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(quint16(port));
        m_listening = m_fd >= 0 &&
                      ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
                      ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                      ::listen(m_fd, 16) == 0;
    }
    ~SilentListener()
    {
        for (const int fd : std::as_const(m_taken))
            ::close(fd);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;

    bool listening() const { return m_listening; }
    int connections() const { return m_count; }

    // Takes connections until `count` came in all.
    bool waitForConnections(int count, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (m_count < count) {
            pollfd watched{m_fd, POLLIN, 0};
            if (deadline.hasExpired() ||
                ::poll(&watched, 1, int(qMax<qint64>(1, deadline.remainingTime()))) < 0)
                return false;
            if (!(watched.revents & POLLIN))
                continue;
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_count;
            if (m_hangUp)
                ::close(fd);
            else
                m_taken.append(fd);
        }
        return true;
    }

private:
    bool m_hangUp;
    int m_fd;
    bool m_listening = false;
    int m_count = 0;
    QList<int> m_taken;
};
