#pragma once

#include "platform/clock.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// Where readings are published: an MQTT broker and the topic prefix under which this meter's
// messages go, from a URL mqtt://[user@]host[:port]/topic/prefix or mqtts://... (TLS).
struct BrokerAddress
{
    bool tls = false;
    QString user; // empty: none
    QString host; // a name, an IPv4 address, or an IPv6 address without its brackets
    int port = 0;
    QString prefix; // "lab/pm1": no leading or trailing slash

    // The address in the form the MQTT library takes: "tcp://host:port" or "ssl://[::1]:8883".
    QString serverUri() const;
    // The URL as the operator may see it in a message: never a password (the URL has none).
    QString displayUrl() const;
    QString readingTopic() const { return prefix + QStringLiteral("/reading"); }
    QString statusTopic() const { return prefix + QStringLiteral("/status"); }
};

constexpr int kMqttPort = 1883;
constexpr int kMqttTlsPort = 8883;

struct BrokerUrlResult
{
    std::optional<BrokerAddress> address;
    QString error; // why the URL was refused: one line, without the URL's password if it had one
};

// Parses a broker URL. A password in the URL is refused (it would show in the process list): it
// comes from the environment or a file. The prefix is refused when it is empty, has an empty
// level ("a//b", "a/"), holds the wildcards + or #, a query (?), a NUL, or begins with "$"
// (the broker's own topics).
BrokerUrlResult parseBrokerUrl(const QString &url);

// The device's part of a meter's client id: the name of a /dev/serial/by-id link when the port
// was given as one (it stays when the converter comes back as another ttyUSB), else the path
// below /dev/ of the device that `resolved` names ("ttyUSB0", "pts/3"), else the file's name.
// `given` is the device as the operator gave it or its COM name maps; `resolved` the same with
// links followed, empty when that could not be worked out.
QString clientIdDeviceName(const QString &given, const QString &resolved);

// The longest client id we send. MQTT 3.1.1 has a broker accept 1 to 23 letters and digits and
// lets it take more; the brokers labs run (mosquitto, EMQX, HiveMQ, VerneMQ, RabbitMQ) take ids
// of 100 bytes and more, and a cut at 23 would give two meters of one host the same id.
constexpr int kMaxClientIdBytes = 64;

// The MQTT client id of one meter's run: "pmeter-<host name>-<device>", each part kept to
// letters, digits, '-', '_' and '.' (others become '_'), so that two meters of one host, or one
// meter's device on two hosts, never share an id. An id longer than kMaxClientIdBytes keeps its
// beginning and ends in a hash of the whole, so that it stays one of its own.
QString mqttClientId(const QString &hostName, const QString &deviceName);

// Whether a value crossed a threshold, when the thresholds are on at all.
enum class AlarmState { Off, Within, Upper, Lower };

// One reading as it is published.
struct PublishedReading
{
    std::optional<qint32> number; // the record's number, when numbering is on
    std::optional<double> value;  // none when the value is no number
    QString unit;                 // in ASCII where the unit is the instrument's (unitWord())
    QString text;                 // the reading as the window's display shows it
    QDateTime time;               // local time of the reading
    AlarmState alarm = AlarmState::Off;
    QString port;                      // "COM4", or the device path given
    std::optional<QString> instrument; // the identification, when it was read
};

// The message of one reading: one JSON object, compact, UTF-8, with the keys number (when
// numbering is on), value (a number, or null), unit, text, time, alarm ("upper", "lower" or null;
// only when the thresholds are on), port and instrument (when read).
QByteArray readingMessage(const PublishedReading &reading);

// Why an attempt to connect failed, for the operator: `code` is the broker's refusal (MQTT's
// CONNACK codes 1 to 5) or any other value for a connection that was not made; `tlsError` is what
// TLS said, if anything.
QString connectFailureText(int code, const QString &tlsError);

// The reason of one OpenSSL error line ("C0567AC9A37F0000:error:0A000086:SSL routines:
// tls_post_process_server_certificate:certificate verify failed:../ssl/statem/statem_clnt.c:
// 1889:" gives "certificate verify failed"); the line as it is when it has another form.
QString tlsErrorReason(const QString &line);

// What the operator is told, once each, when the broker goes away (or is not there at the start,
// `wasConnected` false) and when it is back.
QString
brokerAwayText(const QString &url, const QString &reason, int queueLimit, bool wasConnected);
QString brokerBackText(const QString &url);

// The link state on the status topic, retained: online while a run publishes, offline at its end
// and as the connection's last will.
inline QByteArray onlineStatus()
{
    return QByteArrayLiteral("online");
}
inline QByteArray offlineStatus()
{
    return QByteArrayLiteral("offline");
}
