// The log's pure rules: record line, header line, interval, key filter, default file name.
#include "log/logrules.h"
#include "platform/cp1251.h"
#include "platform/exception.h"
#include "platform/numconv.h"
#include "testmain.h"

#include <QTest>

namespace {

// Day, month, hour, minute and second all have one digit, so a padded zero in a record line would
// show.
const QDateTime kMorning(QDate(2024, 3, 5), QTime(9, 5, 7));

// "n" numbering, "v" value, "m" Min/Max, "t" time, "d" date.
RecordFields fieldsOf(const QString &switches)
{
    // The letters may come in any order, and an empty string leaves all five fields off.
    RecordFields fields;
    fields.numbering = switches.contains(QLatin1Char('n'));
    fields.value = switches.contains(QLatin1Char('v'));
    fields.minMax = switches.contains(QLatin1Char('m'));
    fields.time = switches.contains(QLatin1Char('t'));
    fields.date = switches.contains(QLatin1Char('d'));
    return fields;
}

// "U" upper, "L" lower, in order.
QString alarmText(const QList<Bound> &alarms)
{
    // Order and repeats are kept, so a comparison with "UL" also fails when the lower bound comes
    // first or one bound is listed twice.
    QString text;
    for (const Bound bound : alarms)
        text += bound == Bound::Upper ? QLatin1Char('U') : QLatin1Char('L');
    return text;
}

} // namespace

// Checks the log rules by tables: Qt Test runs a slot once for each row of the function with the
// same name and "_data". A row puts fixed input next to the exact expected output, down to the
// tabs and line ends. The decimal separator is shared by the whole process, so tests that convert
// fractions set it first and cleanup() puts the comma back.
class TestLogRules : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each row, so a row that chose the point does not change how the
    // next test reads numbers.
    void cleanup() { setDecimalSeparator(QLatin1Char(',')); }

    void recordLineTable_data();
    void recordLineTable();
    void alarmSoundsBeforeLaterConversionError();
    void conversionErrors_data();
    void conversionErrors();
    void header_data();
    void header();
    void interval_data();
    void interval();
    void intervalErrors_data();
    void intervalErrors();
    void keyFilter_data();
    void keyFilter();
    void defaultFileName_data();
    void defaultFileName();
    void crossedThresholds_data();
    void crossedThresholds();
    void fileNameFromPattern_data();
    void fileNameFromPattern();
    void numberedName_data();
    void numberedName();
};

