/*
 * Carries the readings of one run to the broker and tells on stderr what became of them. The
 * constructor checks the TLS files and starts the publisher; publish() then completes each reading
 * with port and meter, sends discovery first where it is due, and queues the message. Statistics
 * go out from a periodic callback of the pacer and once more at the end. finish() gives the port
 * back, stops that callback, drains the publisher and reports the count; the destructor calls it
 * too, so a run that raised is closed the same way.
 */
#include "cli/publishing.h"

#include "cli/exitcode.h"
#include "platform/clock.h"
#include "platform/messagetext.h"
#include "publish/homeassistant.h"
#include "publish/publishedreading.h"

#include <QFileInfo>
#include <QSysInfo>

std::optional<QByteArray> brokerPassword(const Invocation &invocation)
{
    // Without a user name no password is looked for, so an unreadable password file does not fail
    // such a run.
    if (!invocation.broker || invocation.broker->user.isEmpty())
        return std::nullopt;
    if (!invocation.passwordFile.isEmpty()) {
        QString error;
        std::optional<QByteArray> password = readPasswordFile(invocation.passwordFile, &error);
        if (!password)
            throw CliError(ExitCode::Usage, QStringLiteral("cannot read the password file %1: %2")
                                                .arg(invocation.passwordFile, error));
        return password;
    }
    // A variable that is set but empty gives an empty password, which is not the same as none.
    if (qEnvironmentVariableIsSet("PMETER_MQTT_PASSWORD"))
        return qgetenv("PMETER_MQTT_PASSWORD");
    return std::nullopt;
}

QString meterName(const Invocation &invocation, const QString &device)
{
    if (!invocation.meter.isEmpty())
        return invocation.meter;
    // Links followed, so that a COM name and the device it maps to give one name, as they are one
    // port; a by-id link keeps its own name.
    return defaultMeterName(clientIdDeviceName(device, QFileInfo(device).canonicalFilePath()));
}

namespace {

QString readings(qint64 count)
{
    return count == 1 ? QStringLiteral("1 reading") : QStringLiteral("%1 readings").arg(count);
}

PublisherSettings settingsOf(const Invocation &invocation,
                             std::optional<QByteArray> password,
                             const CliContext &context,
                             const QString &device)
{
    PublisherSettings settings;
    // Dereferenced unchecked: a RunPublishing may be built only for an invocation that has a
    // broker.
    settings.broker = *invocation.broker;
    // The client id is built on the same meter name as the messages carry, so the two agree within
    // a run.
    settings.clientId = mqttClientId(QSysInfo::machineHostName(), meterName(invocation, device));
    settings.password = std::move(password);
    settings.qos = invocation.qos;
    settings.verifyCertificate = invocation.verifyCertificate;
    settings.caFile = invocation.caFile;
    settings.certFile = invocation.certFile;
    settings.keyFile = invocation.keyFile;
    settings.queueLimit = context.publishQueueLimit;
    settings.retryMs = context.publishRetryMs;
    return settings;
}

// A TLS file that cannot be read is the command line's fault, said before any attempt.
void checkReadable(const QString &option, const QString &path)
{
    // An empty path passes, so the caller need not ask whether the option was given.
    if (!path.isEmpty() && !QFileInfo(path).isReadable())
        throw CliError(ExitCode::Usage,
                       QStringLiteral("%1: cannot read %2").arg(option, quoted(path)));
}

} // namespace

RunPublishing::RunPublishing(const Invocation &invocation,
                             std::optional<QByteArray> password,
                             CliContext &context,
                             // The port as given and its device: the session's names for them.
                             // NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
                             const QString &portName,
                             const QString &device,
                             std::function<void()> releasePort)
    : m_context(context)
    , m_portName(portName)
    , m_meter(meterName(invocation, device))
    , m_discoveryPrefix(invocation.discoveryPrefix)
    , m_start(localClock().localNow())
    , m_releasePort(std::move(releasePort))
    , m_publisher(settingsOf(invocation, std::move(password), context, device))
{
    // The files are checked before start(), so that a bad path is reported under its option's
    // name. When the constructor raises, the destructor does not run: finish() is not called, and
    // neither is the port's release, which stays with the caller.
    checkReadable(QStringLiteral("--mqtt-cafile"), invocation.caFile);
    checkReadable(QStringLiteral("--mqtt-cert"), invocation.certFile);
    checkReadable(QStringLiteral("--mqtt-key"), invocation.keyFile);
    m_ownStatistics.startRun();
    QString error;
    if (!m_publisher.start(&error))
        throw CliError(ExitCode::Usage,
                       QStringLiteral("cannot publish to %1: %2")
                           .arg(m_publisher.settings().broker.displayUrl(), error));
    // With an interval of 0 no callback is set; the closing statistics still go out through
    // finish().
    if (invocation.statisticsIntervalMs > 0) {
        const QByteArray topic = m_publisher.settings().broker.statisticsTopic().toUtf8();
        // The callback holds `this`, so it must be cleared before this object goes; finish() does
        // that, at the latest from the destructor.
        m_context.pacer.setPeriodic(invocation.statisticsIntervalMs, [this, topic] {
            m_publisher.publishRetained(topic, statistics(m_publisher.unacknowledged()));
        });
    }
}

