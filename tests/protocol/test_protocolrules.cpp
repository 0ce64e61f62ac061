// The protocol's pure rules: the reading reply, its value and unit, the graph value, the averaging
// index of the status reply; the strict check of a reply and the link statistics.
#include "platform/exception.h"
#include "platform/numconv.h"
#include "protocol/commands.h"
#include "protocol/linkstatistics.h"
#include "protocol/reading.h"
#include "testmain.h"

#include <QTest>

namespace {

// A reply shorter than nine bytes is padded with zeros and a longer one is cut at nine. The buffer
// therefore no longer tells how many bytes came in, which is why checkReply() below gets the
// length separately.
ReplyBuffer bufferOf(const QByteArray &bytes)
{
    ReplyBuffer buffer{};
    for (int i = 0; i < bytes.size() && i < 9; ++i)
        buffer[i] = static_cast<std::uint8_t>(bytes[i]);
    return buffer;
}

} // namespace

// Several slots share their name with the function they test and hide it inside the class. Calls
// such as ::splitReply() need the leading colons; without them the slot itself would be meant.
class TestProtocolRules : public QObject
{
    Q_OBJECT

private slots:
    void splitReply_data();
    void splitReply();
    void recordFieldText_data();
    void recordFieldText();
    void normaliseValue_data();
    void normaliseValue();
    void unitTable_data();
    void unitTable();
    void unitsSettingWords();
    void graphValueOfReading_data();
    void graphValueOfReading();
    void graphValueOutOfRange();
    void averagingIndex_data();
    void averagingIndex();
    void checkReply_data();
    void checkReply();
    void statisticsCounts();
    void statisticsIntervalsWithinARun();
    void statisticsLineTakesMoreFields();
};

// The rows pin the layout of the nine bytes: the value is taken from the first five, the unit from
// the last four and the display text from all nine, each ending at its first zero byte.
void TestProtocolRules::splitReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("unit");
    QTest::newRow("microwatts") << QByteArray("989,9\xEC\xEA\xC2\xF2")
                                << QByteArray("989,9\xEC\xEA\xC2\xF2") << QByteArray("989,9")
                                << QByteArray("\xEC\xEA\xC2\xF2");
    // The explicit length keeps the zero byte in the test data; without it QByteArray would stop
    // at the first zero.
    QTest::newRow("dBm and a zero") << QByteArray("-12.3dBm\0", 9) << QByteArray("-12.3dBm")
                                    << QByteArray("-12.3") << QByteArray("dBm");
    // The zeros after "-5" end both the display text and the value, yet the unit is still found,
    // because it is read from byte 5 on and not from where the value ended.
    QTest::newRow("short value field") << QByteArray("-5\0\0\0dB\0\0", 9) << QByteArray("-5")
                                       << QByteArray("-5") << QByteArray("dB");
    QTest::newRow("five bytes: no unit")
        << QByteArray("12,34") << QByteArray("12,34") << QByteArray("12,34") << QByteArray();
    QTest::newRow("one byte") << QByteArray("7") << QByteArray("7") << QByteArray("7")
                              << QByteArray();
    // With no zero byte anywhere, the field widths alone must stop the reading: nine, five and
    // four bytes.
    QTest::newRow("no zero byte, high bytes")
        << QByteArray("\xFF\xFE\xFD\xFC\xFB\xFA\xF9\xF8\xF7")
        << QByteArray("\xFF\xFE\xFD\xFC\xFB\xFA\xF9\xF8\xF7") << QByteArray("\xFF\xFE\xFD\xFC\xFB")
        << QByteArray("\xFA\xF9\xF8\xF7");
    // Bytes 0 to 4 are the zero and "abcd", so the value and the display text are empty, while
    // bytes 5 to 8 still give "efgh".
    QTest::newRow("zero first") << QByteArray("\0abcdefgh", 9) << QByteArray() << QByteArray()
                                << QByteArray("efgh");
}