// The unit and the record number are not columns: recordLineTable() passes the same unit and the
// number 12 for each row, which is why "12" and the same three unit bytes return in the expected
// lines.
void TestLogRules::recordLineTable_data()
{
    // A plain literal streamed into a row becomes a QString, so the expected bytes must be wrapped
    // in QByteArray to match their column type.
    QTest::addColumn<QString>("switches");
    QTest::addColumn<QString>("alarmSwitches"); // "u" upper alarm on, "l" lower alarm on
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("upper");
    QTest::addColumn<QString>("lower");
    QTest::addColumn<QString>("upperMarker");
    QTest::addColumn<QString>("lowerMarker");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("alarms");

    const QChar comma = QLatin1Char(',');
    const QChar point = QLatin1Char('.');
    // The defaults shared by most rows: -12,5 lies between -70 and 16, so no marker or alarm
    // appears unless a row replaces one of the three numbers.
    const QString max = QStringLiteral("Max");
    const QString min = QStringLiteral("Min");
    const QString v = QStringLiteral("-12,5");
    const QString up = QStringLiteral("16");
    const QString low = QStringLiteral("-70");

    // Two rules meet here. The date turns the comma of "-12,5" into a point, and the value within
    // bounds leaves the Min/Max column empty, hence two tabs in a row.
    QTest::newRow("worked example")
        << "nvmtd"
        << "ul" << comma << v << up << low << max << min << kMorning
        << QByteArray("12\t-12.5\t\xE4\xC1\xEC\t\t9:5:7\t5.3.2024\t\r\n") << "";
    // Counterpart of the full line: the value, thresholds and markers are all filled in, and none
    // may leak into the output.
    QTest::newRow("numbering alone")
        << "n"
        << "" << comma << v << up << low << max << min << kMorning << QByteArray("12\t\r\n") << "";
    // Without the date the value is written as it came, comma included, and the unit follows in a
    // column of its own.
    QTest::newRow("value alone keeps its comma")
        << "v"
        << "" << comma << v << up << low << max << min << kMorning
        << QByteArray("-12,5\t\xE4\xC1\xEC\t\r\n") << "";
    // An empty marker still writes its tab, which keeps the later columns in place.
    QTest::newRow("min/max alone, within bounds")
        << "m"
        << "ul" << comma << v << up << low << max << min << kMorning << QByteArray("\t\r\n") << "";
    QTest::newRow("time alone") << "t"
                                << "" << comma << v << up << low << max << min << kMorning
                                << QByteArray("9:5:7\t\r\n") << "";
    QTest::newRow("date alone") << "d"
                                << "" << comma << v << up << low << max << min << kMorning
                                << QByteArray("5.3.2024\t\r\n") << "";
    // Not even CR LF is written, unlike the header line, which keeps it with all fields off.
    QTest::newRow("all off: empty, no line end")
        << ""
        << "ul" << comma << v << up << low << max << min << kMorning << QByteArray() << "";
    // The tab after the unit bytes also ends the last hex escape, which would otherwise take in
    // the digit 9 of the time.
    QTest::newRow("value and time keep the comma")
        << "vt"
        << "" << comma << v << up << low << max << min << kMorning
        << QByteArray("-12,5\t\xE4\xC1\xEC\t9:5:7\t\r\n") << "";
    // Same value as in the row before; the date alone makes the difference.
    QTest::newRow("value and date: the comma becomes a stop")
        << "vd"
        << "" << comma << v << up << low << max << min << kMorning
        << QByteArray("-12.5\t\xE4\xC1\xEC\t5.3.2024\t\r\n") << "";
    // 20 is above 16, so the upper marker is written and the upper alarm sounds.
    QTest::newRow("above upper") << "m"
                                 << "ul" << comma << "20" << up << low << max << min << kMorning
                                 << QByteArray("Max\t\r\n") << "U";
    QTest::newRow("below lower") << "m"
                                 << "ul" << comma << "-80,5" << up << low << max << min << kMorning
                                 << QByteArray("Min\t\r\n") << "L";
    // The comparison is strict: 16 against an upper threshold of 16 gives no marker and no alarm.
    QTest::newRow("equal to upper") << "m"
                                    << "ul" << comma << "16" << up << low << max << min << kMorning
                                    << QByteArray("\t\r\n") << "";
    // Numbers are compared, not texts: "-70,0" equals "-70" and so is not below it.
    QTest::newRow("equal to lower") << "m"
                                    << "ul" << comma << "-70,0" << up << low << max << min
                                    << kMorning << QByteArray("\t\r\n") << "";
    // The thresholds are swapped, upper 10 and lower 20, so 15 crosses both. The markers join in
    // one column with nothing between them.
    QTest::newRow("both markers, upper first")
        << "m"
        << "ul" << comma << "15"
        << "10"
        << "20" << max << min << kMorning << QByteArray("MaxMin\t\r\n") << "UL";
    // The alarm switches do not touch the markers: both are written, but only the lower bound
    // sounds.
    QTest::newRow("both crossed, lower alarm only")
        << "m"
        << "l" << comma << "15"
        << "10"
        << "20" << max << min << kMorning << QByteArray("MaxMin\t\r\n") << "L";
    QTest::newRow("crossed with alarms off") << "m"
                                             << "" << comma << "20" << up << low << max << min
                                             << kMorning << QByteArray("Max\t\r\n") << "";
    // 20 would cross the upper threshold of 16, but with Min/Max off nothing is compared, so the
    // alarm switch has no effect.
    QTest::newRow("alarm on without min/max")
        << "v"
        << "ul" << comma << "20" << up << low << max << min << kMorning
        << QByteArray("20\t\xE4\xC1\xEC\t\r\n") << "";
    // -12,3 is above -12,4 by a tenth, so the fraction behind the comma has to be read for the
    // marker to appear.
    QTest::newRow("threshold with a decimal comma")
        << "m"
        << "u" << comma << "-12,3"
        << "-12,4" << low << max << min << kMorning << QByteArray("Max\t\r\n") << "U";
    // The replacement works on the finished line, not on the value: the markers give "a,bc,d" and
    // only its first comma changes.
    QTest::newRow("marker commas: only the first becomes a stop")
        << "md"
        << "" << comma << "15"
        << "10"
        << "20"
        << "a,b"
        << "c,d" << kMorning << QByteArray("a.bc,d\t5.3.2024\t\r\n") << "";
    // Same markers without the date: both commas stay.
    QTest::newRow("marker commas without date")
        << "m"
        << "" << comma << "15"
        << "10"
        << "20"
        << "a,b"
        << "c,d" << kMorning << QByteArray("a,bc,d\t\r\n") << "";
    // With the point as separator -12.5 is above -12.75, so the marker appears; the alarms are
    // off, so none is listed.
    QTest::newRow("point locale") << "vm"
                                  << "" << point << "-12.5"
                                  << "-12.75" << low << max << min << kMorning
                                  << QByteArray("-12.5\t\xE4\xC1\xEC\tMax\t\r\n") << "";
    // Zeros are written as single digits, neither padded nor left out.
    QTest::newRow("midnight") << "td"
                              << "" << comma << v << up << low << max << min
                              << QDateTime(QDate(2024, 3, 5), QTime(0, 0, 0))
                              << QByteArray("0:0:0\t5.3.2024\t\r\n") << "";
    QTest::newRow("last second of the year") << "td"
                                             << "" << comma << v << up << low << max << min
                                             << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59))
                                             << QByteArray("23:59:59\t31.12.1999\t\r\n") << "";
}

