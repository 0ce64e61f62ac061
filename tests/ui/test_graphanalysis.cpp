// The trend graph's analysis: the statistics dialog against a table of readings, the export's
// CSV and the graph's pictures, and files that cannot be written.
#include "recordingdialogs.h"
#include "testmain.h"
#include "ui/graphexport.h"
#include "ui/graphstatisticsdialog.h"
#include "widgets/performancegraph.h"
#include "widgets/readingseries.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// Pure red, so the picture test can find the trace in an SVG by its stroke attribute #ff0000.
const QColor Red(Qt::red);
// The offset is fixed at +01:00 rather than taken from the machine's zone, so the timestamps
// expected in the CSV are the same wherever the test runs.
const QDateTime Start(QDate(2024, 3, 5), QTime(9, 5, 7), Qt::OffsetFromUTC, 3600);

// Fills a series and a graph in step, one graph point per reading, 250 ms apart. The graph is
// given the series' address, so the series is declared first: members are destroyed in reverse
// order and the graph goes before the data it points to. For the same reason an instance must stay
// in place while its graph is in use.
struct Readings
{
    ReadingSeries series;
    PerformanceGraph graph;

    explicit Readings(const QList<double> &values, const QString &unit = QStringLiteral("dBm"))
    {
        graph.resize(257, 217);
        graph.setSeries(&series);
        for (int i = 0; i < values.size(); ++i) {
            SeriesReading reading;
            // Reading i lies i * 250 ms after Start, so eight readings cover 0 to 1750 ms. The
            // spans held in the tests and the expected durations are worked out from this step.
            reading.time = Start.addMSecs(i * 250);
            reading.value = values[i];
            reading.unit = unit;
            // Numbers start at 1, while indexes into the series start at 0.
            reading.number = i + 1;
            series.add(reading);
            // The graph takes a whole number shifted by 70, and the cast drops the fraction: -12.5
            // becomes 57, and so does -12.25. The exact values are kept in the series alone.
            graph.addPoint(Red, int(values[i] + 70));
            graph.endStep();
        }
    }
};

// A file that cannot be opened gives an empty array, the same as an empty file. Callers therefore
// compare with content that is not empty, so a file that was never written fails the test.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestGraphAnalysis : public QObject
{
    Q_OBJECT

private slots:
    void statisticsDialog_data();
    void statisticsDialog();
    void statisticsFollowTheView();
    void exportWritesEveryReading();
    void exportOfTheHeldSpan();
    void exportCancelledWritesNothing();
    void unwritableFileGetsABox_data();
    void unwritableFileGetsABox();
    void svgHoldsTheTrace();
    void pngIsTheGraphAsShown();
};

// The expected texts must stand in the order of the row names in statisticsDialog(), which pairs
// them by index. The language travels as an int and is cast back there.
void TestGraphAnalysis::statisticsDialog_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<int>("language");
    QTest::addColumn<QStringList>("expected"); // count, min, max, mean, deviation, p-p, span

    // 1 mW, 0.1 mW, 0.01 mW: 0.37 mW is -4.318 dBm; the numbers' own mean would be -10.
    QTest::newRow("dBm, Russian") << "dBm" << QList<double>{0, -10, -20} << int(Language::Russian)
                                  << QStringList{
                                         "3",           "-20 dBm", "0 dBm",      "-4,31798 dBm",
                                         "8,16497 dBm", "20 dBm",  "0:00:00,500"};
    // Two equal readings are the smallest case with a span: deviation and peak-to-peak must come
    // out as 0 dB, and the span is the single 250 ms step.
    QTest::newRow("dB, English") << "dB" << QList<double>{3, 3} << int(Language::English)
                                 << QStringList{"2",    "3 dB", "3 dB",       "3 dB",
                                                "0 dB", "0 dB", "0:00:00.250"};
    // In a linear unit the mean is the plain one: (1.5 + 2.5 + 5) / 3 = 3. The deviation divides
    // by the count, not by the count less one: sqrt((2.25 + 0.25 + 4) / 3) = 1.47196.
    QTest::newRow("milliwatts arithmetic")
        << "mW" << QList<double>{1.5, 2.5, 5} << int(Language::English)
        << QStringList{"3", "1.5 mW", "5 mW", "3 mW", "1.47196 mW", "3.5 mW", "0:00:00.500"};
}