void TestProtocolRules::splitReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, unit);
    const ReplyTexts texts = ::splitReply(bufferOf(reply));
    QCOMPARE(texts.display, display);
    QCOMPARE(texts.value, value);
    QCOMPARE(texts.unit, unit);
}

// Fields are decoded as Windows-1251, where E4 C1 EC reads дБм. Each control byte becomes one
// question mark, so CR LF gives two and the other characters keep their positions.
void TestProtocolRules::recordFieldText_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("text");
    QTest::newRow("Cyrillic unit") << QByteArray("\xE4\xC1\xEC") << QStringLiteral("дБм");
    QTest::newRow("TAB in the unit") << QByteArray("d\tB") << QStringLiteral("d?B");
    QTest::newRow("CR LF in the value") << QByteArray("1\r\n,5") << QStringLiteral("1??,5");
    // 0x1F and 0x7F are the edges of the control ranges; the blank (0x20) and the tilde (0x7E) in
    // the next row are their neighbours, which must pass unchanged.
    QTest::newRow("every control byte") << QByteArray("\x01\x1F\x7F") << QStringLiteral("???");
    QTest::newRow("blank and tilde stay") << QByteArray(" ~") << QStringLiteral(" ~");
    // 0x98 has no character in Windows-1251 and comes out as U+FFFD, the replacement character,
    // not as a question mark.
    QTest::newRow("unassigned byte") << QByteArray("\x98") << QString(QChar(0xFFFD));
}

void TestProtocolRules::recordFieldText()
{
    QFETCH(QByteArray, field);
    QFETCH(QString, text);
    QCOMPARE(::recordFieldText(field), text);
}

// Blanks are dropped wherever they stand, and a decimal comma or point becomes the given
// separator: "1 2,5" with a point gives "12.5".
void TestProtocolRules::normaliseValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("normalised");
    const QChar comma(QLatin1Char(','));
    const QChar point(QLatin1Char('.'));
    QTest::newRow("comma, comma locale") << "989,9" << comma << "989,9";
    QTest::newRow("comma, point locale") << "989,9" << point << "989.9";
    QTest::newRow("point, comma locale") << "-12.3" << comma << "-12,3";
    QTest::newRow("spaces anywhere") << "1 2,5" << point << "12.5";
    QTest::newRow("leading spaces") << "  -70" << comma << "-70";
    // Replacing just the first comma leaves "1.2,3", which is still no number, so a garbled value
    // does not turn into a valid one.
    QTest::newRow("only the first comma") << "1,2,3" << point << "1.2,3";
    QTest::newRow("comma then point") << "1,2.3" << comma << "1,2,3";
}

void TestProtocolRules::normaliseValue()
{
    // The separator is handed in as an argument, so these rows do not depend on the one set for
    // the whole process.
    QFETCH(QString, value);
    QFETCH(QChar, separator);
    QFETCH(QString, normalised);
    QCOMPARE(normaliseValueText(value, separator), normalised);
}