void TestLogRules::recordLineTable()
{
    QFETCH(QString, switches);
    QFETCH(QString, alarmSwitches);
    QFETCH(QChar, separator);
    QFETCH(QString, value);
    QFETCH(QString, upper);
    QFETCH(QString, lower);
    QFETCH(QString, upperMarker);
    QFETCH(QString, lowerMarker);
    QFETCH(QDateTime, now);
    QFETCH(QByteArray, expected);
    QFETCH(QString, alarms);

    // Must come before recordLine, which reads the thresholds and the value with this separator.
    setDecimalSeparator(separator);
    RecordSettings settings;
    settings.fields = fieldsOf(switches);
    settings.upperThreshold = upper;
    settings.lowerThreshold = lower;
    settings.upperMarker = upperMarker;
    settings.lowerMarker = lowerMarker;
    settings.upperAlarm = alarmSwitches.contains(QLatin1Char('u'));
    settings.lowerAlarm = alarmSwitches.contains(QLatin1Char('l'));

    // Filled by the callback while the line is being made; the line's own list is compared
    // separately below.
    QList<Bound> sounded;
    const RecordLine line = recordLine(settings, value, QStringLiteral("дБм"), 12, now,
                                       [&sounded](Bound bound) { sounded.append(bound); });
    // Compared as Windows-1251 bytes, so the expected lines can be written as byte literals.
    QCOMPARE(toCp1251(line.text), expected);
    QCOMPARE(alarmText(line.alarms), alarms);
    // The callback must have heard the same bounds in the same order as the line reports.
    QCOMPARE(alarmText(sounded), alarms);
}

// Conversion and comparison take turns: the upper bound is compared and sounded before the lower
// threshold is read, so an alarm is not lost when that threshold turns out to be no number.
void TestLogRules::alarmSoundsBeforeLaterConversionError()
{
    setDecimalSeparator(QLatin1Char(','));
    RecordSettings settings;
    settings.fields = fieldsOf(QStringLiteral("m"));
    // The upper threshold keeps its default here, so the test also needs that default to be a
    // number below 20.
    settings.upperAlarm = true;
    settings.lowerThreshold = QStringLiteral("x");
    QList<Bound> sounded;
    // The exception takes away the returned line, which leaves the callback as the only witness of
    // the alarm.
    QVERIFY_THROWS_EXCEPTION(ConversionError,
                             recordLine(settings, QStringLiteral("20"), QString(), 1, kMorning,
                                        [&sounded](Bound bound) { sounded.append(bound); }));
    QCOMPARE(alarmText(sounded), QStringLiteral("U"));
}

