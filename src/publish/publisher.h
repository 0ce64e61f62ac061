#pragma once

#include "publish/publishrules.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

struct PublisherSettings
{
    BrokerAddress broker;
    QString clientId;
    std::optional<QByteArray> password; // sent with the URL's user name
    int qos = 1;
    bool verifyCertificate = true; // TLS: the broker's certificate and host name
    QString caFile;   // TLS: the CA certificates (PEM) the broker's is checked against; empty: the
                      // system's store
    QString certFile; // TLS: the client's certificate (PEM), with its key; empty: none
    QString keyFile;
    // A frozen run's connection is given up by the broker, and its last will sent, after one and
    // a half of this.
    int keepAliveSeconds = 10;
    int queueLimit = 10000; // readings held while the broker is away; the oldest go first
    // How soon a connection is tried again after one failed or was lost. Paho 1.3 adds about a
    // second to an attempt at a broker that is there (it sends CONNECT once its receive thread's
    // poll of one second ends): readings held meanwhile reach a broker that is back after 1.0 to
    // 1.4 s.
    int retryMs = 200;
    // After the broker refused the connection: it is there, and asking it five times a second
    // would only fill its log.
    int refusedRetryMs = 5000;
};

// How the end of a run waits for the broker.
struct EndWait
{
    int drainMs = 0;         // the longest wait for the queue's receipts
    int stopDescriptor = -1; // readable when a stop is asked for: the wait ends at once
    bool stopAsked = false;  // a stop came already: the wait is kept to a glance
    // The run's last statistics message, made once the readings have gone out (from how many
    // were not published) and sent, retained, on the statistics topic before "offline".
    std::function<QByteArray(qint64 notPublished)> lastStatistics;
};

// Publishes readings to an MQTT broker with Eclipse Paho's asynchronous client. Paho's own
// threads do the network: a publish never waits for it, and while the broker is away Paho holds
// the messages (up to the queue limit, dropping the oldest) and sends them when it is back. A
// thread of the publisher's own tries the connection again every retryMs while it is down (Paho's
// own reconnect doubles its pause up to half a minute). Paho's callbacks only touch atomics and
// mutex-guarded state; the thread that owns the publisher reads them with news() and finish().
class Publisher
{
public:
    explicit Publisher(PublisherSettings settings);
    ~Publisher(); // as finish() without waiting for the broker
    Publisher(const Publisher &) = delete;
    Publisher &operator=(const Publisher &) = delete;

    // Starts connecting. False, with the reason in `error`, when the client cannot be made.
    bool start(QString *error);

    // Hands one reading's message over for the reading topic.
    void publish(const QByteArray &message);
    // Hands a retained message over for `topic` (discovery, statistics), QoS 1, in order with
    // the readings; not counted among them.
    void publishRetained(const QByteArray &topic, const QByteArray &message);

    // What became of the link since the last call, for the operator: the broker's loss (or its
    // absence at the start) and its return, each once.
    QStringList news();

    struct Tally
    {
        qint64 handed = 0;
        qint64 published = 0; // acknowledged by the broker as the QoS asks
        qint64 notPublished() const { return handed - published; }
    };
    // Ends the connection, within the end wait: waits for a first connection still being made,
    // or, with readings unpublished and the broker away, makes one last attempt; then, while the
    // broker is there, waits for the queued messages to go out and their receipts to come, sends
    // the last statistics (if asked) and "offline" on the status topic and waits for those; then
    // disconnects. A stop ends every wait at once, and
    // the client is then put away on a thread of its own, since Paho takes a tenth of a second
    // and more to end its threads. Callable once; later calls return the same tally.
    Tally finish(const EndWait &wait);

    const PublisherSettings &settings() const { return m_settings; }
    // Readings handed over and not (yet) acknowledged by the broker.
    qint64 unacknowledged() const { return m_handed - m_published; }
    // Whether the broker is there now (an operator's display of the link; never in this build
    // without an MQTT library).
    bool isConnected() const { return m_up; }

private:
    friend struct PahoCallbacks; // Paho's callbacks, with Paho's types, in publisher_unix.cpp
    struct Relay;                // what Paho's callbacks reach the publisher through

