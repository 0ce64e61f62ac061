#include "publish/publisher.h"

#include "publish/batchthreads.h"
#include "publish/tlsprobe.h"

#include <MQTTAsync.h>

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr int kConnectTimeoutSeconds = 10;
constexpr int kStatusQos = 1;
// A stop leaves the broker this long, so that a broker at hand still gets the queue and
// "offline", and one that does not answer keeps no one waiting.
constexpr int kStopWaitMs = 100;
// The longest wait for the broker to take the disconnect.
constexpr int kDisconnectWaitMs = 1000;

MQTTAsync clientOf(void *client)
{
    return static_cast<MQTTAsync>(client);
}

// CONNACK's refusals: the broker is there and said no.
bool refusedByBroker(int code)
{
    return code >= 1 && code <= 5;
}

} // namespace

// Paho's callbacks reach the publisher through this, so that a client put away at a stop, whose
// callbacks may still come while Paho ends its threads, finds no publisher any more.
struct Publisher::Relay
{
    std::mutex mutex;
    Publisher *owner = nullptr; // guarded by mutex
};

// Everything here runs on Paho's threads: atomics, and the mutex for texts.
struct PahoCallbacks
{
    // Runs `body` with the publisher, unless it has gone.
    template<typename Body>
    static void withOwner(void *context, Body body)
    {
        auto *relay = static_cast<Publisher::Relay *>(context);
        const std::lock_guard<std::mutex> lock(relay->mutex);
        if (relay->owner)
            body(*relay->owner);
    }

    // A change of the link, under the mutex so that finish() waiting for one cannot miss it.
    static void linkChanged(Publisher &p, bool up, int retryMs)
    {
        {
            const std::lock_guard<std::mutex> lock(p.m_mutex);
            if (up) {
                p.m_tlsError.clear();
                p.m_firstReason.clear();
            } else {
                ++p.m_attemptsEnded;
                p.m_nextAttempt = Publisher::Clock::now() + std::chrono::milliseconds(retryMs);
            }
            p.m_connecting = false;
            // The state before the count, so that whoever sees the count sees the state too.
            p.m_up = up;
            if (up)
                ++p.m_connects;
            else
                ++(p.m_connects > 0 ? p.m_losses : p.m_failures);
        }
        p.notify();
    }

    static void connected(void *context, char *)
    {
        withOwner(context, [](Publisher &p) {
            linkChanged(p, true, 0);
            // The first "online" was queued at the start, ahead of every reading. On a later
            // connection the broker has sent the last will: readings queued meanwhile go out
            // ahead of this one.
            if (p.m_connects > 1)
                p.sendStatus(onlineStatus());
        });
    }

    static void connectionLost(void *context, char *cause)
    {
        withOwner(context, [cause](Publisher &p) {
            p.setReason(cause && *cause ? QString::fromUtf8(cause)
                                        : QStringLiteral("the connection was lost"));
            linkChanged(p, false, p.m_settings.retryMs);
        });
    }

    static int messageArrived(void *, char *topic, int, MQTTAsync_message *message)
    {
        // Nothing is subscribed; a message arriving anyway is taken and dropped.
        MQTTAsync_freeMessage(&message);
        MQTTAsync_free(topic);
        return 1;
    }

    static void connectFailed(void *context, MQTTAsync_failureData *response)
    {
        withOwner(context, [response](Publisher &p) {
            QString tls;
            {
                const std::lock_guard<std::mutex> lock(p.m_mutex);
                tls = p.m_tlsError;
                p.m_tlsError.clear();
            }
            const int code = response ? response->code : MQTTASYNC_FAILURE;
            if (tls.isEmpty() && !refusedByBroker(code) && p.hostMismatch())
                tls = QStringLiteral("the broker's certificate is for another host name");
            p.setReason(connectFailureText(code, tls));
            linkChanged(p, false,
                        refusedByBroker(code) ? p.m_settings.refusedRetryMs : p.m_settings.retryMs);
        });
    }

    static void readingDelivered(void *context, MQTTAsync_successData *response)
    {
        withOwner(context, [](Publisher &p) { ++p.m_published; });
        delivered(context, response);
    }

    static void delivered(void *context, MQTTAsync_successData *)
    {
        withOwner(context, [](Publisher &p) {
            ++p.m_receipts;
            // Only the end waits for receipts; until then no lock is taken per message.
            if (p.m_draining)
                p.notify();
        });
    }