void TestLogRules::conversionErrors_data()
{
    QTest::addColumn<QString>("switches");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("upper");
    QTest::addColumn<QString>("lower");
    QTest::addColumn<QString>("message"); // empty: no error

    // The test runs with a comma as separator, so a point makes the text unreadable even though it
    // looks like a number.
    QTest::newRow("upper threshold with a point") << "m"
                                                  << "1"
                                                  << "12.5"
                                                  << "-70"
                                                  << "'12.5' is not a valid floating point value";
    QTest::newRow("lower threshold no number") << "m"
                                               << "1"
                                               << "16"
                                               << "abc"
                                               << "'abc' is not a valid floating point value";
    // The value is converted only for the comparison with the thresholds, and the message quotes
    // it as it came.
    QTest::newRow("value no number") << "m"
                                     << "----"
                                     << "16"
                                     << "-70"
                                     << "'----' is not a valid floating point value";
    // Both texts are bad, and the message shows which is converted first.
    QTest::newRow("upper threshold named before the value")
        << "m"
        << "----"
        << "x"
        << "-70"
        << "'x' is not a valid floating point value";
    // The same bad texts do no harm here, as value and date are written without converting
    // anything.
    QTest::newRow("no conversion without min/max") << "vd"
                                                   << "----"
                                                   << "x"
                                                   << "y"
                                                   << "";
}

void TestLogRules::conversionErrors()
{
    QFETCH(QString, switches);
    QFETCH(QString, value);
    QFETCH(QString, upper);
    QFETCH(QString, lower);
    QFETCH(QString, message);

    setDecimalSeparator(QLatin1Char(','));
    RecordSettings settings;
    settings.fields = fieldsOf(switches);
    settings.upperThreshold = upper;
    settings.lowerThreshold = lower;
    try {
        // Called without an alarm callback, which is optional.
        recordLine(settings, value, QStringLiteral("dBm"), 1, kMorning);
        // Reached only when nothing was thrown. The row must then expect an empty message, so an
        // error that fails to appear is reported as a mismatch.
        QCOMPARE(QString(), message);
    } catch (const ConversionError &error) {
        QCOMPARE(error.message(), message);
    }
}

void TestLogRules::header_data()
{
    QTest::addColumn<QString>("switches");
    QTest::addColumn<QByteArray>("expected");

    // Six names for five switches, since the value switch brings the unit column too. The literal
    // is split only to fit the page; the compiler joins the pieces.
    QTest::newRow("all on") << "nvmtd"
                            << QByteArray("\xCD\xEE\xEC\xE5\xF0\t\xCC\xEE\xF9\xED\xEE\xF1\xF2\xFC\t"
                                          "\xC5\xE4\xE8\xED\xE8\xF6\xFB\tMin/Max\t"
                                          "\xC2\xF0\xE5\xEC\xFF\t\xC4\xE0\xF2\xE0\t\r\n");
    // A header always ends its line, so with no columns it is a bare CR LF, where a record line
    // would be empty.
    QTest::newRow("all off") << "" << QByteArray("\r\n");
    QTest::newRow("numbering") << "n" << QByteArray("\xCD\xEE\xEC\xE5\xF0\t\r\n");
    QTest::newRow("value and unit")
        << "v"
        << QByteArray("\xCC\xEE\xF9\xED\xEE\xF1\xF2\xFC\t\xC5\xE4\xE8\xED\xE8\xF6\xFB\t\r\n");
    QTest::newRow("min/max") << "m" << QByteArray("Min/Max\t\r\n");
    QTest::newRow("time and date")
        << "td" << QByteArray("\xC2\xF0\xE5\xEC\xFF\t\xC4\xE0\xF2\xE0\t\r\n");
}

void TestLogRules::header()
{
    QFETCH(QString, switches);
    QFETCH(QByteArray, expected);
    // The header depends on the fields alone; neither the separator nor the thresholds play a
    // part.
    QCOMPARE(toCp1251(headerLine(fieldsOf(switches))), expected);
}