void TestGraphAnalysis::statisticsDialog()
{
    QFETCH(QString, unit);
    QFETCH(QList<double>, values);
    QFETCH(int, language);
    QFETCH(QStringList, expected);

    Readings readings(values, unit);
    // The dialog refers to both the series and the graph and has no parent. Being declared after
    // the readings, it is destroyed before them.
    GraphStatisticsDialog dialog(readings.series, readings.graph, nullptr);
    dialog.setLanguage(Language(language));
    const QStringList rows{"count",     "minimum",    "maximum", "mean",
                           "deviation", "peakToPeak", "span"};
    for (int i = 0; i < rows.size(); ++i) {
        // Nothing is held here, so the figures for the view must equal those for the whole
        // session.
        QCOMPARE(dialog.valueText(rows[i], "session"), expected[i]);
        QCOMPARE(dialog.valueText(rows[i], "shown"), expected[i]); // all in the trace
    }
    QVERIFY(dialog.noteText().isEmpty());
}

// Moves the graph's view while the dialog is open and reads the figures again without reopening
// it. The session column must stay at 8 throughout.
void TestGraphAnalysis::statisticsFollowTheView()
{
    Readings readings({-30, -30, -30, -30, 0, 0, 0, 0});
    GraphStatisticsDialog dialog(readings.series, readings.graph, nullptr);
    dialog.show();
    QCOMPARE(dialog.valueText("count", "shown"), QStringLiteral("8"));
    // Held at the last second: the four readings at 0 dBm.
    readings.graph.hold(
        {Start.addMSecs(1000).toMSecsSinceEpoch(), Start.addMSecs(1750).toMSecsSinceEpoch()},
        {-40, 10});
    // Readings 4 to 7 lie at 1000, 1250, 1500 and 1750 ms. The first and the last are exactly on
    // the edges of the held span, so a count of 4 shows that both ends are included.
    QCOMPARE(dialog.valueText("count", "shown"), QStringLiteral("4"));
    // Had the -30 dBm readings still been counted, the mean power would be about 0.5 mW, or -3
    // dBm.
    QCOMPARE(dialog.valueText("mean", "shown"), QStringLiteral("0 dBm"));
    QCOMPARE(dialog.valueText("count", "session"), QStringLiteral("8"));
    readings.graph.backToLive();
    QCOMPARE(dialog.valueText("count", "shown"), QStringLiteral("8"));
}

void TestGraphAnalysis::exportWritesEveryReading()
{
    QTemporaryDir folder;
    RecordingDialogs recorder;
    const QString path = folder.filePath(QStringLiteral("run.csv"));
    // exportReadings() is given no path, so the answer to its save question has to be queued
    // before the call.
    recorder.saveAnswers.append(path);
    Readings readings({-12.5, -12.25, 3});
    // The interface language is Russian, yet the expected numbers have decimal points: the CSV
    // does not follow the language, and a decimal comma would split the value into two fields.
    exportReadings(readings.series, readings.graph, Language::Russian);
    QCOMPARE(recorder.filters, QStringList{QStringLiteral("CSV (*.csv)")});
    QVERIFY(recorder.entries.isEmpty());
    // The alarm field is empty because the fixture sets no alarm on its readings; the separators
    // around it must still be there.
    QCOMPARE(contentOf(path), QByteArray("time,value,unit,alarm,number\r\n"
                                         "2024-03-05T09:05:07.000+01:00,-12.5,dBm,,1\r\n"
                                         "2024-03-05T09:05:07.250+01:00,-12.25,dBm,,2\r\n"
                                         "2024-03-05T09:05:07.500+01:00,3,dBm,,3\r\n"));
}

void TestGraphAnalysis::exportOfTheHeldSpan()
{
    QTemporaryDir folder;
    RecordingDialogs recorder;
    const QString path = folder.filePath(QStringLiteral("span.csv"));
    recorder.saveAnswers.append(path);
    Readings readings({1, 2, 3, 4, 5, 6});
    // The span starts on the second reading and ends on the fourth, so the values 2, 3 and 4 are
    // exported, both edges included.
    readings.graph.hold(
        {Start.addMSecs(250).toMSecsSinceEpoch(), Start.addMSecs(750).toMSecsSinceEpoch()},
        {0, 10});
    exportReadings(readings.series, readings.graph, Language::English);
    // An export that was not written would give a list of one empty piece, and the size check then
    // ends the test before the lines are indexed.
    const QList<QByteArray> lines = contentOf(path).split('\n');
    QCOMPARE(lines.size(), 5); // header, three rows, nothing after the last line end
    QVERIFY(lines[1].startsWith("2024-03-05T09:05:07.250+01:00,2,"));
    QVERIFY(lines[3].startsWith("2024-03-05T09:05:07.750+01:00,4,"));
}