    static void disconnected(void *context)
    {
        withOwner(context, [](Publisher &p) {
            {
                const std::lock_guard<std::mutex> lock(p.m_mutex);
                p.m_disconnected = true;
            }
            p.notify();
        });
    }
    static void disconnectSucceeded(void *context, MQTTAsync_successData *)
    {
        disconnected(context);
    }
    static void disconnectFailed(void *context, MQTTAsync_failureData *) { disconnected(context); }

    static int tlsError(const char *text, size_t length, void *context)
    {
        withOwner(context, [text, length](Publisher &p) {
            const QString reason = tlsErrorReason(QString::fromUtf8(text, qsizetype(length)));
            const std::lock_guard<std::mutex> lock(p.m_mutex);
            if (p.m_tlsError.isEmpty())
                p.m_tlsError = reason;
        });
        return 0;
    }
};

Publisher::Publisher(PublisherSettings settings)
    : m_settings(std::move(settings))
    , m_serverUri(m_settings.broker.serverUri().toUtf8())
    , m_clientId(m_settings.clientId.toUtf8())
    , m_user(m_settings.broker.user.toUtf8())
    , m_caFile(QFile::encodeName(m_settings.caFile))
    , m_certFile(QFile::encodeName(m_settings.certFile))
    , m_keyFile(QFile::encodeName(m_settings.keyFile))
    , m_readingTopic(m_settings.broker.readingTopic().toUtf8())
    , m_statusTopic(m_settings.broker.statusTopic().toUtf8())
    , m_statisticsTopic(m_settings.broker.statisticsTopic().toUtf8())
    , m_relay(new Relay)
    , m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    m_relay->owner = this;
}

Publisher::~Publisher()
{
    finish(EndWait());
    delete m_relay;
    if (m_wake >= 0)
        ::close(m_wake);
}

bool Publisher::hostMismatch()
{
    // Paho says nothing when the host name does not match: a handshake of our own asks, once.
    if (!m_hostProbed && m_settings.broker.tls && m_settings.verifyCertificate) {
        m_hostProbed = true;
        m_hostMismatch =
            certificateForAnotherHost({m_settings.broker.host, m_settings.broker.port,
                                       m_settings.caFile, m_settings.certFile, m_settings.keyFile});
    }
    return m_hostMismatch;
}

bool Publisher::start(QString *error)
{
    // Paho starts its threads with the first connect, and again from the retry thread's after
    // they ended.
    const BatchThreads batch;
    MQTTAsync client = nullptr;
    MQTTAsync_createOptions create = MQTTAsync_createOptions_initializer;
    create.sendWhileDisconnected = 1;
    create.allowDisconnectedSendAtAnyTime = 1;
    create.maxBufferedMessages = m_settings.queueLimit;
    create.deleteOldestMessages = 1;
    int rc = MQTTAsync_createWithOptions(&client, m_serverUri.constData(), m_clientId.constData(),
                                         MQTTCLIENT_PERSISTENCE_NONE, nullptr, &create);
    if (rc != MQTTASYNC_SUCCESS) {
        *error = QString::fromUtf8(MQTTAsync_strerror(rc));
        return false;
    }
    m_client = client;
    MQTTAsync_setCallbacks(client, m_relay, &PahoCallbacks::connectionLost,
                           &PahoCallbacks::messageArrived, nullptr);
    MQTTAsync_setConnected(client, m_relay, &PahoCallbacks::connected);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_connecting = true;
    }
    rc = connect();
    if (rc != MQTTASYNC_SUCCESS) {
        *error = QString::fromUtf8(MQTTAsync_strerror(rc));
        MQTTAsync_destroy(&client);
        m_client = nullptr;
        return false;
    }
    // Queued now, "online" is the first message the broker gets, before any reading.
    sendStatus(onlineStatus());
    m_retry = std::thread([this] { retryLoop(); });
    return true;
}

