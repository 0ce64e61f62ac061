/*
 * Builds the topic and the JSON payload that announce a meter to Home Assistant as one power
 * sensor, and checks a topic prefix before it is used. Nothing is sent from here: the functions
 * keep no state and only return text. discoveryTopic() puts the prefix in as it stands, so
 * discoveryPrefixFault() belongs before it.
 */
#include "publish/homeassistant.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QString discoveryTopic(const QString &prefix, const QString &meter)
{
    return QStringLiteral("%1/sensor/pmeter_%2/power/config").arg(prefix, meter);
}

std::optional<QString> sensorDeviceClass(const QString &unit)
{
    // The match is exact, letter case included, so the unit has to be in the ASCII form unitWord()
    // gives.
    if (unit == QLatin1String("dB") || unit == QLatin1String("dBm"))
        return QStringLiteral("signal_strength");
    if (unit == QLatin1String("W") || unit == QLatin1String("kW") || unit == QLatin1String("mW"))
        return QStringLiteral("power");
    return std::nullopt;
}

QByteArray discoveryConfig(const SensorDiscovery &sensor)
{
    // The device and its sensor share this stem: the meter "lab1" gives the device "pmeter_lab1"
    // and the unique_id "pmeter_lab1_power".
    const QString id = QStringLiteral("pmeter_") + sensor.meter;
    QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{id}},
        {QStringLiteral("name"), sensor.meter},
        {QStringLiteral("sw_version"), sensor.softwareVersion},
    };
    if (sensor.model)
        device.insert(QStringLiteral("model"), *sensor.model);
    // The template takes `value` out of the state message, so what is published on the state topic
    // has to be a JSON object with that key.
    QJsonObject config{
        {QStringLiteral("name"), QStringLiteral("Power")},
        {QStringLiteral("unique_id"), id + QStringLiteral("_power")},
        {QStringLiteral("state_topic"), sensor.stateTopic},
        {QStringLiteral("value_template"), QStringLiteral("{{ value_json.value }}")},
        {QStringLiteral("unit_of_measurement"), sensor.unit},
        {QStringLiteral("state_class"), QStringLiteral("measurement")},
        {QStringLiteral("availability"),
         QJsonArray{QJsonObject{
             {QStringLiteral("topic"), sensor.statusTopic},
             {QStringLiteral("payload_available"), QStringLiteral("online")},
             {QStringLiteral("payload_not_available"), QStringLiteral("offline")},
         }}},
        {QStringLiteral("device"), device},
    };
    // Without a class the key is left out altogether, not written as empty or null.
    if (const std::optional<QString> deviceClass = sensorDeviceClass(sensor.unit))
        config.insert(QStringLiteral("device_class"), *deviceClass);
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

QString discoveryPrefixFault(const QString &prefix)
{
    if (prefix.isEmpty())
        return QStringLiteral("the discovery prefix is empty");
    if (prefix.contains(QLatin1Char('+')) || prefix.contains(QLatin1Char('#')) ||
        prefix.contains(QChar(0)))
        return QStringLiteral("the discovery prefix holds a wildcard (+ or #) or a NUL");
    if (prefix.startsWith(QLatin1Char('$')))
        return QStringLiteral("the discovery prefix begins with $, which is the broker's own");
    // The topic adds its own slash after the prefix, so "home/" would give "home//sensor/...",
    // with an empty level in the middle.
    if (prefix.startsWith(QLatin1Char('/')) || prefix.endsWith(QLatin1Char('/')) ||
        prefix.contains(QLatin1String("//")))
        return QStringLiteral("the discovery prefix has an empty level");
    return QString();
}
