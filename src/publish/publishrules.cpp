/*
 * Turns text and readings into what an MQTT publisher needs: a checked broker address, names and
 * ids, JSON payloads, and messages for the user. The functions share no state; each works from its
 * arguments alone. A broker URL passes through a chain of small steps that fill one BrokerAddress
 * and stop at the first fault, which comes back as text instead of an exception. Meter names and
 * client ids rest on the same character test as host names. Payloads are built as bytes, partly by
 * hand, so that decimals keep their decimal point.
 */
#include "publish/publishrules.h"

#include "platform/messagetext.h"
#include "publish/jsontext.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cmath>

namespace {

// The longest topic MQTT carries, in UTF-8 bytes; the prefix leaves room for "/reading".
constexpr int kMaxTopicBytes = 65535;

// ASCII only, and shared by the host check, the meter names and the client ids. Letting a further
// character in here widens all three, and a non-ASCII one would break the byte count in
// mqttClientId().
bool isHostNameCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') ||
           c == QLatin1Char('.') || c == QLatin1Char('_');
}

// Dotted IPv4 addresses pass too, being digits and dots. A colon fails, so IPv6 addresses come in
// only through the bracketed form.
bool isHostName(const QString &host)
{
    if (host.isEmpty() || host.startsWith(QLatin1Char('-')) || host.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : host) {
        if (!isHostNameCharacter(c))
            return false;
    }
    return true;
}

bool isIpv6Literal(const QString &host)
{
    if (!host.contains(QLatin1Char(':')))
        return false;
    for (const QChar c : host) {
        const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                         (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                         (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hex && c != QLatin1Char(':') && c != QLatin1Char('.'))
            return false;
    }
    return true;
}

// The prefix's fault, or an empty text when it is fine.
QString prefixFault(const QString &prefix)
{
    if (prefix.isEmpty())
        return QStringLiteral("the URL wants a topic prefix after the host: "
                              "mqtt://HOST[:PORT]/lab/pm1");
    if (prefix.contains(QLatin1Char('+')) || prefix.contains(QLatin1Char('#')))
        return QStringLiteral("the topic prefix %1 holds a wildcard (+ or #), which only "
                              "subscribers may use")
            .arg(quoted(prefix));
    if (prefix.contains(QLatin1Char('?')))
        return QStringLiteral("the topic prefix %1 holds a query (?), which a broker URL has not")
            .arg(quoted(prefix));
    // This message and the length one below leave the prefix out, since a NUL or a text of that
    // length would not print usefully.
    if (prefix.contains(QChar(0)))
        return QStringLiteral("the topic prefix holds a NUL character");
    if (prefix.startsWith(QLatin1Char('$')))
        return QStringLiteral("the topic prefix %1 begins with $, which is the broker's own")
            .arg(quoted(prefix));
    // Catches "/lab", "lab/" and "lab//pm1", so a suffix such as "/reading" always follows a named
    // level.
    if (prefix.startsWith(QLatin1Char('/')) || prefix.endsWith(QLatin1Char('/')) ||
        prefix.contains(QLatin1String("//")))
        return QStringLiteral("the topic prefix %1 has an empty level").arg(quoted(prefix));
    // sizeof counts the literal's closing NUL, hence the minus one: 9 - 1 = 8 bytes, which leaves
    // 65527 for the prefix. The size is taken in UTF-8 because a character may need several bytes.
    if (prefix.toUtf8().size() + int(sizeof("/reading")) - 1 > kMaxTopicBytes)
        return QStringLiteral("the topic prefix is longer than MQTT carries");
    return QString();
}

// The steps of parseBrokerUrl(): each reads its part of the URL into the address and returns
// the part's fault, or an empty text when it is fine.

// Takes "user@" off the front of the authority.
QString takeUser(QString &authority, BrokerAddress &address)
{
    // The last @ divides user from host, so a user name may itself hold one: "a@b@host" gives the
    // user "a@b". Without any @ the authority stays as it is and the user stays empty.
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return QString();
    const QString user = authority.left(at);
    if (user.contains(QLatin1Char(':')))
        return QStringLiteral("a password does not belong in the URL, where the "
                              "process list shows it: set PMETER_MQTT_PASSWORD or "
                              "use --mqtt-password-file");
    if (user.isEmpty())
        return QStringLiteral("the user name before @ is empty");
    address.user = user;
    authority = authority.mid(at + 1);
    return QString();
}

// "[address]" and what follows it; `portText` is set when a colon follows, empty or not.
QString
takeIpv6Host(const QString &authority, BrokerAddress &address, std::optional<QString> &portText)
{
    // For "[::1]:1884" the bracket closes at 4, the host becomes "::1" without its brackets, and
    // the rest ":1884" gives the port text "1884".
    const qsizetype close = authority.indexOf(QLatin1Char(']'));
    if (close < 0)
        return QStringLiteral("the IPv6 address has no closing ]");
    address.host = authority.mid(1, close - 1);
    if (!isIpv6Literal(address.host))
        return QStringLiteral("%1 is no IPv6 address").arg(quoted(address.host));
    const QString after = authority.mid(close + 1);
    if (after.startsWith(QLatin1Char(':')))
        portText = after.mid(1);
    else if (!after.isEmpty())
        return QStringLiteral("%1 after the IPv6 address is no port").arg(quoted(after));
    return QString();
}

// The host; `portText` is set when a colon follows it, empty or not.
QString takeHost(const QString &authority, BrokerAddress &address, std::optional<QString> &portText)
{
    if (authority.startsWith(QLatin1Char('[')))
        return takeIpv6Host(authority, address, portText);
    // Without a colon the index is -1, and left(-1) returns the whole text, so "broker" becomes
    // the host and portText stays unset. An unbracketed "fe80::1" splits at its first colon and
    // then fails in takePort() on the port ":1".
    const qsizetype colon = authority.indexOf(QLatin1Char(':'));
    address.host = authority.left(colon);
    if (colon >= 0)
        portText = authority.mid(colon + 1);
    if (address.host.isEmpty())
        return QStringLiteral("the URL names no host");
    if (!isHostName(address.host))
        return QStringLiteral("%1 is no host name").arg(quoted(address.host));
    return QString();
}

// The port given, else the scheme's own.
QString takePort(const std::optional<QString> &portText, BrokerAddress &address)
{
    // Needs address.tls to be settled already, as the scheme alone picks the default.
    address.port = address.tls ? kMqttTlsPort : kMqttPort;
    if (!portText)
        return QString();
    // At most five digits keeps toInt() far from overflow, and testing them by hand refuses signs
    // and blanks. Empty text, as in "host:", counts as a bad port and not as a missing one; it
    // ends as 0 and is refused below.
    bool digits = !portText->isEmpty() && portText->size() <= 5;
    for (const QChar c : *portText)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const int port = digits ? portText->toInt() : 0;
    if (port < 1 || port > 65535)
        return QStringLiteral("the port %1 is no number from 1 to 65535").arg(quoted(*portText));
    address.port = port;
    return QString();
}

// A result holds either an address and an empty text, or no address and the reason.
BrokerUrlResult refused(const QString &why)
{
    return {std::nullopt, why};
}

// The dot is left out, so a meter name is narrower than a host name.
bool isMeterCharacter(QChar c)
{
    return isHostNameCharacter(c) && c != QLatin1Char('.');
}

// Replaces one for one, so the length stays the same and the result is pure ASCII.
QString keptForClientId(const QString &part)
{
    QString kept = part;
    for (QChar &c : kept) {
        if (!isHostNameCharacter(c))
            c = QLatin1Char('_');
    }
    return kept;
}

} // namespace