int Publisher::connect()
{
    MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
    will.topicName = m_statusTopic.constData();
    will.payload.data = m_offline.constData();
    will.payload.len = int(m_offline.size());
    will.retained = 1;
    will.qos = kStatusQos;

    MQTTAsync_SSLOptions tls = MQTTAsync_SSLOptions_initializer;
    tls.enableServerCertAuth = m_settings.verifyCertificate ? 1 : 0;
    tls.verify = m_settings.verifyCertificate ? 1 : 0;
    if (!m_caFile.isEmpty())
        tls.trustStore = m_caFile.constData();
    if (!m_certFile.isEmpty()) {
        tls.keyStore = m_certFile.constData();
        tls.privateKey = m_keyFile.constData();
    }
    tls.ssl_error_cb = &PahoCallbacks::tlsError;
    tls.ssl_error_context = m_relay;

    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    options.MQTTVersion = MQTTVERSION_3_1_1;
    // The broker keeps the session, so that what was on its way when the link broke is sent
    // again when it is back.
    options.cleansession = 0;
    // retryLoop() tries again: Paho's own reconnect waits longer after each failure.
    options.automaticReconnect = 0;
    options.connectTimeout = kConnectTimeoutSeconds;
    options.keepAliveInterval = m_settings.keepAliveSeconds;
    options.will = &will;
    if (!m_user.isEmpty())
        options.username = m_user.constData();
    if (m_settings.password && !m_user.isEmpty()) {
        options.binarypwd.data = m_settings.password->constData();
        options.binarypwd.len = int(m_settings.password->size());
    }
    if (m_settings.broker.tls)
        options.ssl = &tls;
    options.onFailure = &PahoCallbacks::connectFailed;
    options.context = m_relay;
    // Paho copies the options: they may go when this returns.
    return MQTTAsync_connect(clientOf(m_client), &options);
}

void Publisher::retryLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_retryEnds) {
        if (m_up || m_connecting) {
            m_linkChanged.wait(lock);
            continue;
        }
        if (!m_retryNow && Clock::now() < m_nextAttempt) {
            m_linkChanged.wait_until(lock, m_nextAttempt);
            continue;
        }
        m_retryNow = false;
        m_connecting = true;
        lock.unlock();
        const int rc = connect();
        lock.lock();
        if (rc != MQTTASYNC_SUCCESS) {
            // Not even begun (no memory, say): counted as an attempt that failed.
            m_connecting = false;
            ++m_attemptsEnded;
            m_nextAttempt = Clock::now() + std::chrono::milliseconds(m_settings.retryMs);
            lock.unlock();
            notify();
            lock.lock();
        }
    }
}

void Publisher::notify()
{
    m_linkChanged.notify_all();
    const std::uint64_t one = 1;
    if (m_wake >= 0)
        (void)!::write(m_wake, &one, sizeof one);
}

bool Publisher::waitUntil(Clock::time_point deadline, const std::function<bool()> &done)
{
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (done())
                return true;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (m_stopSeen || left <= 0)
            return false;
        pollfd watched[2] = {{m_wake, POLLIN, 0}, {m_stopDescriptor, POLLIN, 0}};
        const int ready = ::poll(watched, m_stopDescriptor >= 0 ? 2 : 1, int(left));
        if (ready > 0 && m_stopDescriptor >= 0 && watched[1].revents != 0)
            m_stopSeen = true;
        std::uint64_t count = 0;
        (void)!::read(m_wake, &count, sizeof count);
    }
}

void Publisher::publish(const QByteArray &message)
{
    ++m_handed;
    if (!m_client || m_finished)
        return;
    MQTTAsync_message out = MQTTAsync_message_initializer;
    out.payload = const_cast<char *>(message.constData());
    out.payloadlen = int(message.size());
    out.qos = m_settings.qos;
    MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
    response.onSuccess = &PahoCallbacks::readingDelivered;
    response.context = m_relay;
    // A refusal here (no memory, no message id left) leaves the reading unpublished: counted.
    MQTTAsync_sendMessage(clientOf(m_client), m_readingTopic.constData(), &out, &response);
}

void Publisher::publishRetained(const QByteArray &topic, const QByteArray &message)
{
    if (m_client && !m_finished)
        sendRetained(topic, message);
}

void Publisher::sendStatus(const QByteArray &status)
{
    sendRetained(m_statusTopic, status);
}

void Publisher::sendRetained(const QByteArray &topic, const QByteArray &message)
{
    MQTTAsync_message out = MQTTAsync_message_initializer;
    out.payload = const_cast<char *>(message.constData());
    out.payloadlen = int(message.size());
    out.qos = kStatusQos;
    out.retained = 1;
    MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
    response.onSuccess = &PahoCallbacks::delivered;
    response.context = m_relay;
    MQTTAsync_sendMessage(clientOf(m_client), topic.constData(), &out, &response);
}

void Publisher::setReason(const QString &reason)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_reason = reason;
    if (m_firstReason.isEmpty())
        m_firstReason = reason;
}

std::pair<QString, QString> Publisher::reasons() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return {m_firstReason, m_reason};
}