// Latin and Cyrillic spellings of a unit must give the same kind and the same word. dB and dBm
// share one kind, since the graph scales them alike, but keep separate words.
void TestProtocolRules::unitTable_data()
{
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<int>("kind");     // -1: outside the graph's table
    QTest::addColumn<QString>("word"); // in ASCII where the unit is the instrument's
    QTest::newRow("dB") << QByteArray("dB") << int(GraphUnit::Decibel) << "dB";
    QTest::newRow("дБ") << QByteArray("\xE4\xC1") << int(GraphUnit::Decibel) << "dB";
    QTest::newRow("dBm") << QByteArray("dBm") << int(GraphUnit::Decibel) << "dBm";
    QTest::newRow("дБм") << QByteArray("\xE4\xC1\xEC") << int(GraphUnit::Decibel) << "dBm";
    QTest::newRow("nW") << QByteArray("nW") << int(GraphUnit::NanoWatt) << "nW";
    QTest::newRow("нВт") << QByteArray("\xED\xC2\xF2") << int(GraphUnit::NanoWatt) << "nW";
    QTest::newRow("uW") << QByteArray("uW") << int(GraphUnit::MicroWatt) << "uW";
    QTest::newRow("мкВт") << QByteArray("\xEC\xEA\xC2\xF2") << int(GraphUnit::MicroWatt) << "uW";
    QTest::newRow("mW") << QByteArray("mW") << int(GraphUnit::MilliWatt) << "mW";
    QTest::newRow("мВт") << QByteArray("\xEC\xC2\xF2") << int(GraphUnit::MilliWatt) << "mW";
    // The match is exact: a trailing blank or another case is enough to fall outside the table.
    // For MW this matters, as it would otherwise pass for mW. The word is then the field's own
    // text.
    QTest::newRow("trailing space") << QByteArray("dBm ") << -1 << "dBm ";
    QTest::newRow("other case") << QByteArray("DBM") << -1 << "DBM";
    QTest::newRow("MW") << QByteArray("MW") << -1 << "MW";
    // Watts without a prefix: the units setting's word, with no scale on the graph.
    QTest::newRow("W alone") << QByteArray("W") << -1 << "W";
    QTest::newRow("Вт alone") << QByteArray("\xC2\xF2") << -1 << "W";
    // A unit outside the table is still decoded from Windows-1251, but not put into ASCII.
    QTest::newRow("Cyrillic outside the table")
        << QByteArray("\xEA\xC2\xF2") << -1 << QStringLiteral("кВт");
    // unitWord() leaves the control byte as it is, unlike recordFieldText(), which turns the same
    // bytes into "d?B".
    QTest::newRow("control byte kept") << QByteArray("d\tB") << -1 << "d\tB";
    QTest::newRow("empty") << QByteArray() << -1 << "";
}

void TestProtocolRules::unitTable()
{
    QFETCH(QByteArray, unit);
    QFETCH(int, kind);
    const std::optional<GraphUnit> found = graphUnitOf(unit);
    // An empty optional is mapped to -1, the mark the table uses for units without a scale.
    QCOMPARE(found ? int(*found) : -1, kind);
    QTEST(unitWord(unit), "word");
}

void TestProtocolRules::unitsSettingWords()
{
    // The status reply's units index names the same words as a reading's unit field.
    QCOMPARE(unitsSettingWord(0), unitWord("\xE4\xC1"));
    QCOMPARE(unitsSettingWord(1), unitWord("\xE4\xC1\xEC"));
    QCOMPARE(unitsSettingWord(2), unitWord("\xC2\xF2"));
    QCOMPARE(unitsSettingWord(2), QStringLiteral("W"));
    // The count is the first index past the end and -1 lies just below the start; both give an
    // empty string and not a neighbour's word.
    QCOMPARE(unitsSettingWord(SettingRange::UnitsCount), QString());
    QCOMPARE(unitsSettingWord(-1), QString());
}

void TestProtocolRules::graphValueOfReading_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("graph");
    QTest::newRow("989,9 uW") << int(GraphUnit::MicroWatt) << 989.9 << 1;
    QTest::newRow("-12.3 dBm") << int(GraphUnit::Decibel) << -12.3 << 57;
    QTest::newRow("-70.5 dB") << int(GraphUnit::Decibel) << -70.5 << 0;
    QTest::newRow("-71.5 dB") << int(GraphUnit::Decibel) << -71.5 << -1;
    QTest::newRow("0 dBm") << int(GraphUnit::Decibel) << 0.0 << 70;
    QTest::newRow("12.7 mW") << int(GraphUnit::MilliWatt) << 12.7 << 25;
    QTest::newRow("999 nW") << int(GraphUnit::NanoWatt) << 999.0 << 0;
    QTest::newRow("-0.25 mW") << int(GraphUnit::MilliWatt) << -0.25 << 0;
}

