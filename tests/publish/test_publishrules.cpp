// The rules of publishing: the broker URL, the client id, the reading's message, the texts the
// operator is told, and the password file.
#include "platform/clock.h"
#include "publish/homeassistant.h"
#include "publish/jsontext.h"
#include "publish/publisher.h"
#include "publish/publishrules.h"
#include "testmain.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <cmath>
#include <limits>
#include <sys/stat.h>

Q_DECLARE_METATYPE(PublishedReading)

class TestPublishRules : public QObject
{
    Q_OBJECT

private slots:
    void brokerUrl_data();
    void brokerUrl();
    void brokerUrlRefused_data();
    void brokerUrlRefused();
    void clientId_data();
    void clientId();
    void clientIdOfTwoLongNames();
    void clientIdDevice_data();
    void clientIdDevice();
    void readingMessage_data();
    void readingMessage();
    void readingMessageAsQtWritesIt_data();
    void readingMessageAsQtWritesIt();
    void jsonString_data();
    void jsonString();
    void isoTime_data();
    void isoTime();
    void decimalValue_data();
    void decimalValue();
    void textWithUnit_data();
    void textWithUnit();
    void meterName_data();
    void meterName();
    void discovery_data();
    void discovery();
    void statistics();
    void timeWithOffset_data();
    void timeWithOffset();
    void connectFailure_data();
    void connectFailure();
    void tlsReason_data();
    void tlsReason();
    void passwordFile_data();
    void passwordFile();
};

// --- the broker URL ------------------------------------------------------------------------

void TestPublishRules::brokerUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("serverUri");
    QTest::addColumn<QString>("shown");

    QTest::newRow("host and prefix, the MQTT port") << "mqtt://broker/lab/pm1" << false << ""
                                                    << "broker" << 1883 << "lab/pm1"
                                                    << "tcp://broker:1883"
                                                    << "mqtt://broker:1883/lab/pm1";
    QTest::newRow("TLS on its own port") << "mqtts://broker.example.org/lab/pm1" << true << ""
                                         << "broker.example.org" << 8883 << "lab/pm1"
                                         << "ssl://broker.example.org:8883"
                                         << "mqtts://broker.example.org:8883/lab/pm1";
    QTest::newRow("scheme in any case, port given") << "MQTT://Broker:1884/a" << false << ""
                                                    << "Broker" << 1884 << "a"
                                                    << "tcp://Broker:1884"
                                                    << "mqtt://Broker:1884/a";
    QTest::newRow("user") << "mqtt://alice@broker:1884/lab/pm1" << false << "alice"
                          << "broker" << 1884 << "lab/pm1"
                          << "tcp://broker:1884"
                          << "mqtt://alice@broker:1884/lab/pm1";
    QTest::newRow("IPv6 literal with a port") << "mqtt://[::1]:1884/lab" << false << ""
                                              << "::1" << 1884 << "lab"
                                              << "tcp://[::1]:1884"
                                              << "mqtt://[::1]:1884/lab";
    QTest::newRow("IPv6 literal, user, TLS, default port")
        << "mqtts://bob@[fe80::1:2]/x" << true << "bob"
        << "fe80::1:2" << 8883 << "x"
        << "ssl://[fe80::1:2]:8883"
        << "mqtts://bob@[fe80::1:2]:8883/x";
    QTest::newRow("IPv4, the highest port, three levels")
        << "mqtt://192.168.1.10:65535/x/y/z" << false << ""
        << "192.168.1.10" << 65535 << "x/y/z"
        << "tcp://192.168.1.10:65535"
        << "mqtt://192.168.1.10:65535/x/y/z";
    QTest::newRow("port 1") << "mqtt://h:1/x" << false << ""
                            << "h" << 1 << "x"
                            << "tcp://h:1"
                            << "mqtt://h:1/x";
    QTest::newRow("blanks and Cyrillic in the prefix")
        << QStringLiteral("mqtt://h/лаборатория/pm 1") << false << ""
        << "h" << 1883 << QStringLiteral("лаборатория/pm 1") << "tcp://h:1883"
        << QStringLiteral("mqtt://h:1883/лаборатория/pm 1");
}

void TestPublishRules::brokerUrl()
{
    QFETCH(QString, url);
    const BrokerUrlResult parsed = parseBrokerUrl(url);
    QVERIFY2(parsed.address, qPrintable(parsed.error));
    QCOMPARE(parsed.error, QString());
    const BrokerAddress &address = *parsed.address;
    QTEST(address.tls, "tls");
    QTEST(address.user, "user");
    QTEST(address.host, "host");
    QTEST(address.port, "port");
    QTEST(address.prefix, "prefix");
    QTEST(address.serverUri(), "serverUri");
    QTEST(address.displayUrl(), "shown");
    QCOMPARE(address.readingTopic(), address.prefix + QStringLiteral("/reading"));
    QCOMPARE(address.statusTopic(), address.prefix + QStringLiteral("/status"));
}