void TestLogRules::interval_data()
{
    QTest::addColumn<QString>("text");
    // The text the field shows afterwards: as typed, except that an empty field becomes "5" and
    // 600 or more becomes "600".
    QTest::addColumn<QString>("fieldAfter");
    QTest::addColumn<int>("milliseconds");

    QTest::newRow("empty") << ""
                           << "5" << 5000;
    QTest::newRow("600") << "600"
                         << "600" << 600000;
    QTest::newRow("750 is clamped") << "750"
                                    << "600" << 600000;
    // The limit applies at 600 itself, so the text is rewritten even though the interval does not
    // change.
    QTest::newRow("600,0 is clamped") << "600,0"
                                      << "600" << 600000;
    // 599,9999 s are 599999,9 ms, cut to 599999. Still under the limit, so the text stays as
    // typed.
    QTest::newRow("just below 600") << "599,9999"
                                    << "599,9999" << 599999;
    // 123,9 ms become 123.
    QTest::newRow("cut, not rounded") << "0,1239"
                                      << "0,1239" << 123;
    QTest::newRow("quarter second") << "0,25"
                                    << "0,25" << 250;
    QTest::newRow("zero") << "0"
                          << "0" << 0;
    // Half a millisecond is cut to 0, which is a valid result and not an error.
    QTest::newRow("half a millisecond") << "0,0005"
                                        << "0,0005" << 0;
    // Guards the cut against a product just under a whole number: 0,001 * 1000 coming out a hair
    // below 1 would give 0.
    QTest::newRow("one millisecond") << "0,001"
                                     << "0,001" << 1;
    // The same guard for a larger number, where a slight loss would give 1000 instead of 1001.
    QTest::newRow("1,001 s") << "1,001"
                             << "1,001" << 1001;
    // Blanks do not disturb the conversion, and they stay in the field text.
    QTest::newRow("blanks around") << " 2 "
                                   << " 2 " << 2000;
}

void TestLogRules::interval()
{
    QFETCH(QString, text);
    QFETCH(QString, fieldAfter);
    QFETCH(int, milliseconds);

    setDecimalSeparator(QLatin1Char(','));
    const IntervalSetting setting = intervalFromText(text);
    QCOMPARE(setting.fieldText, fieldAfter);
    QCOMPARE(setting.milliseconds, milliseconds);
}

void TestLogRules::intervalErrors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    // True for text that is no number, false for a number outside the allowed range; the two raise
    // different exception types.
    QTest::addColumn<bool>("conversion");

    QTest::newRow("letters") << "abc"
                             << "'abc' is not a valid floating point value" << true;
    QTest::newRow("point in a comma locale") << "0.5"
                                             << "'0.5' is not a valid floating point value" << true;
    // A separator needs at least one digit beside it.
    QTest::newRow("separator alone") << ","
                                     << "',' is not a valid floating point value" << true;
    // Readable as a number, so the complaint is about the interval and not the conversion.
    QTest::newRow("negative") << "-5"
                              << "'-5' is not a valid interval" << false;
    // Below zero by a single millisecond and still refused; the message quotes the text with its
    // comma.
    QTest::newRow("small negative") << "-0,001"
                                    << "'-0,001' is not a valid interval" << false;
}

void TestLogRules::intervalErrors()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(bool, conversion);

    setDecimalSeparator(QLatin1Char(','));
    try {
        intervalFromText(text);
        // Fails the row if the call returns normally; without it a missing error would pass
        // unseen.
        QFAIL("no error");
    } catch (const Exception &error) {
        QCOMPARE(error.message(), message);
        // The handler takes the common base type, so the cast is what tells the conversion error
        // from the range error.
        QCOMPARE(dynamic_cast<const ConversionError *>(&error) != nullptr, conversion);
    }
}