void TestProtocolRules::graphValueOfReading()
{
    QFETCH(int, unit);
    QFETCH(double, value);
    QFETCH(int, graph);
    QCOMPARE(graphValue(GraphUnit(unit), value), graph);
}

// Converting a floating-point value that does not fit into an int is undefined in C++, so both
// directions must end in an exception before the conversion.
void TestProtocolRules::graphValueOutOfRange()
{
    QVERIFY_THROWS_EXCEPTION(Exception, graphValue(GraphUnit::MilliWatt, 9e99L));
    QVERIFY_THROWS_EXCEPTION(Exception, graphValue(GraphUnit::Decibel, -9e99L));
}

void TestProtocolRules::averagingIndex_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("index");
    // The rows fit the exponent of the nearest power of two, with a tie going to the lower one: 3
    // lies midway between 2 and 4 and gives 1, 6 gives 2, but 7 is nearer to 8 and gives 3. 255,
    // the largest count a byte holds, is nearest to 256 and gives 8. Zero shares index 0 with 1.
    const int table[][2] = {{0, 0}, {1, 0}, {2, 1},  {3, 1},  {4, 2},  {5, 2},   {6, 2},
                            {7, 3}, {8, 3}, {16, 4}, {32, 5}, {64, 6}, {128, 7}, {255, 8}};
    for (const auto &row : table)
        QTest::addRow("count %d", row[0]) << row[0] << row[1];
}

void TestProtocolRules::averagingIndex()
{
    QFETCH(int, count);
    QFETCH(int, index);
    QCOMPARE(::averagingIndex(static_cast<std::uint8_t>(count)), index);
}

// An empty problem marks a sound reply. The value is expected in every row, because it is
// delivered for faulty replies as well.
void TestProtocolRules::checkReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("value");

    QTest::newRow("sound, Cyrillic") << QByteArray("-12.5\xE4\xC1\xEC\0", 9) << ""
                                     << "-12,5";
    QTest::newRow("sound, Latin, blanks in the value") << QByteArray("1 2,5mW\0\0", 9) << ""
                                                       << "12,5";
    QTest::newRow("short") << QByteArray("-12.5dB") << "7 bytes where 9 belong"
                           << "-12,5";
    // A lone "-" is no number either, yet the length is what gets reported: it takes precedence
    // over the content.
    QTest::newRow("one byte") << QByteArray("-") << "1 bytes where 9 belong"
                              << "-";
    QTest::newRow("unit with a trailing space")
        << QByteArray("-12.5dBm ") << "the unit 'dBm ' is none of dB, dBm, nW, uW, mW"
        << "-12,5";
    QTest::newRow("unit in another case")
        << QByteArray("-12.5DBM\0", 9) << "the unit 'DBM' is none of dB, dBm, nW, uW, mW"
        << "-12,5";
    QTest::newRow("value no number")
        << QByteArray("--,--dBm\0", 9) << "the value '--,--' is no number"
        << "--,--";
    // The control bytes are already question marks in both the message and the value, so neither
    // can break a line of text.
    QTest::newRow("control bytes")
        << QByteArray("1\t2\r3dB\0\0", 9) << "the value '1?2?3' is no number"
        << "1?2?3";
}

void TestProtocolRules::checkReply()
{
    QFETCH(QByteArray, reply);
    // The decimal separator holds for the whole process. It is put back right after the call and
    // before the first check, because a failing check returns at once and would leave the comma to
    // later tests.
    const QChar separator = decimalSeparator();
    setDecimalSeparator(QLatin1Char(','));
    // The true length goes along with the buffer, whose zero padding would otherwise make a short
    // reply look complete.
    const CheckedReply checked = ::checkReply(bufferOf(reply), int(reply.size()));
    setDecimalSeparator(separator);
    QTEST(checked.problem, "problem");
    QTEST(checked.value, "value");
    QCOMPARE(checked.isSound(), checked.problem.isEmpty());
    if (checked.isSound())
        QVERIFY(checked.unitKind);
}