void TestPublishRules::brokerUrlRefused_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("error"); // a part of the message

    QTest::newRow("another scheme") << "http://broker/x"
                                    << "neither mqtt:// nor mqtts://";
    QTest::newRow("one slash") << "mqtt:/broker/x"
                               << "neither mqtt:// nor mqtts://";
    QTest::newRow("empty") << ""
                           << "neither mqtt:// nor mqtts://";
    QTest::newRow("no prefix") << "mqtt://broker"
                               << "wants a topic prefix";
    QTest::newRow("empty prefix") << "mqtt://broker/"
                                  << "wants a topic prefix";
    QTest::newRow("wildcard +") << "mqtt://broker/lab/+/x"
                                << "wildcard";
    QTest::newRow("wildcard #") << "mqtt://broker/lab/#"
                                << "wildcard";
    QTest::newRow("fragment mark is the # wildcard") << "mqtt://broker/lab#top"
                                                     << "wildcard";
    QTest::newRow("empty level") << "mqtt://broker/lab//pm1"
                                 << "empty level";
    QTest::newRow("trailing slash") << "mqtt://broker/lab/pm1/"
                                    << "empty level";
    QTest::newRow("leading slash") << "mqtt://broker//lab"
                                   << "empty level";
    QTest::newRow("the broker's own topics") << "mqtt://broker/$SYS/x"
                                             << "begins with $";
    QTest::newRow("query") << "mqtt://broker/lab?qos=1"
                           << "query";
    QTest::newRow("NUL") << QStringLiteral("mqtt://broker/a") + QChar(0) + QStringLiteral("b")
                         << "NUL";
    QTest::newRow("port 0") << "mqtt://broker:0/x"
                            << "the port '0' is no number from 1 to 65535";
    QTest::newRow("port 65536") << "mqtt://broker:65536/x"
                                << "the port '65536'";
    QTest::newRow("port empty") << "mqtt://broker:/x"
                                << "the port ''";
    QTest::newRow("port with a letter") << "mqtt://broker:18a/x"
                                        << "the port '18a'";
    QTest::newRow("port negative") << "mqtt://broker:-1/x"
                                   << "the port '-1'";
    QTest::newRow("port with leading zeros") << "mqtt://broker:0001883/x"
                                             << "the port '0001883'";
    QTest::newRow("two colons") << "mqtt://broker:1:2/x"
                                << "the port '1:2'";
    QTest::newRow("password") << "mqtt://alice:s3cret@broker/x"
                              << "PMETER_MQTT_PASSWORD";
    QTest::newRow("password, no host") << "mqtt://alice:s3cret@/x"
                                       << "PMETER_MQTT_PASSWORD";
    QTest::newRow("empty user") << "mqtt://@broker/x"
                                << "user name before @ is empty";
    QTest::newRow("no host") << "mqtt://:1883/x"
                             << "names no host";
    QTest::newRow("no host at all") << "mqtt:///x"
                                    << "names no host";
    QTest::newRow("IPv6 unclosed") << "mqtt://[::1/x"
                                   << "no closing ]";
    QTest::newRow("IPv6 of letters") << "mqtt://[zz::1]/x"
                                     << "'zz::1' is no IPv6 address";
    QTest::newRow("IPv6 without colon") << "mqtt://[1234]/x"
                                        << "no IPv6 address";
    QTest::newRow("IPv6 then junk") << "mqtt://[::1]x/y"
                                    << "'x' after the IPv6 address";
    QTest::newRow("IPv6 without brackets") << "mqtt://::1/x"
                                           << "names no host";
    QTest::newRow("blank in the host") << "mqtt://bro ker/x"
                                       << "'bro ker' is no host name";
    QTest::newRow("host begins with a dash") << "mqtt://-broker/x"
                                             << "is no host name";
    QTest::newRow("percent in the host") << "mqtt://br%6fker/x"
                                         << "is no host name";
}

void TestPublishRules::brokerUrlRefused()
{
    QFETCH(QString, url);
    QFETCH(QString, error);
    const BrokerUrlResult parsed = parseBrokerUrl(url);
    QVERIFY(!parsed.address);
    QVERIFY2(parsed.error.contains(error), qPrintable(parsed.error));
    QVERIFY(!parsed.error.contains(QLatin1Char('\n')));
    // The message names the part at fault, never the URL, which may hold a password.
    QVERIFY(!parsed.error.contains(QStringLiteral("s3cret")));
    QVERIFY(url.isEmpty() || !parsed.error.contains(url));
}

// --- the client id -------------------------------------------------------------------------