void TestLogRules::keyFilter_data()
{
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QChar>("typed");
    QTest::addColumn<QString>("taken"); // empty: discarded

    const QChar comma = QLatin1Char(',');
    const QChar point = QLatin1Char('.');
    // Either mark typed gives the locale's separator, so the text stays readable for the
    // conversion whichever key is pressed.
    QTest::newRow("point becomes comma") << comma << point << ",";
    QTest::newRow("comma stays comma") << comma << comma << ",";
    QTest::newRow("comma becomes point") << point << comma << ".";
    QTest::newRow("point stays point") << point << point << ".";
    QTest::newRow("digit 0") << comma << QChar(u'0') << "0";
    QTest::newRow("digit 9") << comma << QChar(u'9') << "9";
    // A control character that must get through, or the field could not be corrected by typing.
    QTest::newRow("backspace") << comma << QChar(0x08) << "\b";
    QTest::newRow("letter") << comma << QChar(u'a') << "";
    // A sign cannot be typed, although intervalFromText still has an answer for negative text.
    QTest::newRow("minus") << comma << QChar(u'-') << "";
    // Stricter than the conversion, which accepts blanks around the number.
    QTest::newRow("blank") << comma << QChar(u' ') << "";
    QTest::newRow("enter") << comma << QChar(u'\r') << "";
    QTest::newRow("escape") << comma << QChar(0x1B) << "";
    QTest::newRow("cyrillic letter") << comma << QChar(0x0436) << "";
    QTest::newRow("degree sign") << comma << QChar(0x00B0) << "";
    // Unicode counts this as a digit, but only '0' to '9' are taken; a test such as QChar::isDigit
    // would let it in.
    QTest::newRow("arabic-indic digit") << comma << QChar(0x0663) << "";
}

void TestLogRules::keyFilter()
{
    QFETCH(QChar, separator);
    QFETCH(QChar, typed);
    QFETCH(QString, taken);

    const std::optional<QChar> result = intervalKeyFilter(typed, separator);
    // A discarded key becomes a null string, which QCOMPARE treats as equal to the empty one in
    // the table.
    QCOMPARE(result ? QString(*result) : QString(), taken);
}

void TestLogRules::defaultFileName_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("name");

    // Two digits each for year, month and day, padded with zeros: 2024, 3, 5 gives 240305.
    QTest::newRow("5 March 2024") << QDate(2024, 3, 5) << "Data_From_Powermeter_240305.txt";
    QTest::newRow("15 December 2025") << QDate(2025, 12, 15) << "Data_From_Powermeter_251215.txt";
    // The year 2000 must give "00", not a single zero or nothing.
    QTest::newRow("1 January 2000") << QDate(2000, 1, 1) << "Data_From_Powermeter_000101.txt";
    QTest::newRow("31 October 2099") << QDate(2099, 10, 31) << "Data_From_Powermeter_991031.txt";
}

void TestLogRules::defaultFileName()
{
    QFETCH(QDate, date);
    QFETCH(QString, name);
    QCOMPARE(defaultLogFileName(date), name);
}

// Tells two lists of the line apart: the bounds the value crossed, and those among them whose
// alarm is switched on.
void TestLogRules::crossedThresholds_data()
{
    QTest::addColumn<QString>("switches");
    QTest::addColumn<QString>("alarmSwitches");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("upper");
    QTest::addColumn<QString>("lower");
    QTest::addColumn<QString>("crossed");
    QTest::addColumn<QString>("alarms");
    // 20 is above 16, so the bound counts as crossed even though no alarm is on.
    QTest::newRow("above, alarms off") << "m"
                                       << ""
                                       << "20"
                                       << "16"
                                       << "-70"
                                       << "U"
                                       << "";
    QTest::newRow("below, alarms on") << "vm"
                                      << "ul"
                                      << "-80"
                                      << "16"
                                      << "-70"
                                      << "L"
                                      << "L";
    QTest::newRow("within") << "m"
                            << "ul"
                            << "0"
                            << "16"
                            << "-70"
                            << ""
                            << "";
    // Swapped thresholds again, 15 against an upper 10 and a lower 20: both are crossed, but only
    // the upper one is listed as an alarm.
    QTest::newRow("both, upper alarm only") << "m"
                                            << "u"
                                            << "15"
                                            << "10"
                                            << "20"
                                            << "UL"
                                            << "U";
    // The value is no number, so a comparison made in spite of the switch would throw and fail the
    // row.
    QTest::newRow("min/max off: nothing compared") << "v"
                                                   << "ul"
                                                   << "no number"
                                                   << "16"
                                                   << "-70"
                                                   << ""
                                                   << "";
}