// The host is stored without brackets, so an address with colons gets them back here; otherwise
// its last group would run into the port.
QString BrokerAddress::serverUri() const
{
    const QString hostPart =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QStringLiteral("%1://%2:%3")
        .arg(tls ? QLatin1String("ssl") : QLatin1String("tcp"), hostPart)
        .arg(port);
}

// Writes the port even when the URL left it out, so the text shows where the connection really
// goes.
QString BrokerAddress::displayUrl() const
{
    const QString hostPart =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QStringLiteral("%1://%2%3:%4/%5")
        .arg(tls ? QLatin1String("mqtts") : QLatin1String("mqtt"),
             user.isEmpty() ? QString() : user + QLatin1Char('@'), hostPart)
        .arg(port)
        .arg(prefix);
}

BrokerUrlResult parseBrokerUrl(const QString &url)
{
    // Messages never quote the whole URL: it might carry a password after all.
    BrokerAddress address;
    qsizetype rest = 0;
    if (url.startsWith(QLatin1String("mqtt://"), Qt::CaseInsensitive)) {
        rest = 7;
    } else if (url.startsWith(QLatin1String("mqtts://"), Qt::CaseInsensitive)) {
        address.tls = true;
        rest = 8;
    } else {
        return refused(QStringLiteral("the URL begins with neither mqtt:// nor mqtts://"));
    }
    // The search starts behind the scheme's own slashes. With no further slash the authority runs
    // to the end and the prefix stays empty, which prefixFault() refuses.
    const qsizetype slash = url.indexOf(QLatin1Char('/'), rest);
    QString authority = url.mid(rest, slash < 0 ? -1 : slash - rest);
    address.prefix = slash < 0 ? QString() : url.mid(slash + 1);

    std::optional<QString> portText;
    // The user must go first: takeUser() shortens the authority, and takeHost() would otherwise
    // take "pi@broker" for the host. Each later step runs only while no fault is set, so the first
    // one is reported.
    QString fault = takeUser(authority, address);
    if (fault.isEmpty())
        fault = takeHost(authority, address, portText);
    if (fault.isEmpty())
        fault = takePort(portText, address);
    if (fault.isEmpty())
        fault = prefixFault(address.prefix);
    if (!fault.isEmpty())
        return refused(fault);
    return {address, QString()};
}