void TestGraphAnalysis::exportCancelledWritesNothing()
{
    RecordingDialogs recorder;
    // An empty optional is the answer of an operator who cancels the save dialog.
    recorder.saveAnswers.append(std::nullopt);
    Readings readings({1});
    exportReadings(readings.series, readings.graph, Language::Russian);
    // The question must have been asked once; without this check, an export that returned at once
    // would pass too.
    QCOMPARE(recorder.filters.size(), 1);
    QVERIFY(recorder.entries.isEmpty());
}

// Two ways to make a write fail: a parent folder that does not exist, and a path that is already a
// directory. The names are relative to the temporary folder, and "picture" selects which of the
// two writers is run.
void TestGraphAnalysis::unwritableFileGetsABox_data()
{
    QTest::addColumn<bool>("picture");
    QTest::addColumn<QString>("name");

    QTest::newRow("csv into a missing folder") << false << "missing/run.csv";
    QTest::newRow("csv onto a folder") << false << "folder";
    QTest::newRow("png into a missing folder") << true << "missing/graph.png";
    QTest::newRow("svg onto a folder") << true << "folder.svg";
}

void TestGraphAnalysis::unwritableFileGetsABox()
{
    QFETCH(bool, picture);
    QFETCH(QString, name);

    QTemporaryDir folder;
    // These directories occupy the target names, so the rows that write "onto a folder" cannot
    // open their path as a file.
    QDir(folder.path()).mkdir(QStringLiteral("folder"));
    QDir(folder.path()).mkdir(QStringLiteral("folder.svg"));
    const QString path = folder.filePath(name);
    RecordingDialogs recorder;
    recorder.saveAnswers.append(path);
    Readings readings({1, 2});
    if (picture)
        saveGraphPicture(readings.graph, Language::English);
    else
        exportReadings(readings.series, readings.graph, Language::English);
    QCOMPARE(recorder.entries.size(), 1);
    QCOMPARE(recorder.entries[0].kind, Dialogs::Kind::ErrorBox);
    QCOMPARE(recorder.entries[0].caption, QStringLiteral("Error"));
    // Just the beginning is compared, up to the path and the colon; the reason that follows is
    // left open. On a mismatch the whole text is printed.
    QVERIFY2(
        recorder.entries[0].text.startsWith(QStringLiteral("Could not write '%1': ").arg(path)),
        qPrintable(recorder.entries[0].text));
    // Nothing is left beside it either.
    QStringList left =
        QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // Sorted so that the comparison does not depend on the listing order. Hidden entries are
    // listed as well, so a leftover temporary file with a leading dot would show up here.
    left.sort();
    QCOMPARE(left, (QStringList{"folder", "folder.svg"}));
    QVERIFY(QDir(folder.filePath("folder")).isEmpty());
}

void TestGraphAnalysis::svgHoldsTheTrace()
{
    QTemporaryDir folder;
    Readings readings({-30, -20, -25, -10});
    // The view is set to the time and value range of the four readings, so the whole trace lies
    // within the picture.
    readings.graph.hold(timeSpanOf(readings.series, 0, 4), valueSpanOf(readings.series, 0, 4));
    // The upper-case suffix must select SVG just as the lower-case one would.
    const QString path = folder.filePath(QStringLiteral("graph.SVG"));
    // An empty string means success; otherwise it would carry the error.
    QCOMPARE(writeGraphPicture(path, readings.graph), QString());
    const QByteArray svg = contentOf(path);
    QVERIFY(svg.contains("<svg"));
    // The trace: a red line through the four readings, and the axis's unit as text.
    const qsizetype red = svg.indexOf("stroke=\"#ff0000\"");
    QVERIFY(red > 0);
    const qsizetype line = svg.indexOf("<polyline", red);
    QVERIFY(line > red);
    // Cuts out the polyline element up to its closing mark. Each point is written as "x,y", so
    // four commas mean four points.
    const QByteArray points = svg.mid(line, svg.indexOf("/>", line) - line);
    QCOMPARE(points.count(','), 4);
    QVERIFY(svg.contains(">dBm</text>"));
}

void TestGraphAnalysis::pngIsTheGraphAsShown()
{
    QTemporaryDir folder;
    Readings readings({-30, -20});
    // A name without a suffix must give a PNG.
    const QString path = folder.filePath(QStringLiteral("graph"));
    QCOMPARE(writeGraphPicture(path, readings.graph), QString());
    QImage saved;
    QVERIFY(saved.load(path, "png"));
    // Both images are brought to one pixel format first, since the comparison also fails on images
    // whose formats differ.
    QCOMPARE(saved.convertToFormat(QImage::Format_RGB32),
             readings.graph.grab().toImage().convertToFormat(QImage::Format_RGB32));
}

PMETER_TEST_MAIN(TestGraphAnalysis)
#include "test_graphanalysis.moc"