void TestLogRules::crossedThresholds()
{
    QFETCH(QString, switches);
    QFETCH(QString, alarmSwitches);
    QFETCH(QString, value);
    RecordSettings settings;
    settings.fields = fieldsOf(switches);
    QFETCH(QString, upper);
    QFETCH(QString, lower);
    settings.upperThreshold = upper;
    settings.lowerThreshold = lower;
    settings.upperAlarm = alarmSwitches.contains(QLatin1Char('u'));
    settings.lowerAlarm = alarmSwitches.contains(QLatin1Char('l'));
    // No callback is given, and the line must list its alarms all the same. The numbers in the
    // table are whole, so the separator does not matter here.
    const RecordLine line = recordLine(settings, value, QStringLiteral("dB"), 1, kMorning);
    QTEST(alarmText(line.crossed), "crossed");
    QTEST(alarmText(line.alarms), "alarms");
}

void TestLogRules::fileNameFromPattern_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QString>("name");

    // A fixed offset of 3600 seconds, not the local zone, so that the offset row gives +0100 on
    // any machine.
    const QDateTime morning(QDate(2024, 3, 5), QTime(9, 5, 7), Qt::OffsetFromUTC, 3600);
    QTest::newRow("date and time") << "/var/log/pmeter/pm1-%Y%m%d-%H%M%S.txt" << morning
                                   << "/var/log/pmeter/pm1-20240305-090507.txt";
    // 5 March of a leap year is day 31 + 29 + 5 = 65, padded to three digits; the 2 is Tuesday,
    // counted from Monday as 1.
    QTest::newRow("ISO date, day of the year, weekday number")
        << "%F_%j_%u.txt" << morning << "2024-03-05_065_2.txt";
    QTest::newRow("the zone's offset") << "run%z" << morning << "run+0100";
    // A doubled percent sign gives a single one and must not start a field with what follows it.
    QTest::newRow("a percent sign") << "100%%-%y.txt" << morning << "100%-24.txt";
    QTest::newRow("no field: the pattern as it is") << "run.txt" << morning << "run.txt";
    QTest::newRow("Cyrillic kept")
        << QStringLiteral("журнал-%H.txt") << morning << QStringLiteral("журнал-09.txt");
    // Day 366 exists only in a leap year. The time is at offset 0, so no shift may carry it into
    // the next year.
    QTest::newRow("last second of a leap year")
        << "%Y-%j-%T" << QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59), Qt::OffsetFromUTC, 0)
        << "2024-366-23:59:59";
    // The result has 304 characters and must come back whole, so the name may not be bound to a
    // short buffer.
    QTest::newRow("a long name") << QString(300, QLatin1Char('a')) + QStringLiteral("%Y") << morning
                                 << QString(300, QLatin1Char('a')) + QStringLiteral("2024");
    // An empty pattern gives an empty name and no error.
    QTest::newRow("empty") << "" << morning << "";
}

void TestLogRules::fileNameFromPattern()
{
    QFETCH(QString, pattern);
    QFETCH(QDateTime, start);
    QTEST(logFileNameFromPattern(pattern, start), "name");
}

void TestLogRules::numberedName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("numbered");
    QTest::newRow("before the extension") << "run.txt" << 2 << "run-2.txt";
    // Only the last dot starts the extension, so ".2024" stays part of the name.
    QTest::newRow("the last extension")
        << "/var/log/pm1.2024.txt" << 10 << "/var/log/pm1.2024-10.txt";
    QTest::newRow("no extension") << "run" << 3 << "run-3";
    // The dot belongs to the folder; a search for the last dot in the whole path would give
    // "logs-2.d/run".
    QTest::newRow("a dot in the folder only") << "logs.d/run" << 2 << "logs.d/run-2";
    // A leading dot marks a hidden file and is not an extension, so the number goes to the end.
    QTest::newRow("a hidden file") << "/tmp/.run" << 2 << "/tmp/.run-2";
    // The final dot counts as an empty extension, and the number goes before it.
    QTest::newRow("a dot at the end") << "run." << 2 << "run-2.";
}

void TestLogRules::numberedName()
{
    QFETCH(QString, name);
    QFETCH(int, n);
    QTEST(numberedFileName(name, n), "numbered");
}

PMETER_TEST_MAIN(TestLogRules)
#include "test_logrules.moc"