RunPublishing::~RunPublishing()
{
    finish();
}

void RunPublishing::publish(PublishedReading reading)
{
    reading.port = m_portName;
    reading.meter = m_meter;
    // Discovery goes before the reading it describes. Units V, V, mV announce at the first and the
    // third reading; without a prefix nothing is announced.
    if (m_discoveryPrefix && (!m_announced || reading.unit != m_announcedUnit))
        announce(reading);
    // Counted here only while no other statistics are followed: a run that keeps going has a
    // counter of its own, and this one would not be the one told.
    if (m_statistics == &m_ownStatistics)
        m_ownStatistics.addAnswered(m_context.pacer.elapsedMs());
    // One buffer for every message: Paho copies what it is handed.
    m_message.resize(0);
    appendReadingMessage(m_message, reading);
    m_publisher.publish(m_message);
    tellNews();
}

void RunPublishing::announce(const PublishedReading &reading)
{
    SensorDiscovery sensor;
    sensor.meter = m_meter;
    sensor.stateTopic = m_publisher.settings().broker.readingTopic();
    sensor.statusTopic = m_publisher.settings().broker.statusTopic();
    sensor.unit = reading.unit;
    sensor.model = reading.instrument;
    sensor.softwareVersion = versionText().trimmed();
    // Needs a discovery prefix, which publish() has checked. The topic depends on prefix and meter
    // but not on the unit, so a new unit's retained message takes the place of the former one.
    m_publisher.publishRetained(discoveryTopic(*m_discoveryPrefix, m_meter).toUtf8(),
                                discoveryConfig(sensor));
    m_announced = true;
    m_announcedUnit = reading.unit;
}

// The count is handed in because its source differs: the periodic message passes what is
// unacknowledged so far, the last one what the publisher gives at its end.
QByteArray RunPublishing::statistics(qint64 notPublished) const
{
    return statisticsMessage(publishedStatistics(*m_statistics, m_meter, notPublished, m_start));
}

void RunPublishing::tellNews()
{
    for (const QString &line : m_publisher.news())
        tell(line);
}

qint64 RunPublishing::finish(CountLine countLine)
{
    if (m_finished)
        return m_notPublished;
    // Set before the work, so that the destructor's call after an explicit finish() returns the
    // stored count and neither releases the port nor tells the count again.
    m_finished = true;
    tellNews();
    // The readings are in the file: the port is nobody's business any more.
    if (m_releasePort)
        m_releasePort();
    // The callback is cleared before the publisher ends, so no periodic message can follow the
    // last statistics, which go through the wait's own function below.
    m_context.pacer.setPeriodic(0, nullptr);
    EndWait wait;
    wait.lastStatistics = [this](qint64 notPublished) {
        return statistics(notPublished);
    };
    wait.drainMs = m_context.publishDrainMs;
    // Both are needed: the descriptor lets a stop during the wait be noticed, the flag tells of
    // one that came before it.
    wait.stopDescriptor = m_context.pacer.stopDescriptor();
    wait.stopAsked = m_context.pacer.stopSignal() != 0;
    const Publisher::Tally tally = m_publisher.finish(wait);
    // The end may have waited for the first attempt to connect, and seen it fail.
    tellNews();
    m_notPublished = tally.notPublished();
    const QString url = m_publisher.settings().broker.displayUrl();
    // Leaves out just the line: the connection has been ended and the news told by now.
    if (countLine == CountLine::Omitted)
        return m_notPublished;
    // With 10 readings handed over and 3 left, this tells "3 of 10 readings not published"; with
    // none left, "10 readings published". A run that handed over nothing gets no line.
    if (m_notPublished > 0)
        tell(QStringLiteral("%1 of %2 not published to %3")
                 .arg(m_notPublished)
                 .arg(readings(tally.handed), url));
    else if (tally.handed > 0)
        tell(QStringLiteral("%1 published to %2").arg(readings(tally.handed), url));
    return m_notPublished;
}

void RunPublishing::tell(const QString &line)
{
    // On a terminal the line may stand where the progress line is: clear it first.
    const QString clear = m_context.errIsTerminal ? QStringLiteral("\r\x1b[K") : QString();
    // Elsewhere than on a terminal the prefix is empty, so a redirected stderr gets no escape
    // sequence from here.
    m_context.err.write(
        (clear + QStringLiteral("pmeter-cli: ") + line + QLatin1Char('\n')).toUtf8());
}
