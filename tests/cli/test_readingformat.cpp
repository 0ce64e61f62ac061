// The lines read prints for other programs (the broker's JSON, InfluxDB line protocol, CSV) and
// the rule of a log's change of file: each by its format's documented rules.
#include "cli/readingformat.h"
#include "cli/rotation.h"
#include "testmain.h"

#include <QTest>
#include <QTimeZone>

#include <limits>

// Checks the text of single readings and the moment a log changes file by running the formatter
// and rotation functions over tables of inputs with their exact expected results. In the first
// half a reading built by readingOf, with one fixed time, goes through formattedReading and the
// returned bytes are compared whole, separators and line end included. In the second half a word
// is parsed into a LogRotation, a kind and a time give the next change, and a RotationClock is
// asked whether a change is due. The clock is the one object here with state between calls: begun
// sets the start that later calls of due are measured from.
Q_DECLARE_METATYPE(PublishedReading)

namespace {

// 2026-12-19 09:05:07.250 +01:00: 1797667507250 ms since the epoch.
const QDateTime kTime(QDate(2026, 12, 19), QTime(9, 5, 7, 250), Qt::OffsetFromUTC, 3600);

// Leaves number untouched; a test that wants one sets it on the returned reading. The time is the
// same in each reading, so the expected lines can hold it as a literal.
PublishedReading readingOf(std::optional<double> value,
                           const QString &unit,
                           const QString &text,
                           const QString &port = QStringLiteral("COM4"))
{
    PublishedReading reading;
    reading.value = value;
    reading.unit = unit;
    reading.text = text;
    reading.time = kTime;
    reading.port = port;
    return reading;
}

} // namespace

// Qt Test calls a slot named x_data before x and then runs x once per row, so the two names must
// stay in step. QFETCH and QTEST find a column by its name and type, so a column renamed or
// retyped in the table must change in the slot too.
class TestReadingFormat : public QObject
{
    Q_OBJECT

private slots:
    void influx_data();
    void influx();
    void csv_data();
    void csv();
    void jsonIsTheBrokersMessage();
    void decimal_data();
    void decimal();
    void rotationWords_data();
    void rotationWords();
    void nextRotation_data();
    void nextRotation();
    void rotationDue();
};

void TestReadingFormat::influx_data()
{
    QTest::addColumn<PublishedReading>("reading");
    QTest::addColumn<QString>("meter");
    QTest::addColumn<QByteArray>("line");

    // The tail shared by the expected lines: a space that parts the fields from the timestamp, the
    // time in nanoseconds (1797667507250 ms times 1000000) and the line end.
    const QByteArray ns = " 1797667507250000000\n";
    // The number follows the unit and carries the suffix i, which marks an integer in the line
    // protocol. The other rows set no number and expect no such field.
    PublishedReading numbered = readingOf(-12.3, QStringLiteral("dBm"), QStringLiteral("-12.3"));
    numbered.number = 5;
    QTest::newRow("numbered") << numbered << "pm1"
                              << "pmeter,meter=pm1,port=COM4 value=-12.3,unit=\"dBm\",number=5i" +
                                     ns;
    QTest::newRow("an integral value stays a float")
        << readingOf(-30.0, QStringLiteral("dBm"), QStringLiteral("-30.0")) << "pm1"
        << "pmeter,meter=pm1,port=COM4 value=-30.0,unit=\"dBm\"" + ns;
    // No null in the line protocol: the field is left out, the unit keeps the point whole.
    QTest::newRow("no number") << readingOf(std::nullopt, QStringLiteral("dBm"),
                                            QStringLiteral("----"))
                               << "pm1"
                               << "pmeter,meter=pm1,port=COM4 unit=\"dBm\"" + ns;
    // Here the optional holds a value, so a check for presence alone would print it. The line
    // protocol has no infinity, hence the same outcome as for an absent value.
    QTest::newRow("infinity is no number") << readingOf(std::numeric_limits<double>::infinity(),
                                                        QStringLiteral("mW"), QStringLiteral("x"))
                                           << "pm1"
                                           << "pmeter,meter=pm1,port=COM4 unit=\"mW\"" + ns;
    // Tag values: commas, equals signs, spaces (and the escape itself) escaped; no line end.
    QTest::newRow("tags escaped") << readingOf(1.5, QStringLiteral("uW"), QStringLiteral("1.5"),
                                               QStringLiteral("/dev/my port,a=b\\c\nd"))
                                  << "usb-FTDI_FT232R_USB_UART_A1=2 x-if00-port0"
                                  << "pmeter,meter=usb-FTDI_FT232R_USB_UART_A1\\=2\\ x-if00-port0,"
                                     "port=/dev/my\\ port\\,a\\=b\\\\c\\ d value=1.5,unit=\"uW\"" +
                                         ns;
    // String fields: double quotes and backslashes escaped, the rest as it is.
    QTest::newRow("string field escaped")
        << readingOf(2.0, QStringLiteral("a\"b\\c, d=e"), QStringLiteral("2")) << "pm1"
        << "pmeter,meter=pm1,port=COM4 value=2.0,unit=\"a\\\"b\\\\c, d=e\"" + ns;
    // An empty tag value is not allowed: the tag is left out.
    QTest::newRow("empty tags left out")
        << readingOf(-1.25, QStringLiteral("dB"), QStringLiteral("-1.25"), QString()) << ""
        << "pmeter value=-1.25,unit=\"dB\"" + ns;
}