void TestPublishRules::clientId_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("id");
    QTest::newRow("device name") << "lab-pc"
                                 << "ttyUSB1"
                                 << "pmeter-lab-pc-ttyUSB1";
    QTest::newRow("device name, dotted host") << "lab-pc.local"
                                              << "ttyUSB0"
                                              << "pmeter-lab-pc.local-ttyUSB0";
    QTest::newRow("device below a folder of /dev") << "lab-pc"
                                                   << "pts/3"
                                                   << "pmeter-lab-pc-pts_3";
    QTest::newRow("characters outside the safe set")
        << QStringLiteral("стенд 1") << "by-id/usb:FTDI"
        << "pmeter-______1-by-id_usb_FTDI";
    QTest::newRow("no host name") << ""
                                  << "ttyS3"
                                  << "pmeter--ttyS3";
    // A by-id name on a long host name: the beginning stays readable, the hash keeps it apart.
    QTest::newRow("long, cut with a hash")
        << "measurement-station.physics.example.org"
        << "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0"
        << "pmeter-measurement-station.physics.example.org-usb-FTDI-" +
               QString::fromLatin1(
                   QCryptographicHash::hash("pmeter-measurement-station.physics.example.org-usb-"
                                            "FTDI_FT232R_USB_UART_A10K1234-if00-port0",
                                            QCryptographicHash::Sha1)
                       .toHex()
                       .left(8));
}

void TestPublishRules::clientId()
{
    QFETCH(QString, host);
    QFETCH(QString, device);
    const QString id = mqttClientId(host, device);
    QTEST(id, "id");
    QVERIFY(id.toUtf8().size() <= kMaxClientIdBytes);
}

void TestPublishRules::clientIdOfTwoLongNames()
{
    // Two converters whose by-id names differ only at their end get two ids.
    const QString host = QStringLiteral("measurement-station.physics.example.org");
    const QString first =
        mqttClientId(host, QStringLiteral("usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0"));
    const QString second =
        mqttClientId(host, QStringLiteral("usb-FTDI_FT232R_USB_UART_A10K1235-if00-port0"));
    QCOMPARE(first.size(), kMaxClientIdBytes);
    QVERIFY(first != second);
}

void TestPublishRules::clientIdDevice_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("resolved");
    QTest::addColumn<QString>("name");
    QTest::newRow("a device") << "/dev/ttyUSB0"
                              << "/dev/ttyUSB0"
                              << "ttyUSB0";
    QTest::newRow("a by-id link keeps its name")
        << "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0"
        << "/dev/ttyUSB1"
        << "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";
    QTest::newRow("another link: the device it leads to") << "/dev/pmeter-left"
                                                          << "/dev/ttyUSB2"
                                                          << "ttyUSB2";
    QTest::newRow("a COM name's device, a pseudo-terminal") << "/dev/pts/7"
                                                            << "/dev/pts/7"
                                                            << "pts/7";
    QTest::newRow("a device that is not there") << "/dev/ttyUSB3"
                                                << ""
                                                << "ttyUSB3";
    QTest::newRow("outside /dev") << "/home/lab/meter"
                                  << "/home/lab/meter"
                                  << "meter";
}

void TestPublishRules::clientIdDevice()
{
    QFETCH(QString, given);
    QFETCH(QString, resolved);
    QTEST(clientIdDeviceName(given, resolved), "name");
}

// --- the reading's message -----------------------------------------------------------------

