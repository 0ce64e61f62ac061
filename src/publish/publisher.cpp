/*
 * Sends readings to an MQTT broker through Paho's asynchronous client and keeps a retained status
 * message beside them. start() makes the client and begins to connect, publish() only queues, and
 * finish() lets the queue go out, disconnects and destroys the client. Results come back on Paho's
 * threads through static callbacks, which change atomics and, under m_mutex, the texts and the
 * disconnect flag. The owner's thread turns these into messages for the operator with news() and
 * into the tally with finish().
 */
#include "publish/publisher.h"

#include "platform/messagetext.h"

#include <MQTTAsync.h>

#include <QFile>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Paho doubles the pause between attempts from this up to the maximum: about 1, 2, 4, 8, 16, then
// 30 s.
constexpr int kRetryMinSeconds = 1;
constexpr int kRetryMaxSeconds = 30;
constexpr int kConnectTimeoutSeconds = 10;
constexpr int kStatusQos = 1;
constexpr qint64 kMaxPasswordFileBytes = 64 * 1024;

MQTTAsync clientOf(void *client)
{
    return static_cast<MQTTAsync>(client);
}

} // namespace

// Everything here runs on Paho's threads: atomics, and the mutex for texts.
struct PahoCallbacks
{
    // The context given to Paho is the Publisher itself, so the client has to be destroyed before
    // the publisher goes; the destructor sees to that through finish().
    static Publisher &publisher(void *context) { return *static_cast<Publisher *>(context); }

    // A change of the link, under the mutex so that finish() waiting for one cannot miss it.
    static void linkChanged(Publisher &p, bool up)
    {
        {
            const std::lock_guard<std::mutex> lock(p.m_mutex);
            // A connection begins a new record: the next setReason() gives the first reason of the
            // next outage. m_reason keeps its old text.
            if (up) {
                p.m_tlsError.clear();
                p.m_firstReason.clear();
            }
            // The state before the count, so that whoever sees the count sees the state too.
            p.m_up = up;
            // Once there has been a connection, a failure counts as a loss. Two failures, a
            // connection and two more failures give m_failures 2, m_connects 1 and m_losses 2.
            if (up)
                ++p.m_connects;
            else
                ++(p.m_connects > 0 ? p.m_losses : p.m_failures);
        }
        p.m_linkChanged.notify_all();
    }

    static void connected(void *context, char *)
    {
        Publisher &p = publisher(context);
        linkChanged(p, true);
        // On every connection: the broker has sent the last will if the link broke. Readings
        // queued before it go out ahead of it.
        p.sendStatus(onlineStatus());
    }

    static void connectionLost(void *context, char *cause)
    {
        Publisher &p = publisher(context);
        // The reason is stored before the counts change, because news() reads the counts first and
        // then the reasons.
        p.setReason(cause && *cause ? QString::fromUtf8(cause)
                                    : QStringLiteral("the connection was lost"));
        linkChanged(p, false);
    }

    static int messageArrived(void *, char *topic, int, MQTTAsync_message *message)
    {
        // Nothing is subscribed; a message arriving anyway is taken and dropped.
        MQTTAsync_freeMessage(&message);
        MQTTAsync_free(topic);
        // 1 tells Paho that the message is dealt with; after 0 it would deliver it again.
        return 1;
    }

    static void connectFailed(void *context, MQTTAsync_failureData *response)
    {
        Publisher &p = publisher(context);
        QString tls;
        {
            const std::lock_guard<std::mutex> lock(p.m_mutex);
            // Taken and cleared in one step, so that a later failure without a TLS error is not
            // blamed on this one.
            tls = p.m_tlsError;
            p.m_tlsError.clear();
        }
        p.setReason(connectFailureText(response ? response->code : MQTTASYNC_FAILURE, tls));
        linkChanged(p, false);
    }

    static void readingDelivered(void *context, MQTTAsync_successData *response)
    {
        // A reading counts in m_published for the tally and, through delivered(), in m_receipts
        // for the wait in finish(). Status messages reach only the second.
        ++publisher(context).m_published;
        delivered(context, response);
    }