// The meter is a column because the escaping of tags and the empty tag depend on it. The line
// protocol names its fields in each line, so the header must be empty.
void TestReadingFormat::influx()
{
    QFETCH(PublishedReading, reading);
    QFETCH(QString, meter);
    QTEST(formattedReading(ReadingFormat::Influx, reading, meter), "line");
    QCOMPARE(formatHeader(ReadingFormat::Influx), QByteArray());
}

void TestReadingFormat::csv_data()
{
    QTest::addColumn<PublishedReading>("reading");
    QTest::addColumn<QByteArray>("line");

    // The local time with its offset and three digits of milliseconds: 09:05:07.250+01:00 stays so
    // and is not turned into 08:05:07.250Z.
    const QByteArray time = "2026-12-19T09:05:07.250+01:00";
    // The value is printed from the double with a point, while the text stays as given. Its comma
    // is also the CSV separator, so -12,5 has to be quoted or the line would have seven fields.
    QTest::newRow("plain") << readingOf(-12.5, QStringLiteral("dBm"), QStringLiteral("-12,5"))
                           << time + ",pm1,COM4,-12.5,dBm,\"-12,5\"\n";
    QTest::newRow("integral value with a fraction")
        << readingOf(3.0, QStringLiteral("mW"), QStringLiteral("3.0"))
        << time + ",pm1,COM4,3.0,mW,3.0\n";
    // Two commas in a row keep the unit and the text in their columns.
    QTest::newRow("no number: an empty field")
        << readingOf(std::nullopt, QStringLiteral("dBm"), QStringLiteral("----"))
        << time + ",pm1,COM4,,dBm,----\n";
    // The line break in the port stays as it is inside the quotes, where the Influx tag turns it
    // into an escaped space. A quote within a field is doubled: a"b becomes "a""b".
    QTest::newRow("quotes doubled, line ends quoted")
        << readingOf(1.0, QStringLiteral("dB"), QStringLiteral("a\"b"), QStringLiteral("x\ny"))
        << time + ",pm1,\"x\ny\",1.0,dB,\"a\"\"b\"\n";
}

void TestReadingFormat::csv()
{
    QFETCH(PublishedReading, reading);
    QTEST(formattedReading(ReadingFormat::Csv, reading, QStringLiteral("pm1")), "line");
    // The six names stand in the order of the fields in csv_data, so a new or moved column has to
    // change both.
    QCOMPARE(formatHeader(ReadingFormat::Csv), QByteArray("time,meter,port,value,unit,text\n"));
}