// A by-id path wins over the resolved one because it names the adapter itself, while a name like
// ttyUSB0 can change when devices are plugged in anew. "/dev/ttyUSB0" gives "ttyUSB0",
// "/dev/pts/3" gives "pts/3", and "COM3", having no slash, stays whole.
QString clientIdDeviceName(const QString &given, const QString &resolved)
{
    const QString byId = QStringLiteral("/dev/serial/by-id/");
    if (given.startsWith(byId) && given.size() > byId.size())
        return given.mid(byId.size());
    const QString device = resolved.isEmpty() ? given : resolved;
    const QString dev = QStringLiteral("/dev/");
    if (device.startsWith(dev) && device.size() > dev.size())
        return device.mid(dev.size());
    return device.mid(device.lastIndexOf(QLatin1Char('/')) + 1);
}

bool isMeterName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        if (!isMeterCharacter(c))
            return false;
    }
    return true;
}

// Whatever comes in, the result passes isMeterName(): "pts/3" becomes "pts_3", and an empty name
// gets the fixed one.
QString defaultMeterName(const QString &deviceName)
{
    QString name = deviceName;
    for (QChar &c : name) {
        if (!isMeterCharacter(c))
            c = QLatin1Char('_');
    }
    return name.isEmpty() ? QStringLiteral("pmeter") : name;
}

// The same host and meter give the same id at each start. Different meters need different ids,
// since a broker drops the older connection when a second client arrives with the same one.
QString mqttClientId(const QString &hostName, const QString &meter)
{
    QString id =
        QStringLiteral("pmeter-%1-%2").arg(keptForClientId(hostName), keptForClientId(meter));
    if (id.size() <= kMaxClientIdBytes) // ASCII only: characters are bytes
        return id;
    // The hash covers the whole id, so two long ids that differ only in the part cut off still end
    // differently. The 9 characters taken off make room for the dash and 8 hex digits, which
    // brings the result to exactly the limit.
    const QByteArray hash =
        QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha1).toHex().left(8);
    return id.left(kMaxClientIdBytes - 9) + QLatin1Char('-') + QString::fromLatin1(hash);
}

// The shortest text that reads back as the same double, always recognisable as a decimal: 230
// becomes "230.0", while "0.5" and "1e+20" stay as they are. JSON has no NaN or infinity, so these
// become null.
QByteArray decimalJson(double value)
{
    if (!std::isfinite(value))
        return QByteArrayLiteral("null");
    QByteArray text = QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains('.') && !text.contains('e'))
        text += ".0";
    return text;
}

// A display that already ends with the unit is returned untouched, so the unit never stands twice.
// Otherwise the text is built anew from the value, and the display is not used.
QByteArray displayWithUnit(const ReadingFields &fields)
{
    if (fields.unit.isEmpty() || fields.display.endsWith(fields.unit))
        return fields.display;
    return fields.value + fields.unit;
}

// Appends without clearing, so the buffer may already hold something. The meter is always written:
// optional keys before it bring a comma behind them, keys after it one in front, and the commas
// fit whichever keys are missing.
void appendReadingMessage(QByteArray &message, const PublishedReading &reading)
{
    // The keys in the order QJsonDocument sorts them; each value as it would write it.
    message.append('{');
    // Off leaves the key out altogether, while Within writes null, so a reader can tell "no alarm
    // set" from "set and not tripped".
    switch (reading.alarm) {
    case AlarmState::Off:
        break;
    case AlarmState::Within:
        message.append("\"alarm\":null,");
        break;
    case AlarmState::Upper:
        message.append("\"alarm\":\"upper\",");
        break;
    case AlarmState::Lower:
        message.append("\"alarm\":\"lower\",");
        break;
    }
    if (reading.instrument) {
        message.append("\"instrument\":");
        appendJsonString(message, *reading.instrument);
        message.append(',');
    }
    message.append("\"meter\":");
    appendJsonString(message, reading.meter);
    if (reading.number) {
        message.append(",\"number\":");
        appendJsonInteger(message, *reading.number);
    }
    message.append(",\"port\":");
    appendJsonString(message, reading.port);
    message.append(",\"text\":");
    appendJsonString(message, reading.text);
    message.append(",\"time\":\"");
    appendIsoTime(message, reading.time);
    message.append("\",\"unit\":");
    appendJsonString(message, reading.unit);
    message.append(",\"value\":");
    message.append(reading.value ? decimalJson(*reading.value) : QByteArrayLiteral("null"));
    message.append('}');
}

