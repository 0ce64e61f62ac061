#include "cli/publishing.h"

#include "cli/exitcode.h"

#include <QFileInfo>
#include <QSysInfo>

std::optional<QByteArray> brokerPassword(const Invocation &invocation)
{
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
    if (qEnvironmentVariableIsSet("PMETER_MQTT_PASSWORD"))
        return qgetenv("PMETER_MQTT_PASSWORD");
    return std::nullopt;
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
    settings.broker = *invocation.broker;
    // Links followed, so that a COM name and the device it maps to give one id, as they are one
    // port; a by-id link keeps its own name.
    settings.clientId =
        mqttClientId(QSysInfo::machineHostName(),
                     clientIdDeviceName(device, QFileInfo(device).canonicalFilePath()));
    settings.password = std::move(password);
    settings.qos = invocation.qos;
    settings.verifyCertificate = invocation.verifyCertificate;
    settings.queueLimit = context.publishQueueLimit;
    settings.retryMs = context.publishRetryMs;
    return settings;
}

} // namespace

RunPublishing::RunPublishing(const Invocation &invocation,
                             std::optional<QByteArray> password,
                             CliContext &context,
                             const QString &portName,
                             const QString &device,
                             std::function<void()> releasePort)
    : m_context(context)
    , m_portName(portName)
    , m_releasePort(std::move(releasePort))
    , m_publisher(settingsOf(invocation, std::move(password), context, device))
{
    QString error;
    if (!m_publisher.start(&error))
        throw CliError(ExitCode::Usage,
                       QStringLiteral("cannot publish to %1: %2")
                           .arg(m_publisher.settings().broker.displayUrl(), error));
}

RunPublishing::~RunPublishing()
{
    finish();
}

void RunPublishing::publish(PublishedReading reading)
{
    reading.port = m_portName;
    m_publisher.publish(readingMessage(reading));
    tellNews();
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
    m_finished = true;
    tellNews();
    // The readings are in the file: the port is nobody's business any more.
    if (m_releasePort)
        m_releasePort();
    EndWait wait;
    wait.drainMs = m_context.publishDrainMs;
    wait.stopDescriptor = m_context.pacer.stopDescriptor();
    wait.stopAsked = m_context.pacer.stopSignal() != 0;
    const Publisher::Tally tally = m_publisher.finish(wait);
    // The end may have waited for the first attempt to connect, and seen it fail.
    tellNews();
    m_notPublished = tally.notPublished();
    const QString url = m_publisher.settings().broker.displayUrl();
    if (countLine == CountLine::Omitted)
        return m_notPublished;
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
    m_context.err.write(
        (clear + QStringLiteral("pmeter-cli: ") + line + QLatin1Char('\n')).toUtf8());
}