void TestProtocolRules::statisticsCounts()
{
    LinkStatistics statistics;
    // Without any data the intervals are shown as a dash, not as zero, which would read as a
    // measured value.
    QCOMPARE(LinkStatistics::summaryLine(statistics.summaryFields()),
             QStringLiteral("0 readings, 0 time-outs, 0 malformed replies, 0 port failures, "
                            "0 reconnects, mean interval -, worst interval -"));
    QVERIFY(!statistics.lastFailure());

    using Failure = LinkStatistics::Failure;
    const QDateTime first(QDate(2024, 3, 5), QTime(9, 5, 7));
    statistics.startRun();
    // A single answer has no earlier one to measure from, so the mean and worst intervals remain a
    // dash in the summary at the end of this test.
    statistics.addAnswered(0);
    statistics.addFailure({Failure::TimedOut, QStringLiteral("no reply"), first});
    statistics.addFailure({Failure::PortFailed, QStringLiteral("gone"), first.addSecs(3)});
    statistics.addReconnect();
    QCOMPARE(statistics.answered(), 1);
    QCOMPARE(statistics.count(Failure::TimedOut), 1);
    QCOMPARE(statistics.count(Failure::Malformed), 0);
    QCOMPARE(statistics.count(Failure::PortFailed), 1);
    // One time-out and one port failure make 2; the reconnect is counted apart and is no failure.
    QCOMPARE(statistics.failures(), 2);
    QCOMPARE(statistics.reconnects(), 1);
    QVERIFY(statistics.lastFailure());
    QCOMPARE(statistics.lastFailure()->kind, Failure::PortFailed);
    QCOMPARE(statistics.lastFailure()->text, QStringLiteral("gone"));
    QCOMPARE(statistics.lastFailure()->time, first.addSecs(3));
    // One of each is said in the singular.
    statistics.addFailure({Failure::Malformed, QStringLiteral("short"), first});
    QCOMPARE(LinkStatistics::summaryLine(statistics.summaryFields()),
             QStringLiteral("1 reading, 1 time-out, 1 malformed reply, 1 port failure, "
                            "1 reconnect, mean interval -, worst interval -"));
}

// The first run has intervals of 1000, 1004 and 2996 ms, the second one of 1000 ms. Together that
// is 6000 ms over 4 intervals, a mean of 1500, with 2996 as the worst. The 54000 ms between the
// runs would swamp both figures if startRun() did not begin the measuring anew.
void TestProtocolRules::statisticsIntervalsWithinARun()
{
    LinkStatistics statistics;
    statistics.startRun();
    for (const qint64 at : {1000, 2000, 3004, 6000})
        statistics.addAnswered(at);
    // A pause between two runs is no interval.
    statistics.startRun();
    statistics.addAnswered(60000);
    statistics.addAnswered(61000);
    // Only the interval measuring starts anew with a run; the answers of both runs are added up, 4
    // and 2.
    QCOMPARE(statistics.answered(), 6);
    QCOMPARE(statistics.meanIntervalMs().value_or(-1), 6000.0 / 4);
    QCOMPARE(statistics.worstIntervalMs().value_or(-1), 2996);
    QVERIFY(LinkStatistics::summaryLine(statistics.summaryFields())
                .endsWith(QLatin1String("mean interval 1.500 s, worst interval 2.996 s")));
}

void TestProtocolRules::statisticsLineTakesMoreFields()
{
    // summaryFields() and summaryLine() are separate steps so that a caller can append fields of
    // its own in between; they are joined with the same comma and blank as the built-in ones.
    LinkStatistics statistics;
    QStringList fields = statistics.summaryFields();
    fields << QStringLiteral("3 readings not published");
    QVERIFY(LinkStatistics::summaryLine(fields).endsWith(
        QLatin1String("worst interval -, 3 readings not published")));
}

PMETER_TEST_MAIN(TestProtocolRules)
#include "test_protocolrules.moc"
