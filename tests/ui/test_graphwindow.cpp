// The main window's trend graph beyond its scrolling trace: the "График" menu, and the readings
// of a run as the export writes them beside the log file of the same run.
#include "platform/cp1251.h"
#include "platform/timer.h"
#include "programtest.h"
#include "testmain.h"
#include "ui/graphstatisticsdialog.h"
#include "widgets/readingseries.h"

#include <QFile>
#include <QMenuBar>
#include <QTemporaryDir>

namespace {

// An unreadable file gives a marker text instead of an empty array, so a failed comparison tells a
// missing file from an empty one.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Grabs the widget in one fixed pixel format, so two pictures differ only by size or pixels.
QImage picture(QWidget *widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

// Each test starts with a new program already connected to the simulated instrument, whose reading
// is fixed at -12.5 dBm. Connecting adds nothing to the series; the tests take their readings by
// clicking the power button or firing the measurement timer. The temporary folder, unlike the
// program, is shared by the whole run, so tests that write files need names of their own.
class TestGraphWindow : public ProgramTest
{
    Q_OBJECT

private slots:
    void init()
    {
        m_program = std::make_unique<ProgramFixture>();
        m_program->sim.setFixedReading("-12,5", "\xE4\xC1\xEC"); // -12,5 дБм
        m_program->connect();
    }
    void cleanup() { m_program.reset(); }

    void graphMenuInBothLanguages();
    void exportMatchesTheLogFile();
    void readingsReachTheSeriesAndTheStatistics();
    void backToLiveFromTheMenu();

private:
    // Searches the window's descendants by object name and gives null if there is no such action.
    QAction *graphAction(const char *name)
    {
        return mainWindow().findChild<QAction *>(QLatin1String(name));
    }
    QTemporaryDir m_folder;
};

void TestGraphWindow::graphMenuInBothLanguages()
{
    // After the link's items, in its menu: the bar has no room for a sixth menu.
    auto *graphMenu = mainWindow().findChild<QMenu *>(QStringLiteral("graphMenu"));
    auto *linkMenu = mainWindow().findChild<QMenu *>(QStringLiteral("linkMenu"));
    QVERIFY(graphMenu && linkMenu);
    QCOMPARE(linkMenu->actions().constLast(), graphMenu->menuAction());
    const QList<QAction *> items{graphAction("graphStatisticsAction"),
                                 graphAction("exportDataAction"), graphAction("savePictureAction"),
                                 graphAction("backToLiveAction")};
    // Order and number must match exactly, so an added separator would fail here too. A missing
    // action would be a null in the expected list and stop the test before its caption is read.
    QCOMPARE(graphMenu->actions(), items);
    // Reads the texts anew at each call, so the same lambda serves before and after a language
    // switch.
    auto captions = [&] {
        QStringList texts{graphMenu->title()};
        for (QAction *item : items)
            texts.append(item->text());
        return texts;
    };
    QCOMPARE(captions(), (QStringList{"График", "Статистика…", "Экспорт данных…",
                                      "Сохранить изображение…", "К текущим"}));
    mainWindow().switchLanguage();
    QCOMPARE(captions(), (QStringList{"Graph", "Statistics…", "Export data…", "Save picture…",
                                      "Back to live"}));
    mainWindow().switchLanguage();
    QCOMPARE(captions().constFirst(), QStringLiteral("График"));
}

void TestGraphWindow::exportMatchesTheLogFile()
{
    // Numbered records with Min/Max above -13: each reading crosses the upper threshold.
    const QString logPath = m_folder.filePath(QStringLiteral("run.txt"));
    // These boxes decide which columns a log record has, and the indexes log[0] to log[5] below
    // rely on all four being checked.
    logWindow().numberingBox->setChecked(true);
    logWindow().minMaxBox->setChecked(true);
    logWindow().timeBox->setChecked(true);
    logWindow().dateBox->setChecked(true);
    logWindow().upperThresholdField->setText(QStringLiteral("-13"));
    // Checking the save box asks for a path, so the answer is queued first.
    m_program->dialogs.saveAnswers.append(logPath);
    logWindow().saveToFileBox->setChecked(true);
    controls().continuousBox->setChecked(true);
    for (int i = 0; i < 3; ++i) {
        // The clock moves before the timer fires, so the readings are stamped 1250, 2500 and 3750
        // ms after the start. The timer is fired by hand and no real time passes.
        m_program->clock.now = m_program->clock.now.addMSecs(1250);
        controls().measurementTimer->fire();
    }
    controls().continuousBox->setChecked(false);

    const QString csvPath = m_folder.filePath(QStringLiteral("run.csv"));
    m_program->dialogs.saveAnswers.append(csvPath);
    graphAction("exportDataAction")->trigger();
    QCOMPARE(m_program->dialogs.filters.constLast(), QStringLiteral("CSV (*.csv)"));
    QVERIFY(m_program->dialogs.entries.isEmpty());

    QList<QByteArray> logLines = fileBytes(logPath).split('\n');
    // The text ends with a line end, so the split leaves an empty last piece, which is dropped
    // here and for the CSV below.
    logLines.removeLast();
    QList<QByteArray> csvLines = fileBytes(csvPath).split('\n');
    csvLines.removeLast();
    QCOMPARE(csvLines.takeFirst(), QByteArray("time,value,unit,alarm,number\r"));
    QCOMPARE(csvLines.size(), 3);
    // Takes the last three lines, so anything the log holds before the records does not matter.
    const QList<QByteArray> records = logLines.mid(logLines.size() - 3);
    for (int i = 0; i < 3; ++i) {
        // Number, value, unit, marker, time, date in the log; time, value, unit, alarm, number in
        // the export.
        const QList<QByteArray> log = records[i].chopped(1).split('\t');
        // The carriage return left by the split is cut off first. Splitting at commas is enough
        // because the exported value has a decimal point.
        const QList<QByteArray> csv = csvLines[i].chopped(1).split(',');
        QCOMPARE(csv.size(), 5);
        QCOMPARE(csv[4], log[0]);
        QCOMPARE(QString::fromUtf8(csv[1]).toDouble(), fromCp1251(log[1]).toDouble());
        // The log keeps the Cyrillic unit in its code page, while the export writes the Latin one.
        QCOMPARE(fromCp1251(log[2]), QStringLiteral("дБм"));
        QCOMPARE(csv[2], QByteArray("dBm"));
        QCOMPARE(log[3], QByteArray("Max"));
        QCOMPARE(csv[3], QByteArray("upper"));
        const QDateTime time = QDateTime::fromString(QString::fromUtf8(csv[0]), Qt::ISODateWithMs);
        QVERIFY(time.isValid());
        // The log writes time and date without leading zeros, so the export's timestamp is
        // formatted the same way before they are compared.
        QCOMPARE(toCp1251(time.toString(QStringLiteral("H:m:s"))), log[4]);
        QCOMPARE(toCp1251(time.toString(QStringLiteral("d.M.yyyy"))), log[5]);
        // The log has no milliseconds, so these are checked against the clock steps: 1250, 2500
        // and 3750 ms leave 250, 500 and 750. This relies on the fixture's clock starting on a
        // whole second.
        QCOMPARE(time.toMSecsSinceEpoch() % 1000, qint64((i + 1) * 250 % 1000));
    }
}

void TestGraphWindow::readingsReachTheSeriesAndTheStatistics()
{
    ProgramFixture::click(controls().powerButton);
    // Changed between two clicks, so the series holds two different readings: -12.5 first, then 0.
    m_program->sim.setFixedReading("0,0", "\xE4\xC1\xEC");
    ProgramFixture::click(controls().powerButton);
    const ReadingSeries &series = mainWindow().readingSeries();
    QCOMPARE(series.size(), std::size_t(2));
    QCOMPARE(series.value(0), -12.5);
    QCOMPARE(series.unit(1), QStringLiteral("dBm"));
    // The reading's text keeps the instrument's form, with padding, comma and Cyrillic unit, while
    // value and unit are held in converted form.
    QCOMPARE(series.at(1).text, QStringLiteral("  0,0дБм"));

    graphAction("graphStatisticsAction")->trigger();
    auto *dialog = mainWindow().findChild<GraphStatisticsDialog *>();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->valueText("count", "session"), QStringLiteral("2"));
    // 1 mW and 0.056 mW: -2.77 dBm, not the -6.25 of the numbers.
    QCOMPARE(dialog->valueText("mean", "session"), QStringLiteral("-2,7727 dBm"));
    // A third click with the dialog still open: its count must rise without the menu item being
    // used again.
    ProgramFixture::click(controls().powerButton);
    QCOMPARE(dialog->valueText("count", "session"), QStringLiteral("3")); // live
}

void TestGraphWindow::backToLiveFromTheMenu()
{
    for (int i = 0; i < 5; ++i)
        ProgramFixture::click(controls().powerButton);
    PerformanceGraph *graph = controls().trendGraph;
    const QImage live = picture(graph);
    // No reading is taken from here to the end, so the live picture saved above must come back
    // pixel for pixel.
    graph->hold(timeSpanOf(mainWindow().readingSeries(), 0, 5),
                valueSpanOf(mainWindow().readingSeries(), 0, 5));
    // Shows that the hold really changed the picture; otherwise the final comparison would prove
    // nothing.
    QVERIFY(picture(graph) != live);
    graphAction("backToLiveAction")->trigger();
    QVERIFY(!graph->isHeld());
    QCOMPARE(picture(graph), live);
}

PMETER_TEST_MAIN(TestGraphWindow)
#include "test_graphwindow.moc"