    static void delivered(void *context, MQTTAsync_successData *)
    {
        Publisher &p = publisher(context);
        ++p.m_receipts;
        // Only the end waits for receipts; until then no lock is taken per message.
        if (p.m_draining) {
            {
                // The empty lock closes a gap: finish() has either not yet checked its condition,
                // and will see the new count, or is already asleep and gets the wake. Without it
                // the wake could fall between the check and the sleep.
                const std::lock_guard<std::mutex> lock(p.m_mutex);
            }
            p.m_linkChanged.notify_all();
        }
    }

    static void disconnected(void *context)
    {
        // Success and failure both end here, since finish() only needs to know that the disconnect
        // is over.
        Publisher &p = publisher(context);
        {
            const std::lock_guard<std::mutex> lock(p.m_mutex);
            p.m_disconnected = true;
        }
        p.m_linkChanged.notify_all();
    }
    static void disconnectSucceeded(void *context, MQTTAsync_successData *)
    {
        disconnected(context);
    }
    static void disconnectFailed(void *context, MQTTAsync_failureData *) { disconnected(context); }

    static int tlsError(const char *text, size_t length, void *context)
    {
        Publisher &p = publisher(context);
        const QString reason = tlsErrorReason(QString::fromUtf8(text, qsizetype(length)));
        const std::lock_guard<std::mutex> lock(p.m_mutex);
        // The first text is kept until connectFailed() takes it or a connection clears it.
        if (p.m_tlsError.isEmpty())
            p.m_tlsError = reason;
        return 0;
    }
};

// Paho takes C strings, so their UTF-8 forms are kept as members. m_settings is declared ahead of
// them in the class and is therefore ready when they are made from it.
Publisher::Publisher(PublisherSettings settings)
    : m_settings(std::move(settings))
    , m_serverUri(m_settings.broker.serverUri().toUtf8())
    , m_clientId(m_settings.clientId.toUtf8())
    , m_user(m_settings.broker.user.toUtf8())
    , m_readingTopic(m_settings.broker.readingTopic().toUtf8())
    , m_statusTopic(m_settings.broker.statusTopic().toUtf8())
{}

Publisher::~Publisher()
{
    // With no drain time the waits for the link and the queue end at once; only the disconnect may
    // still take up to a second. After an earlier finish() this does nothing.
    finish(0);
}

bool Publisher::start(QString *error)
{
    MQTTAsync client = nullptr;
    MQTTAsync_createOptions create = MQTTAsync_createOptions_initializer;
    // This allows queueing while the link is down, and the next option allows it before the first
    // connection too. Without that one, readings published right after start() would be refused.
    create.sendWhileDisconnected = 1;
    create.allowDisconnectedSendAtAnyTime = 1;
    create.maxBufferedMessages = m_settings.queueLimit;
    // At the limit the oldest waiting message gives way; otherwise Paho would refuse the newest. A
    // dropped reading gets no receipt and so stays unpublished in the tally.
    create.deleteOldestMessages = 1;
    int rc = MQTTAsync_createWithOptions(&client, m_serverUri.constData(), m_clientId.constData(),
                                         MQTTCLIENT_PERSISTENCE_NONE, nullptr, &create);
    if (rc != MQTTASYNC_SUCCESS) {
        *error = QString::fromUtf8(MQTTAsync_strerror(rc));
        return false;
    }
    // Set before the connect, because connected() can run on Paho's thread before start() returns
    // and sends the status through m_client.
    m_client = client;
    // Paho wants these set before the connect. The last one, for deliveries, stays null because
    // each message sent carries its own success callback.
    MQTTAsync_setCallbacks(client, this, &PahoCallbacks::connectionLost,
                           &PahoCallbacks::messageArrived, nullptr);
    MQTTAsync_setConnected(client, this, &PahoCallbacks::connected);

    // The broker itself sends this message when the connection ends without a disconnect. Being
    // retained, it also reaches those who subscribe later.
    MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
    will.topicName = m_statusTopic.constData();
    will.payload.data = m_offline.constData();
    will.payload.len = int(m_offline.size());
    will.retained = 1;
    will.qos = kStatusQos;

    MQTTAsync_SSLOptions tls = MQTTAsync_SSLOptions_initializer;
    // This checks the certificate's chain, and verify its host name.
    tls.enableServerCertAuth = m_settings.verifyCertificate ? 1 : 0;
    tls.verify = m_settings.verifyCertificate ? 1 : 0;
    tls.ssl_error_cb = &PahoCallbacks::tlsError;
    tls.ssl_error_context = this;

    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    options.MQTTVersion = MQTTVERSION_3_1_1;
    // The broker keeps the session, so that what was on its way when the link broke is sent
    // again when it is back.
    options.cleansession = 0;
    options.automaticReconnect = 1;
    options.minRetryInterval = kRetryMinSeconds;
    options.maxRetryInterval = kRetryMaxSeconds;
    options.connectTimeout = kConnectTimeoutSeconds;
    options.will = &will;
    if (!m_user.isEmpty())
        options.username = m_user.constData();
    // MQTT 3.1.1 allows no password without a user name, so a password alone is not sent.
    // binarypwd carries a length, so zero bytes in it are kept.
    if (m_settings.password && !m_user.isEmpty()) {
        options.binarypwd.data = m_settings.password->constData();
        options.binarypwd.len = int(m_settings.password->size());
    }
    if (m_settings.broker.tls)
        options.ssl = &tls;
    // Success needs no callback here: the one set with MQTTAsync_setConnected() comes for the
    // first connection and for reconnections alike.
    options.onFailure = &PahoCallbacks::connectFailed;
    options.context = this;
    // Success here only means that the attempt has begun; its outcome comes through the callbacks.
    // If it cannot begin, m_client is cleared, so that publish() only counts and finish() has
    // nothing to end.
    rc = MQTTAsync_connect(client, &options);
    if (rc != MQTTASYNC_SUCCESS) {
        *error = QString::fromUtf8(MQTTAsync_strerror(rc));
        MQTTAsync_destroy(&client);
        m_client = nullptr;
        return false;
    }
    return true;
}

