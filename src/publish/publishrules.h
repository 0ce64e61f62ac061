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
    QString statisticsTopic() const { return prefix + QStringLiteral("/statistics"); }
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

// Whether `name` may name a meter (--meter): one or more letters, digits, '-' and '_', so that
// it stands as it is in a topic, a client id, an entity's id and a line protocol tag.
bool isMeterName(const QString &name);
// A meter's name when none is given: the device's name (clientIdDeviceName()) with each character
// a meter's name has not made '_' ("pts/3" gives "pts_3").
QString defaultMeterName(const QString &deviceName);

// The longest client id we send. MQTT 3.1.1 has a broker accept 1 to 23 letters and digits and
// lets it take more; the brokers labs run (mosquitto, EMQX, HiveMQ, VerneMQ, RabbitMQ) take ids
// of 100 bytes and more, and a cut at 23 would give two meters of one host the same id.
constexpr int kMaxClientIdBytes = 64;

// The MQTT client id of one meter's run: "pmeter-<host name>-<meter>", each part kept to
// letters, digits, '-', '_' and '.' (others become '_'), so that two meters of one host, or one
// meter's device on two hosts, never share an id. An id longer than kMaxClientIdBytes keeps its
// beginning and ends in a hash of the whole, so that it stays one of its own.
QString mqttClientId(const QString &hostName, const QString &meter);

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
    QString meter;                     // the meter's name (--meter, or the device's)
    std::optional<QString> instrument; // the identification, when it was read
};

// The message of one reading: one JSON object, compact, UTF-8, its keys in alphabetical order:
// alarm ("upper", "lower" or null; only when the thresholds are on), instrument (when read),
// meter, number (when numbering is on), port, text, time, unit, and value, a number always
// written with a decimal point (-30.0), or null.
QByteArray readingMessage(const PublishedReading &reading);
// The same appended to `message`, whose buffer a caller that sends one message after another
// keeps.
void appendReadingMessage(QByteArray &message, const PublishedReading &reading);

// A value as JSON that every reader takes for a floating-point number: the shortest text that
// reads back as the same double, with ".0" when it would look integral ("-30.0", "989.9",
// "1e+25" stays as it is); "null" for an infinity or a NaN, which JSON has not.
QByteArray decimalJson(double value);

// The fields of a reading's reply that its text is made of, in Windows-1251, each up to its first
// zero byte.
struct ReadingFields
{
    QByteArray display; // the whole reply
    QByteArray value;   // the value field
    QByteArray unit;    // the unit field
};

// The text of a reading as the display shows it, with its unit: the display text when it ends in
// the unit field, else (a zero byte inside the value field cuts the display short) the value
// field followed by the unit field.
QByteArray displayWithUnit(const ReadingFields &fields);

// How a run went, for the statistics topic.
struct PublishedStatistics
{
    QString meter;
    int answered = 0;
    int timeOuts = 0;
    int malformed = 0;
    int portFailures = 0;
    int reconnects = 0;
    qint64 notPublished = 0;
    std::optional<double> meanIntervalMs; // none before the second answered reading
    std::optional<double> worstIntervalMs;
    QDateTime start; // local time of the run's start
};

// The statistics message: compact JSON with the keys answered, malformed, meter, not_published,
// port_failures, reconnects, start (ISO 8601 with the zone's offset) and time_outs, then
// mean_interval and worst_interval (seconds, always with a decimal point, or null).
QByteArray statisticsMessage(const PublishedStatistics &statistics);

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