QByteArray readingMessage(const PublishedReading &reading)
{
    QByteArray message;
    appendReadingMessage(message, reading);
    return message;
}

QByteArray statisticsMessage(const PublishedStatistics &statistics)
{
    // Milliseconds in, seconds out: 1500 gives "1.5" and 2000 gives "2.0"; an interval not known
    // gives null.
    const auto seconds = [](const std::optional<double> &ms) {
        return ms ? decimalJson(*ms / 1000.0) : QByteArrayLiteral("null");
    };
    const QJsonObject object{
        {QStringLiteral("answered"), statistics.answered},
        {QStringLiteral("malformed"), statistics.malformed},
        {QStringLiteral("meter"), statistics.meter},
        {QStringLiteral("not_published"), statistics.notPublished},
        {QStringLiteral("port_failures"), statistics.portFailures},
        {QStringLiteral("reconnects"), statistics.reconnects},
        {QStringLiteral("start"), isoTimeWithOffset(statistics.start)},
        {QStringLiteral("time_outs"), statistics.timeOuts},
    };
    // The intervals as decimals, which QJsonDocument would write as integers when whole.
    QByteArray message = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // Takes off the closing brace so that the two intervals can follow; the last line puts it
    // back. The leading comma is right because the object above is never empty.
    message.chop(1);
    message += ",\"mean_interval\":" + seconds(statistics.meanIntervalMs) +
               ",\"worst_interval\":" + seconds(statistics.worstIntervalMs) + '}';
    return message;
}

// Codes 1 to 5 are the refusals an MQTT 3.1.1 broker sends in its CONNACK. They come before the
// TLS text, since a broker that answers has been reached; any other code falls through to it.
QString connectFailureText(int code, const QString &tlsError)
{
    switch (code) {
    case 1:
        return QStringLiteral("the broker refused the connection: it does not speak MQTT 3.1.1");
    case 2:
        return QStringLiteral("the broker refused the client id");
    case 3:
        return QStringLiteral("the broker refused the connection: the service is unavailable");
    case 4:
        return QStringLiteral("the broker refused the user name or password");
    case 5:
        return QStringLiteral("the broker refused the connection as not authorised: check the "
                              "user name and the password");
    default:
        break;
    }
    if (!tlsError.isEmpty())
        return QStringLiteral("TLS failed: %1").arg(tlsError);
    return QStringLiteral("no connection");
}

QString tlsErrorReason(const QString &line)
{
    // "[thread:]error:code:library:function:reason:file:line:data"
    const QStringList parts = line.trimmed().split(QLatin1Char(':'));
    // The thread part is optional, so "error" may stand first or second, and the reason is four
    // parts on. Empty parts are kept by split(), so "error:0A000086:SSL routines::certificate
    // verify failed" still has its reason at 4. A line of another shape comes back whole, only
    // trimmed.
    const qsizetype error = parts.indexOf(QStringLiteral("error"));
    if (error >= 0 && error <= 1 && error + 4 < parts.size() && !parts.at(error + 4).isEmpty())
        return parts.at(error + 4);
    return line.trimmed();
}

// wasConnected picks both ends of the sentence together: "lost ... until it is back" or "cannot
// reach ... until it is there".
QString brokerAwayText(const QString &url, const QString &reason, int queueLimit, bool wasConnected)
{
    return QStringLiteral("%1 the broker at %2 (%3); readings wait in a queue of up to %4, the "
                          "oldest dropped first, until it is %5")
        .arg(wasConnected ? QStringLiteral("lost") : QStringLiteral("cannot reach"), url, reason)
        .arg(queueLimit)
        .arg(wasConnected ? QStringLiteral("back") : QStringLiteral("there"));
}

QString brokerBackText(const QString &url)
{
    return QStringLiteral("the broker at %1 is there again; the readings held meanwhile go out now")
        .arg(url);
}