void Publisher::publish(const QByteArray &message)
{
    // Counted before the check, so that a reading never sent still shows in the tally as handed
    // over but not published.
    ++m_handed;
    if (!m_client || m_finished)
        return;
    MQTTAsync_message out = MQTTAsync_message_initializer;
    // Paho's field is not const, but Paho copies the payload, so the message may go once this
    // returns.
    out.payload = const_cast<char *>(message.constData());
    out.payloadlen = int(message.size());
    out.qos = m_settings.qos;
    MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
    response.onSuccess = &PahoCallbacks::readingDelivered;
    response.context = this;
    // A refusal here (no memory, no message id left) leaves the reading unpublished: counted.
    MQTTAsync_sendMessage(clientOf(m_client), m_readingTopic.constData(), &out, &response);
}

// Called on Paho's thread by connected() and on the owner's by finish().
void Publisher::sendStatus(const QByteArray &status)
{
    MQTTAsync_message out = MQTTAsync_message_initializer;
    out.payload = const_cast<char *>(status.constData());
    out.payloadlen = int(status.size());
    out.qos = kStatusQos;
    out.retained = 1;
    MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
    response.onSuccess = &PahoCallbacks::delivered;
    response.context = this;
    MQTTAsync_sendMessage(clientOf(m_client), m_statusTopic.constData(), &out, &response);
}

void Publisher::setReason(const QString &reason)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_reason = reason;
    // If one attempt is refused and the next times out, the refusal stays the first reason and the
    // time-out is the latest.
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
    const QString url = m_settings.broker.displayUrl();
    const auto [first, latest] = reasons();
    // While m_away is set further failures stay silent, so five failed attempts give one message.
    // If losses went from 0 to 1 and the link is up again, this call tells both the loss and the
    // return.
    if ((failures != m_seenFailures || losses != m_seenLosses) && !m_away) {
        // Why the link went: the first reason since it was last up, not a later attempt's.
        said << brokerAwayText(url, first.isEmpty() ? latest : first, m_settings.queueLimit,
                               losses != m_seenLosses);
        m_away = true;
    }
    // Taken over even while away, so that failures of an outage already told are not told as a new
    // one after the return.
    m_seenFailures = failures;
    m_seenLosses = losses;
    if (m_away && up) {
        said << brokerBackText(url);
        m_away = false;
    }
    return said;
}