// The expectation is built with readingMessage itself, so this holds the printed line equal to the
// broker's message plus one line end and says nothing about the JSON inside. readingMessage gets
// no meter, so the name passed to formattedReading must leave no trace.
void TestReadingFormat::jsonIsTheBrokersMessage()
{
    PublishedReading reading = readingOf(-12.5, QStringLiteral("dBm"), QStringLiteral("-12,5"));
    reading.number = 3;
    QCOMPARE(formattedReading(ReadingFormat::Json, reading, QStringLiteral("pm1")),
             readingMessage(reading) + '\n');
    QCOMPARE(formatHeader(ReadingFormat::Json), QByteArray());
}

void TestReadingFormat::decimal_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("fraction") << -12.3 << "-12.3";
    QTest::newRow("integral") << -30.0 << "-30.0";
    QTest::newRow("zero") << 0.0 << "0.0";
    // The sum is not the double nearest to 0.3, so 17 significant digits are needed to read the
    // same value back; fewer would give another number.
    QTest::newRow("shortest that reads back") << 0.1 + 0.2 << "0.30000000000000004";
    // With an exponent no .0 is added, unlike -30.0.
    QTest::newRow("large") << 1e21 << "1e+21";
}

void TestReadingFormat::decimal()
{
    QFETCH(double, value);
    QTEST(decimalNumber(value), "text");
}

// --- the change of file --------------------------------------------------------------------

void TestReadingFormat::rotationWords_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("bytes");
    const int size = int(LogRotation::Kind::Size);
    QTest::newRow("daily") << "daily" << true << int(LogRotation::Kind::Daily) << qint64(0);
    QTest::newRow("hourly") << "hourly" << true << int(LogRotation::Kind::Hourly) << qint64(0);
    QTest::newRow("bytes") << "500" << true << size << qint64(500);
    // Units are powers of 1024: 64 * 1024 = 65536, in either case of the letter.
    QTest::newRow("k") << "64k" << true << size << qint64(65536);
    QTest::newRow("K") << "64K" << true << size << qint64(65536);
    QTest::newRow("M") << "100M" << true << size << qint64(104857600);
    // 2 * 1024^3 = 2147483648 is one more than a signed 32-bit integer holds, so the bytes must be
    // counted in 64 bits.
    QTest::newRow("G") << "2G" << true << size << qint64(2147483648LL);
    // For the refused words the kind and bytes columns are only fillers; rotationWords returns
    // before it reads them.
    QTest::newRow("zero") << "0" << false << 0 << qint64(0);
    QTest::newRow("no number") << "M" << false << 0 << qint64(0);
    QTest::newRow("unknown unit") << "10T" << false << 0 << qint64(0);
    QTest::newRow("fraction") << "1.5M" << false << 0 << qint64(0);
    QTest::newRow("blank") << " 1M" << false << 0 << qint64(0);
    // The digits alone fit into 64 bits; it is the product with 1024^3, about 1.07e21, that
    // exceeds the largest qint64, about 9.2e18. The range has to be checked before multiplying.
    QTest::newRow("too large") << "999999999999G" << false << 0 << qint64(0);
    QTest::newRow("another case") << "Daily" << false << 0 << qint64(0);
}

void TestReadingFormat::rotationWords()
{
    QFETCH(QString, word);
    QFETCH(bool, taken);
    const std::optional<LogRotation> rotation = logRotationNamed(word);
    QCOMPARE(rotation.has_value(), taken);
    if (!rotation)
        return;
    // QTEST looks the column up by the type of this expression, so the cast to int has to match
    // the column's type.
    QTEST(int(rotation->kind), "kind");
    QTEST(rotation->bytes, "bytes");
}