void TestPublishRules::readingMessage_data()
{
    QTest::addColumn<PublishedReading>("reading");
    QTest::addColumn<QByteArray>("message");

    const QDateTime time(QDate(2024, 3, 5), QTime(9, 5, 7, 250), Qt::OffsetFromUTC, 3600);
    PublishedReading full;
    full.number = 7;
    full.value = -12.5;
    full.unit = QStringLiteral("dBm");
    full.text = QStringLiteral("-12,5");
    full.time = time;
    full.alarm = AlarmState::Upper;
    full.port = QStringLiteral("COM4");
    full.instrument = QStringLiteral("М3-51, № 42");
    full.meter = QStringLiteral("pm1");
    QTest::newRow("every field")
        << full
        << QByteArray("{\"alarm\":\"upper\",\"instrument\":\"\xD0\x9C"
                      "3-51, \xE2\x84\x96 42\",\"meter\":\"pm1\","
                      "\"number\":7,\"port\":\"COM4\",\"text\":\"-12,5\","
                      "\"time\":\"2024-03-05T09:05:07.250+01:00\",\"unit\":\"dBm\","
                      "\"value\":-12.5}");

    PublishedReading plain;
    plain.value = 989.9;
    plain.unit = QStringLiteral("uW");
    plain.text = QStringLiteral("989.9");
    plain.time = time;
    plain.port = QStringLiteral("/dev/ttyUSB0");
    plain.meter = QStringLiteral("ttyUSB0");
    QTest::newRow("numbering and thresholds off, no identification")
        << plain
        << QByteArray("{\"meter\":\"ttyUSB0\",\"port\":\"/dev/ttyUSB0\",\"text\":\"989.9\","
                      "\"time\":\"2024-03-05T09:05:07.250+01:00\",\"unit\":\"uW\","
                      "\"value\":989.9}");

    PublishedReading within = plain;
    within.alarm = AlarmState::Within;
    within.number = -2147483647 - 1;
    QTest::newRow("within the thresholds: alarm null; the counter wrapped")
        << within
        << QByteArray("{\"alarm\":null,\"meter\":\"ttyUSB0\",\"number\":-2147483648,\"port\":\"/"
                      "dev/ttyUSB0\","
                      "\"text\":\"989.9\",\"time\":\"2024-03-05T09:05:07.250+01:00\","
                      "\"unit\":\"uW\",\"value\":989.9}");

    PublishedReading lower = plain;
    lower.alarm = AlarmState::Lower;
    lower.value = -75;
    lower.text = QStringLiteral("-75");
    lower.unit = QStringLiteral("dB");
    // One field type for a whole run: a whole number is written as a decimal too.
    QTest::newRow("below the lower threshold, a whole value")
        << lower
        << QByteArray("{\"alarm\":\"lower\",\"meter\":\"ttyUSB0\",\"port\":\"/dev/"
                      "ttyUSB0\",\"text\":\"-75\","
                      "\"time\":\"2024-03-05T09:05:07.250+01:00\",\"unit\":\"dB\","
                      "\"value\":-75.0}");

    PublishedReading noNumber = plain;
    noNumber.value.reset();
    noNumber.text = QStringLiteral("ab");
    noNumber.unit = QStringLiteral("x\"\t\\y");
    QTest::newRow("value no number, unit with quote, TAB and backslash")
        << noNumber
        << QByteArray("{\"meter\":\"ttyUSB0\",\"port\":\"/dev/ttyUSB0\",\"text\":\"ab\","
                      "\"time\":\"2024-03-05T09:05:07.250+01:00\",\"unit\":\"x\\\"\\t\\\\y\","
                      "\"value\":null}");

    PublishedReading infinite = plain;
    infinite.value = std::numeric_limits<double>::infinity();
    QTest::newRow("a value JSON cannot hold")
        << infinite
        << QByteArray("{\"meter\":\"ttyUSB0\",\"port\":\"/dev/ttyUSB0\",\"text\":\"989.9\","
                      "\"time\":\"2024-03-05T09:05:07.250+01:00\",\"unit\":\"uW\","
                      "\"value\":null}");
}