QStringList Publisher::news()
{
    QStringList said;
    // The counts before the state: a loss and a return between two calls are both told, in
    // that order.
    const int failures = m_failures;
    const int losses = m_losses;
    const bool up = m_up;
    if ((failures != m_seenFailures || losses != m_seenLosses) && !m_away) {
        // Why the link went: the first reason since it was last up, not a later attempt's.
        const auto [first, latest] = reasons();
        said << brokerAwayText(m_settings.broker.displayUrl(), first.isEmpty() ? latest : first,
                               m_settings.queueLimit, losses != m_seenLosses);
        m_away = true;
    }
    m_seenFailures = failures;
    m_seenLosses = losses;
    if (m_away && up) {
        said << brokerBackText(m_settings.broker.displayUrl());
        m_away = false;
    }
    return said;
}

bool Publisher::hasPending(void *client)
{
    MQTTAsync_token *tokens = nullptr;
    const bool pending =
        MQTTAsync_getPendingTokens(clientOf(client), &tokens) == MQTTASYNC_SUCCESS && tokens;
    MQTTAsync_free(tokens);
    return pending;
}

void Publisher::drain(Clock::time_point deadline)
{
    for (;;) {
        const int receipts = m_receipts;
        if (!hasPending(m_client))
            return;
        if (!waitUntil(deadline, [&] { return m_receipts != receipts || !m_up; }) || !m_up)
            return;
    }
}

void Publisher::stopRetrying()
{
    if (!m_retry.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_retryEnds = true;
    }
    m_linkChanged.notify_all();
    m_retry.join();
}

void Publisher::destroyClient()
{
    MQTTAsync client = clientOf(m_client);
    m_client = nullptr;
    if (!m_stopAsked && !m_stopSeen) {
        MQTTAsync_destroy(&client);
        return;
    }
    // Paho ends its threads in steps of a tenth of a second: a stop does not wait for that.
    // The relay goes with the client, and no callback finds this publisher any more.
    Relay *relay = m_relay;
    {
        const std::lock_guard<std::mutex> lock(relay->mutex);
        relay->owner = nullptr;
    }
    m_relay = new Relay;
    std::thread([client, relay]() mutable {
        MQTTAsync_destroy(&client);
        delete relay;
    }).detach();
}

void Publisher::awaitLastAttempt(Clock::time_point deadline)
{
    const bool unpublished = m_handed > m_published;
    bool lastAttempt = false;
    int attemptsEnded = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        attemptsEnded = m_attemptsEnded;
        // An attempt under way is waited for, so that a short run does not end before its
        // connection is made; with readings unpublished and the broker away, one last
        // attempt is made now, not at the next retry.
        lastAttempt = !m_up && (m_connecting || unpublished);
        if (lastAttempt && !m_connecting)
            m_retryNow = true;
    }
    if (lastAttempt) {
        notify();
        waitUntil(deadline, [&] { return m_up || m_attemptsEnded > attemptsEnded; });
    }
}

void Publisher::drainAndDisconnect(Clock::time_point deadline, const EndWait &wait)
{
    MQTTAsync client = clientOf(m_client);
    // The queue goes out, the last statistics and "offline" last, and every receipt comes,
    // unless the broker goes away meanwhile.
    m_draining = true;
    if (wait.lastStatistics) {
        drain(deadline);
        sendRetained(m_statisticsTopic, wait.lastStatistics(m_handed - m_published));
    }
    sendStatus(m_offline);
    drain(deadline);
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
    // The queue has had its time: the disconnect waits for nothing more.
    options.timeout = 0;
    options.onSuccess = &PahoCallbacks::disconnectSucceeded;
    options.onFailure = &PahoCallbacks::disconnectFailed;
    options.context = m_relay;
    if (MQTTAsync_disconnect(client, &options) == MQTTASYNC_SUCCESS)
        waitUntil(std::max(deadline,
                           Clock::now() + std::chrono::milliseconds(
                                              m_stopAsked || m_stopSeen ? 0 : kDisconnectWaitMs)),
                  [this] { return m_disconnected; });
}

Publisher::Tally Publisher::finish(const EndWait &wait)
{
    if (m_finished)
        return m_tally;
    m_finished = true;
    m_stopAsked = wait.stopAsked;
    m_stopDescriptor = wait.stopDescriptor;
    if (m_client) {
        const int limitMs = wait.stopAsked ? std::min(wait.drainMs, kStopWaitMs) : wait.drainMs;
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, limitMs));
        awaitLastAttempt(deadline);
        stopRetrying();
        if (MQTTAsync_isConnected(clientOf(m_client)))
            drainAndDisconnect(deadline, wait);
        destroyClient();
    }
    m_tally = {m_handed, m_published};
    return m_tally;
}

bool publishingBuiltIn()
{
    return true;
}
