#include "publish/publisher.h"

// The build without an MQTT library: the command line refuses --publish before a run starts, so
// nothing here is ever asked to connect.

Publisher::Publisher(PublisherSettings settings)
    : m_settings(std::move(settings))
{}

Publisher::~Publisher() = default;

bool Publisher::start(QString *error)
{
    *error = QStringLiteral("this build has no MQTT library");
    return false;
}

void Publisher::publish(const QByteArray &)
{
    ++m_handed;
}

void Publisher::publishRetained(const QByteArray &, const QByteArray &) {}

QStringList Publisher::news()
{
    return {};
}

Publisher::Tally Publisher::finish(const EndWait &)
{
    m_tally.handed = m_handed;
    return m_tally;
}

std::optional<QByteArray> readPasswordFile(const QString &, QString *error)
{
    *error = QStringLiteral("this build has no MQTT library");
    return std::nullopt;
}

bool publishingBuiltIn()
{
    return false;
}