void TestPublishRules::readingMessage()
{
    QFETCH(PublishedReading, reading);
    const QByteArray message = ::readingMessage(reading);
    QTEST(message, "message");
    QJsonParseError error{};
    QJsonDocument::fromJson(message, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
}

namespace {

// The message as QJsonDocument writes it, which the message's own writer must give byte for byte.
QByteArray messageByQt(const PublishedReading &reading)
{
    QJsonObject object{
        {QStringLiteral("unit"), reading.unit},
        {QStringLiteral("text"), reading.text},
        {QStringLiteral("time"), isoTimeWithOffset(reading.time)},
        {QStringLiteral("port"), reading.port},
        {QStringLiteral("meter"), reading.meter},
    };
    if (reading.number)
        object.insert(QStringLiteral("number"), *reading.number);
    if (reading.alarm == AlarmState::Within)
        object.insert(QStringLiteral("alarm"), QJsonValue());
    else if (reading.alarm != AlarmState::Off)
        object.insert(QStringLiteral("alarm"), reading.alarm == AlarmState::Upper
                                                   ? QStringLiteral("upper")
                                                   : QStringLiteral("lower"));
    if (reading.instrument)
        object.insert(QStringLiteral("instrument"), *reading.instrument);
    QByteArray message = QJsonDocument(object).toJson(QJsonDocument::Compact);
    message.chop(1);
    return message +
           ",\"value\":" + (reading.value ? decimalJson(*reading.value) : QByteArray("null")) + '}';
}

// Strings a writer of its own may get wrong: every control character, the quote and the
// backslash, each length of UTF-8, characters that are none (U+FFFE), the surrogates.
QString trickyText(int row)
{
    QString text;
    switch (row) {
    case 0:
        for (char16_t c = 0; c < 0x20; ++c)
            text += QChar(c);
        return text + QStringLiteral("\"\\/\x7f");
    case 1:
        return QStringLiteral("М3-51 № 42, дБм, µW, €, \u07ff\u0800\uffff\ufffe\ufeff\u2028");
    case 2:
        return QString::fromUtf16(u"\U0001F600 \U0010FFFF");
    case 3: // surrogates on their own: at the end, before another character, one after another
        return QString::fromUtf16(u"a") + QChar(0xd800) + QChar(u'b') + QChar(0xdc00) +
               QChar(0xdc01) + QChar(0xd83d) + QChar(0xd83d) + QChar(0xde00) + QChar(0xdbff);
    default:
        return QString();
    }
}

} // namespace

void TestPublishRules::readingMessageAsQtWritesIt_data()
{
    QTest::addColumn<PublishedReading>("reading");
    const QDateTime time(QDate(2024, 10, 27), QTime(2, 30, 0, 1), Qt::OffsetFromUTC, -9000);
    PublishedReading tricky;
    tricky.value = -0.0;
    tricky.unit = trickyText(0);
    tricky.text = trickyText(1);
    tricky.port = trickyText(2);
    tricky.meter = trickyText(3);
    tricky.instrument = trickyText(0) + trickyText(1);
    tricky.time = time;
    tricky.number = 2147483647;
    tricky.alarm = AlarmState::Within;
    QTest::newRow("tricky texts in every field") << tricky;
    PublishedReading empty;
    empty.time = QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    empty.instrument = QString();
    empty.number = 0;
    empty.alarm = AlarmState::Lower;
    QTest::newRow("empty texts, the first year") << empty;
    PublishedReading plain;
    plain.value = 1e-300;
    plain.text = QStringLiteral("1e-300");
    plain.unit = QStringLiteral("W");
    plain.port = QStringLiteral("COM4");
    plain.meter = QStringLiteral("pm1");
    plain.time = QDateTime(QDate(2024, 3, 5), QTime(9, 5, 7, 250));
    plain.alarm = AlarmState::Upper;
    QTest::newRow("local time, an extreme value") << plain;
}

void TestPublishRules::readingMessageAsQtWritesIt()
{
    QFETCH(PublishedReading, reading);
    const QByteArray message = ::readingMessage(reading);
    QCOMPARE(message, messageByQt(reading));
    // Appended to a buffer in use, it is the same.
    QByteArray buffer("earlier");
    appendReadingMessage(buffer, reading);
    QCOMPARE(buffer, "earlier" + message);
}

void TestPublishRules::jsonString_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("plain") << QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
    QTest::newRow("control characters, quote, backslash, slash, DEL") << trickyText(0);
    QTest::newRow("two and three UTF-8 bytes, non-characters") << trickyText(1);
    QTest::newRow("four UTF-8 bytes") << trickyText(2);
    QTest::newRow("lone surrogates") << trickyText(3);
    QTest::newRow("a lone surrogate alone") << QString(QChar(0xdfff));
}