    using Clock = std::chrono::steady_clock;

    int connect();
    void retryLoop();
    void sendStatus(const QByteArray &status);
    void sendRetained(const QByteArray &topic, const QByteArray &message);
    // Messages queued or unacknowledged in Paho's hands.
    static bool hasPending(void *client);
    // Waits while Paho holds messages, the broker is there, and the deadline is ahead.
    void drain(Clock::time_point deadline);
    void setReason(const QString &reason);
    // Whether the broker's certificate is for another host name (asked once, on Paho's thread).
    bool hostMismatch();
    // The first reason since the link was last up, and the latest.
    std::pair<QString, QString> reasons() const;
    // Wakes whoever waits for the link: the retry thread and finish().
    void notify();
    // Waits until `done` holds (asked under the mutex), the deadline passes or a stop comes.
    bool waitUntil(Clock::time_point deadline, const std::function<bool()> &done);
    // finish()'s steps: the attempt it waits for or makes, and the queue's last chance.
    void awaitLastAttempt(Clock::time_point deadline);
    void drainAndDisconnect(Clock::time_point deadline, const EndWait &wait);
    void stopRetrying();
    void destroyClient();

    PublisherSettings m_settings;
    QByteArray m_serverUri;
    QByteArray m_clientId;
    QByteArray m_user;
    QByteArray m_caFile;
    QByteArray m_certFile;
    QByteArray m_keyFile;
    QByteArray m_readingTopic;
    QByteArray m_statusTopic;
    QByteArray m_statisticsTopic;
    QByteArray m_offline = offlineStatus();
    void *m_client = nullptr; // MQTTAsync
    Relay *m_relay = nullptr;
    qint64 m_handed = 0;
    bool m_finished = false;
    Tally m_tally;
    std::thread m_retry;
    int m_wake = -1;           // an eventfd that notify() makes readable, for finish()
    int m_stopDescriptor = -1; // finish()'s
    bool m_stopAsked = false;  // a stop came before finish()
    bool m_stopSeen = false;   // one came during its waits

    // Written by Paho's threads.
    std::atomic<bool> m_up{false};
    std::atomic<int> m_connects{0};
    std::atomic<int> m_failures{0}; // attempts that failed before the first connection
    std::atomic<int> m_losses{0};   // lost connections, and failed attempts after one
    std::atomic<qint64> m_published{0};
    std::atomic<int> m_receipts{0};      // readings and status messages acknowledged
    std::atomic<bool> m_draining{false}; // set by finish(): receipts wake it
    mutable std::mutex m_mutex;
    QString m_reason;            // guarded by m_mutex: why the last attempt failed
    QString m_firstReason;       // guarded by m_mutex: the first since the link was up
    QString m_tlsError;          // guarded by m_mutex
    bool m_disconnected = false; // guarded by m_mutex
    bool m_hostProbed = false;   // Paho's callback thread's
    bool m_hostMismatch = false;
    bool m_connecting = false;             // guarded by m_mutex: an attempt is under way
    int m_attemptsEnded = 0;               // guarded by m_mutex: failed attempts and losses
    Clock::time_point m_nextAttempt;       // guarded by m_mutex
    bool m_retryNow = false;               // guarded by m_mutex
    bool m_retryEnds = false;              // guarded by m_mutex
    std::condition_variable m_linkChanged; // a connection, a loss, the disconnect's end

    // The owner's view: what news() said last.
    int m_seenFailures = 0;
    int m_seenLosses = 0;
    bool m_away = false;
};

// Reads a password from a file the operator names: opened without blocking, a regular file of at
// most 64 KiB; one line end at its end is not part of the password. Nothing, with the reason in
// `error`, when it cannot be read.
std::optional<QByteArray> readPasswordFile(const QString &path, QString *error);

// Whether this build publishes at all: the MQTT library is a build option (PMETER_PUBLISH).
bool publishingBuiltIn();