void TestReadingFormat::nextRotation_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QDateTime>("next");
    const int daily = int(LogRotation::Kind::Daily);
    const int hourly = int(LogRotation::Kind::Hourly);
    // A fixed offset of one hour keeps these rows independent of the time zone of the machine that
    // runs them.
    const auto at = [](int y, int m, int d, int h, int min, int s = 0, int ms = 0) {
        return QDateTime(QDate(y, m, d), QTime(h, min, s, ms), Qt::OffsetFromUTC, 3600);
    };
    QTest::newRow("daily: the next midnight")
        << at(2026, 12, 19, 9, 5, 7, 250) << daily << at(2026, 12, 20, 0, 0);
    // The next change is strictly later than now. Were the same midnight returned, a log begun at
    // that moment would be due again at once.
    QTest::newRow("daily at midnight: the one after")
        << at(2026, 12, 19, 0, 0) << daily << at(2026, 12, 20, 0, 0);
    QTest::newRow("daily over the year's end")
        << at(2026, 12, 31, 23, 59, 59, 999) << daily << at(2027, 1, 1, 0, 0);
    QTest::newRow("hourly: the next full hour")
        << at(2026, 12, 19, 9, 5, 7, 250) << hourly << at(2026, 12, 19, 10, 0);
    QTest::newRow("hourly over midnight")
        << at(2026, 12, 19, 23, 30) << hourly << at(2026, 12, 20, 0, 0);
    QTest::newRow("hourly at the hour: the one after")
        << at(2026, 12, 19, 10, 0) << hourly << at(2026, 12, 19, 11, 0);
    // Chile's clocks go from 24:00 to 01:00 on 2026-09-06: that day begins at 01:00, the same
    // moment the day before ends.
    const QTimeZone santiago("America/Santiago");
    // 23:30 plus 1800 seconds is the moment the day ends. The expected time is reached by adding
    // seconds because 00:00 on the 6th does not exist in this zone.
    QTest::newRow("daily over a midnight the zone skips")
        << QDateTime(QDate(2026, 9, 5), QTime(23, 30), santiago) << daily
        << QDateTime(QDate(2026, 9, 5), QTime(23, 30), santiago).addSecs(1800);
    // A change by size has no set time, so the result is a null QDateTime.
    QTest::newRow("size: none") << at(2026, 12, 19, 9, 0) << int(LogRotation::Kind::Size)
                                << QDateTime();
}

void TestReadingFormat::nextRotation()
{
    QFETCH(QDateTime, now);
    QFETCH(int, kind);
    // The leading :: is needed: inside the class the plain name means this test slot, which hides
    // the function under test.
    QTEST(::nextRotation(now, LogRotation::Kind(kind)), "next");
}

void TestReadingFormat::rotationDue()
{
    // Two seconds before midnight, so the daily limit lies at start + 2 s.
    const QDateTime start(QDate(2026, 12, 19), QTime(23, 59, 58));
    RotationClock daily(LogRotation{LogRotation::Kind::Daily, 0});
    daily.begun(start);
    // At 23:59:59.999 the day is not over, and 2^40 bytes do not matter to a daily rotation.
    QVERIFY(!daily.due(start.addMSecs(1999), 1LL << 40));
    // Midnight itself counts as due, even for an empty log.
    QVERIFY(daily.due(start.addSecs(2), 0));
    // Beginning anew at midnight moves the limit to the following midnight; without this call the
    // next check would still be measured from the old start.
    daily.begun(start.addSecs(2));
    QVERIFY(!daily.due(start.addSecs(3), 0));

    RotationClock size(LogRotation{LogRotation::Kind::Size, 100});
    size.begun(start);
    // A rotation by size ignores time: three days later 99 of 100 bytes are still not enough. The
    // limit itself is enough, as the next check shows.
    QVERIFY(!size.due(start.addDays(3), 99));
    QVERIFY(size.due(start, 100));
    QVERIFY(size.due(start, 250));
}

// The class with Q_OBJECT is defined in a .cpp, so moc's output has to be included below it or the
// meta-object code would not link.
PMETER_TEST_MAIN(TestReadingFormat)
#include "test_readingformat.moc"