void TestPublishRules::jsonString()
{
    QFETCH(QString, text);
    QByteArray ours;
    appendJsonString(ours, text);
    // QJsonDocument's bytes for the same string, between the array's brackets.
    const QByteArray qt = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    QCOMPARE(ours, qt.mid(1, qt.size() - 2));
    if (QStringView(text).isValidUtf16()) {
        QJsonParseError error{};
        const QJsonDocument read = QJsonDocument::fromJson('[' + ours + ']', &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(read.array().at(0).toString(), text);
    }
}

void TestPublishRules::isoTime_data()
{
    QTest::addColumn<QDateTime>("time");
    const QDate date(2024, 12, 31);
    const QTime last(23, 59, 59, 999);
    QTest::newRow("UTC") << QDateTime(date, last, Qt::UTC);
    QTest::newRow("east, whole hours") << QDateTime(date, last, Qt::OffsetFromUTC, 14 * 3600);
    QTest::newRow("west, half an hour")
        << QDateTime(date, QTime(0, 0), Qt::OffsetFromUTC, -(9 * 3600 + 1800));
    QTest::newRow("an offset with seconds")
        << QDateTime(date, QTime(1, 2, 3, 4), Qt::OffsetFromUTC, 1172);
    QTest::newRow("a zone at UTC in winter")
        << QDateTime(QDate(2024, 1, 15), QTime(8, 0), QTimeZone("Europe/London"));
    QTest::newRow("a zone in summer")
        << QDateTime(QDate(2024, 7, 15), QTime(8, 0), QTimeZone("Europe/Moscow"));
    QTest::newRow("local time") << QDateTime(date, QTime(12, 0, 0, 5));
    QTest::newRow("the first year") << QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("the last year of four digits") << QDateTime(QDate(9999, 12, 31), last, Qt::UTC);
    QTest::newRow("a fifth digit") << QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("before the year 0") << QDateTime(QDate(-5, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("no time") << QDateTime();
}

void TestPublishRules::isoTime()
{
    QFETCH(QDateTime, time);
    QByteArray ours;
    appendIsoTime(ours, time);
    QCOMPARE(ours, isoTimeWithOffset(time).toUtf8());
}

// --- decimals, the text's unit, the meter's name -------------------------------------------

void TestPublishRules::decimalValue_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("whole, negative") << -30.0 << QByteArray("-30.0");
    QTest::newRow("zero") << 0.0 << QByteArray("0.0");
    QTest::newRow("fraction") << -12.5 << QByteArray("-12.5");
    QTest::newRow("shortest that reads back") << 0.1 << QByteArray("0.1");
    QTest::newRow("four digits") << 989.9 << QByteArray("989.9");
    QTest::newRow("large, already a float") << 1e25 << QByteArray("1e+25");
    QTest::newRow("small") << 2e-7 << QByteArray("2e-07");
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << QByteArray("null");
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << QByteArray("null");
}

void TestPublishRules::decimalValue()
{
    QFETCH(double, value);
    QFETCH(QByteArray, json);
    QCOMPARE(decimalJson(value), json);
    if (std::isfinite(value)) {
        // A JSON reader takes it back as the same double.
        const QJsonDocument read = QJsonDocument::fromJson("[" + json + "]");
        QCOMPARE(read.array().at(0).toDouble(), value);
    }
}

void TestPublishRules::textWithUnit_data()
{
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("decibels, whole")
        << QByteArray("-12,5\xE4\xC1\xEC") << QByteArray("-12,5") << QByteArray("\xE4\xC1\xEC")
        << QByteArray("-12,5\xE4\xC1\xEC");
    QTest::newRow("microwatts fill the reply")
        << QByteArray("989,9\xEC\xEA\xC2\xF2") << QByteArray("989,9")
        << QByteArray("\xEC\xEA\xC2\xF2") << QByteArray("989,9\xEC\xEA\xC2\xF2");
    // A zero byte inside the value field ends the display there.
    QTest::newRow("milliwatts cut short")
        << QByteArray("1,5") << QByteArray("1,5") << QByteArray("\xEC\xC2\xF2")
        << QByteArray("1,5\xEC\xC2\xF2");
    QTest::newRow("nanowatts cut short")
        << QByteArray("12") << QByteArray("12") << QByteArray("nW") << QByteArray("12nW");
    QTest::newRow("no unit") << QByteArray("-75") << QByteArray("-75") << QByteArray()
                             << QByteArray("-75");
}

void TestPublishRules::textWithUnit()
{
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, unit);
    QTEST(displayWithUnit({display, value, unit}), "text");
}

void TestPublishRules::meterName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("fromDevice"); // the name the device would give

    QTest::newRow("letters and digits") << "pm1" << true << "pm1";
    QTest::newRow("dash and underscore") << "lab-3_pm" << true << "lab-3_pm";
    QTest::newRow("a by-id link's name") << "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0" << true
                                         << "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";
    QTest::newRow("a pseudo-terminal") << "pts/3" << false << "pts_3";
    QTest::newRow("a point") << "pm.1" << false << "pm_1";
    QTest::newRow("a space") << "pm 1" << false << "pm_1";
    QTest::newRow("a wildcard") << "pm+" << false << "pm_";
    QTest::newRow("not ASCII") << "пм1" << false << "__1";
    QTest::newRow("empty") << "" << false << "pmeter";
}

void TestPublishRules::meterName()
{
    QFETCH(QString, name);
    QTEST(isMeterName(name), "valid");
    QTEST(defaultMeterName(name), "fromDevice");
    QVERIFY(isMeterName(defaultMeterName(name)));
}

// --- Home Assistant's discovery -------------------------------------------------------------

void TestPublishRules::discovery_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("deviceClass"); // empty: none
    QTest::newRow("dBm") << "dBm"
                         << "signal_strength";
    QTest::newRow("dB") << "dB"
                        << "signal_strength";
    QTest::newRow("W") << "W"
                       << "power";
    QTest::newRow("mW") << "mW"
                        << "power";
    // Home Assistant's power class has no µW or nW.
    QTest::newRow("uW") << "uW"
                        << "";
    QTest::newRow("nW") << "nW"
                        << "";
    QTest::newRow("another text") << "x"
                                  << "";
}