bool Publisher::hasPending(void *client)
{
    MQTTAsync_token *tokens = nullptr;
    const bool pending =
        MQTTAsync_getPendingTokens(clientOf(client), &tokens) == MQTTASYNC_SUCCESS && tokens;
    // The array belongs to the caller and stays null when nothing is pending. A failed query also
    // counts as nothing pending, which ends the wait in finish().
    MQTTAsync_free(tokens);
    return pending;
}

Publisher::Tally Publisher::finish(int drainMs)
{
    if (m_finished)
        return m_tally;
    m_finished = true;
    if (m_client) {
        MQTTAsync client = clientOf(m_client);
        // One deadline covers both the first connection and the queue: of 5000 ms, a connection
        // made after 2000 leaves 3000 for the receipts.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(drainMs);
        {
            // A first attempt still under way is waited for: a short run would else end before
            // its connection is made. A broker already found away is not.
            std::unique_lock<std::mutex> lock(m_mutex);
            m_linkChanged.wait_until(lock, deadline,
                                     [this] { return m_up || m_failures > 0 || m_losses > 0; });
        }
        // Without a connection nothing more is sent. What Paho still holds goes with the client,
        // as there is no persistence, and counts as not published.
        if (MQTTAsync_isConnected(client)) {
            // The queue goes out, "offline" last, and every receipt comes, unless the broker
            // goes away meanwhile. Each receipt wakes the wait; Paho is asked what it still holds
            // outside the lock, after the count that a later receipt changes.
            m_draining = true;
            sendStatus(m_offline);
            for (;;) {
                const int receipts = m_receipts;
                if (!hasPending(client))
                    break;
                // Say receipts is 7 and the last one comes just before this lock: m_receipts is
                // then 8, the condition holds at once, and Paho is asked again instead of the wait
                // running to the deadline.
                std::unique_lock<std::mutex> lock(m_mutex);
                if (!m_linkChanged.wait_until(lock, deadline,
                                              [&] { return m_receipts != receipts || !m_up; }) ||
                    !m_up)
                    break;
            }
            MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
            options.onSuccess = &PahoCallbacks::disconnectSucceeded;
            options.onFailure = &PahoCallbacks::disconnectFailed;
            options.context = this;
            if (MQTTAsync_disconnect(client, &options) == MQTTASYNC_SUCCESS) {
                std::unique_lock<std::mutex> lock(m_mutex);
                // A second of its own, since the deadline may have passed already and the
                // disconnect needs time to go out before the client is destroyed.
                m_linkChanged.wait_for(lock, std::chrono::seconds(1),
                                       [this] { return m_disconnected; });
            }
        }
        MQTTAsync_destroy(&client);
        m_client = nullptr;
    }
    // Read after the client is destroyed, so that receipts which came during the disconnect are
    // counted.
    m_tally = {m_handed, m_published};
    return m_tally;
}

std::optional<QByteArray> readPasswordFile(const QString &path, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = systemError(errno);
        return std::nullopt;
    }
    struct stat info
    {
    };
    QByteArray content;
    QString failure;
    // The descriptor is asked, not the path, so the file checked is the one read even if the name
    // is given to another meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        failure = QStringLiteral("it is not a regular file");
    } else if (info.st_size > kMaxPasswordFileBytes) {
        failure = QStringLiteral("it is larger than 64 KiB");
    } else {
        content.resize(qsizetype(info.st_size));
        qsizetype done = 0;
        // A read may bring less than asked for. If a file of 20 bytes shrinks to 12 meanwhile, the
        // next read gives 0, the content is cut to 12, and done equals its size, which ends the
        // loop. Bytes added after fstat() are not read.
        while (done < content.size() && failure.isEmpty()) {
            const ssize_t got = ::read(fd, content.data() + done, size_t(content.size() - done));
            if (got > 0)
                done += got;
            else if (got == 0)
                content.truncate(done);
            else if (errno != EINTR)
                failure = systemError(errno);
        }
    }
    ::close(fd);
    if (!failure.isEmpty()) {
        *error = failure;
        return std::nullopt;
    }
    if (content.endsWith('\n'))
        content.chop(content.endsWith("\r\n") ? 2 : 1);
    return content;
}

bool publishingBuiltIn()
{
    return true;
}
