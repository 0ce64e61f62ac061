#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Home Assistant's MQTT discovery of one meter: a sensor whose state is the reading topic's
// value, available while the status topic says "online".
struct SensorDiscovery
{
    QString meter;                // the meter's name (isMeterName())
    QString stateTopic;           // the readings' topic
    QString statusTopic;          // "online" / "offline", retained
    QString unit;                 // the readings' unit in ASCII (unitWord()): "dBm", "uW", ...
    std::optional<QString> model; // the instrument's identification, when it was read
    QString softwareVersion;      // "pmeter-cli 1.2.0"
};

constexpr const char *kDefaultDiscoveryPrefix = "homeassistant";

// "PREFIX/sensor/pmeter_<meter>/power/config".
QString discoveryTopic(const QString &prefix, const QString &meter);

// Home Assistant's device class for a unit: signal_strength for dB and dBm, power for the watt
// units its power class takes (W, kW, mW); none for the others (nW, uW), which it would refuse.
std::optional<QString> sensorDeviceClass(const QString &unit);

// The sensor's configuration, compact JSON: name, unique_id "pmeter_<meter>_power", state_topic,
// value_template "{{ value_json.value }}", unit_of_measurement, device_class (when there is one),
// state_class "measurement", availability (the status topic with payload_available "online" and
// payload_not_available "offline"), and device (identifiers ["pmeter_<meter>"], name, model when
// known, sw_version).
QByteArray discoveryConfig(const SensorDiscovery &sensor);

// Whether a discovery prefix is a topic of its own: one or more levels, none empty, no wildcard,
// not beginning with "$"; a reason when it is not, empty when it is.
QString discoveryPrefixFault(const QString &prefix);