void TestPublishRules::discovery()
{
    QFETCH(QString, unit);
    QFETCH(QString, deviceClass);
    QCOMPARE(discoveryTopic(QStringLiteral("homeassistant"), QStringLiteral("pm1")),
             QStringLiteral("homeassistant/sensor/pmeter_pm1/power/config"));
    SensorDiscovery sensor;
    sensor.meter = QStringLiteral("pm1");
    sensor.stateTopic = QStringLiteral("lab/pm1/reading");
    sensor.statusTopic = QStringLiteral("lab/pm1/status");
    sensor.unit = unit;
    sensor.softwareVersion = QStringLiteral("pmeter-cli 1.0");
    const QJsonObject config = QJsonDocument::fromJson(discoveryConfig(sensor)).object();
    QStringList keys{"availability",        "device",        "name",
                     "state_class",         "state_topic",   "unique_id",
                     "unit_of_measurement", "value_template"};
    if (!deviceClass.isEmpty())
        keys.insert(2, QStringLiteral("device_class"));
    QCOMPARE(config.keys(), keys);
    QCOMPARE(config.value(QStringLiteral("device_class")).toString(), deviceClass);
    QCOMPARE(config.value(QStringLiteral("unit_of_measurement")).toString(), unit);
    QCOMPARE(config.value(QStringLiteral("state_topic")).toString(),
             QStringLiteral("lab/pm1/reading"));
    QCOMPARE(config.value(QStringLiteral("value_template")).toString(),
             QStringLiteral("{{ value_json.value }}"));
    QCOMPARE(config.value(QStringLiteral("state_class")).toString(), QStringLiteral("measurement"));
    QCOMPARE(config.value(QStringLiteral("unique_id")).toString(),
             QStringLiteral("pmeter_pm1_power"));
    const QJsonObject availability = QJsonObject{{"topic", "lab/pm1/status"},
                                                 {"payload_available", "online"},
                                                 {"payload_not_available", "offline"}};
    QCOMPARE(config.value(QStringLiteral("availability")).toArray(), QJsonArray{availability});
    // A device needs a unique_id and a list of identifiers; no model before the identification.
    const QJsonObject device = config.value(QStringLiteral("device")).toObject();
    QCOMPARE(device.keys(), (QStringList{"identifiers", "name", "sw_version"}));
    QCOMPARE(device.value(QStringLiteral("identifiers")).toArray(), QJsonArray{"pmeter_pm1"});
    QCOMPARE(device.value(QStringLiteral("sw_version")).toString(),
             QStringLiteral("pmeter-cli 1.0"));

    sensor.model = QStringLiteral("М3-51 № 7");
    const QJsonObject identified = QJsonDocument::fromJson(discoveryConfig(sensor))
                                       .object()
                                       .value(QStringLiteral("device"))
                                       .toObject();
    QCOMPARE(identified.value(QStringLiteral("model")).toString(), QStringLiteral("М3-51 № 7"));
}

void TestPublishRules::statistics()
{
    PublishedStatistics statistics;
    statistics.meter = QStringLiteral("pm1");
    statistics.answered = 1200;
    statistics.timeOuts = 3;
    statistics.malformed = 1;
    statistics.portFailures = 2;
    statistics.reconnects = 1;
    statistics.notPublished = 4;
    statistics.meanIntervalMs = 1000.0;
    statistics.worstIntervalMs = 1250.0;
    statistics.start = QDateTime(QDate(2024, 3, 5), QTime(9, 5, 7, 250), Qt::OffsetFromUTC, 3600);
    QCOMPARE(statisticsMessage(statistics),
             QByteArray("{\"answered\":1200,\"malformed\":1,\"meter\":\"pm1\","
                        "\"not_published\":4,\"port_failures\":2,\"reconnects\":1,"
                        "\"start\":\"2024-03-05T09:05:07.250+01:00\",\"time_outs\":3,"
                        "\"mean_interval\":1.0,\"worst_interval\":1.25}"));
    // Before a second reading there is no interval.
    statistics.meanIntervalMs.reset();
    statistics.worstIntervalMs.reset();
    const QJsonObject object = QJsonDocument::fromJson(statisticsMessage(statistics)).object();
    QVERIFY(object.value(QStringLiteral("mean_interval")).isNull());
    QVERIFY(object.value(QStringLiteral("worst_interval")).isNull());
}

void TestPublishRules::timeWithOffset_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("text");
    const QDate date(2024, 12, 31);
    QTest::newRow("east of UTC") << QDateTime(date, QTime(23, 59, 59, 999), Qt::OffsetFromUTC,
                                              3 * 3600)
                                 << "2024-12-31T23:59:59.999+03:00";
    QTest::newRow("west of UTC, whole second")
        << QDateTime(date, QTime(0, 0), Qt::OffsetFromUTC, -(4 * 3600 + 1800))
        << "2024-12-31T00:00:00.000-04:30";
    QTest::newRow("UTC") << QDateTime(date, QTime(12, 0, 0, 5), Qt::UTC)
                         << "2024-12-31T12:00:00.005Z";
}

void TestPublishRules::timeWithOffset()
{
    QFETCH(QDateTime, time);
    QTEST(isoTimeWithOffset(time), "text");
    // Local time carries the zone's offset, never a bare local time.
    const QString local = isoTimeWithOffset(time.toLocalTime());
    QVERIFY2(QRegularExpression(QStringLiteral("\\.[0-9]{3}(Z|[+-][0-9]{2}:[0-9]{2})$"))
                 .match(local)
                 .hasMatch(),
             qPrintable(local));
    QCOMPARE(QDateTime::fromString(local, Qt::ISODateWithMs), time);
}

// --- what the operator is told -------------------------------------------------------------

void TestPublishRules::connectFailure_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("tls");
    QTest::addColumn<QString>("text");
    QTest::newRow("bad user name or password") << 4 << ""
                                               << "refused the user name or password";
    QTest::newRow("not authorised") << 5 << ""
                                    << "check the user name and the password";
    QTest::newRow("client id") << 2 << ""
                               << "refused the client id";
    QTest::newRow("protocol version") << 1 << ""
                                      << "does not speak MQTT 3.1.1";
    QTest::newRow("unavailable") << 3 << ""
                                 << "unavailable";
    QTest::newRow("TLS") << -1 << "certificate verify failed"
                         << "TLS failed: certificate verify failed";
    QTest::newRow("no connection") << -1 << ""
                                   << "no connection";
}

void TestPublishRules::connectFailure()
{
    QFETCH(int, code);
    QFETCH(QString, tls);
    QFETCH(QString, text);
    const QString said = connectFailureText(code, tls);
    QVERIFY2(said.contains(text), qPrintable(said));
}

void TestPublishRules::tlsReason_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("reason");
    QTest::newRow("OpenSSL 3, as printed with its thread")
        << "C0567AC9A37F0000:error:0A000086:SSL routines:tls_post_process_server_certificate:"
           "certificate verify failed:../ssl/statem/statem_clnt.c:1889:\n"
        << "certificate verify failed";
    QTest::newRow("OpenSSL 3")
        << "error:0A000086:SSL routines::certificate verify failed:../ssl/statem/statem_clnt.c:"
           "1889:\n"
        << "certificate verify failed";
    QTest::newRow("OpenSSL 1.1") << "error:1416F086:SSL routines:tls_process_server_certificate:"
                                    "certificate verify failed:ssl/statem/statem_clnt.c:1915:"
                                 << "certificate verify failed";
    QTest::newRow("another form") << "  handshake failure\n"
                                  << "handshake failure";
}

void TestPublishRules::tlsReason()
{
    QFETCH(QString, line);
    QTEST(tlsErrorReason(line), "reason");
}

// --- the password file ---------------------------------------------------------------------

void TestPublishRules::passwordFile_data()
{
    QTest::addColumn<QString>("kind"); // file, fifo, folder, missing
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QByteArray>("password"); // or a part of the error

    QTest::newRow("line end taken off")
        << "file" << QByteArray("s3cret\n") << true << QByteArray("s3cret");
    QTest::newRow("CR LF taken off")
        << "file" << QByteArray("s3cret\r\n") << true << QByteArray("s3cret");
    QTest::newRow("one line end only")
        << "file" << QByteArray("s3cret\n\n") << true << QByteArray("s3cret\n");
    QTest::newRow("no line end, blanks kept")
        << "file" << QByteArray(" s3 cret ") << true << QByteArray(" s3 cret ");
    QTest::newRow("empty") << "file" << QByteArray() << true << QByteArray();
    QTest::newRow("64 KiB") << "file" << QByteArray(64 * 1024, 'x') << true
                            << QByteArray(64 * 1024, 'x');
    QTest::newRow("larger") << "file" << QByteArray(64 * 1024 + 1, 'x') << false
                            << QByteArray("larger than 64 KiB");
    QTest::newRow("FIFO without a writer")
        << "fifo" << QByteArray() << false << QByteArray("not a regular file");
    QTest::newRow("folder") << "folder" << QByteArray() << false
                            << QByteArray("not a regular file");
    QTest::newRow("missing") << "missing" << QByteArray() << false
                             << QByteArray("No such file or directory");
}

void TestPublishRules::passwordFile()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(bool, read);
    QFETCH(QByteArray, password);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("password"));
    if (kind == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("folder")) {
        path = dir.path();
    }
    QString error;
    const std::optional<QByteArray> got = readPasswordFile(path, &error);
    QCOMPARE(bool(got), read);
    if (read) {
        QCOMPARE(*got, password);
        QCOMPARE(error, QString());
    } else {
        QVERIFY2(error.contains(QString::fromLatin1(password)), qPrintable(error));
    }
}

PMETER_TEST_MAIN(TestPublishRules)
#include "test_publishrules.moc"
