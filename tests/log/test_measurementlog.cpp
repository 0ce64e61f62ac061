// Continuous measurement and the log: start and stop, the log file with its header and the
// identification block, the records with their side effects, and every failure path.
#include "filesizelimit.h"
#include "log/logwindow.h"
#include "log/measurementlog.h"
#include "log/memo.h"
#include "platform/comport.h"
#include "platform/cp1251.h"
#include "platform/exception.h"
#include "platform/logfile.h"
#include "platform/numconv.h"
#include "platform/timer.h"
#include "protocol/link.h"
#include "ptypeer.h"
#include "recordingdialogs.h"
#include "scratchconfig.h"
#include "testmain.h"
#include "ui/connectionboxes.h"
#include "widgets/checkbox.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// Failure texts double as prefixes: when the cause is known, a colon and the reason follow, as in
// the tests for a renamed file or a foreign owner. The comparisons check the whole text, so a bare
// prefix means that no reason was given.
const QString kWriteFailed = QStringLiteral("Не удалось записать в файл");
const QString kOpenFailed = QStringLiteral("Не удалось открыть файл");
// Windows-1251 of "Номер\tМощность\tЕдиницы\tДата\t\r\n".
const QByteArray kHeader("\xCD\xEE\xEC\xE5\xF0\t\xCC\xEE\xF9\xED\xEE\xF1\xF2\xFC\t"
                         "\xC5\xE4\xE8\xED\xE8\xF6\xFB\t\xC4\xE0\xF2\xE0\t\r\n");
// The header as the memo shows it, without its line end. The tests add the line breaks themselves,
// because the memo turns "\r\n" into "\n" and leaves an empty last line.
const QString kHeaderText = QStringLiteral("Номер\tМощность\tЕдиницы\tДата\t");

// A file that cannot be opened gives "<missing>" instead of an empty array, so a comparison with
// QByteArray() proves that the file exists and is empty.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The main window's part: "Установить связь", "Непрерывно" with its handler, the timer, the link.
struct Rig
{
    // The resolver names a device that does not exist, so an attempt to open the link fails unless
    // identifyThrough() has put a pseudo-terminal in its place.
    Rig()
    {
        LockFile::setDirectory(dir.path());
        port.setDeviceResolver(
            [](const QString &) { return QStringLiteral("/nonexistent/ttyPM"); });
        window.onCreate();
        // The handler runs directly inside setChecked(). When setChecked() returns, the start or
        // stop is complete, and an exception from setContinuous() comes out at the test's own
        // setChecked() call.
        QObject::connect(&continuous, &CheckBox::toggled, &continuous,
                         [this](bool checked) { log.setContinuous(checked); });
    }

    QString path(const QString &name) const { return dir.filePath(name); }
    // The link reaches `peer`, and the start asks for the identification.
    void identifyThrough(const PtyPeer &peer)
    {
        // The path is copied into the resolver, so the resolver keeps no reference to the peer.
        const QString device = peer.slavePath();
        port.setDeviceResolver([device](const QString &) { return device; });
        connectBox.setChecked(true);
        window.identificationBox->setChecked(true);
    }

    void chooseFile(const QString &name)
    {
        // The answer must be queued before the box is checked, since checking it is what asks for
        // the file name. The choice itself leaves nothing in dialogs.entries.
        dialogs.saveAnswers = {name};
        window.saveToFileBox->setChecked(true);
    }
    // The date switch also goes with a different number format in the expected texts: a record
    // with the date has a decimal point (-12.5), one without it keeps the comma (-12,5).
    void setFields(bool numbering, bool value, bool date)
    {
        window.numberingBox->setChecked(numbering);
        window.powerBox->setChecked(value);
        window.dateBox->setChecked(date);
    }
    // Reading the text this way flushes the held lines into the memo, so a test that examines what
    // is still held must use memoShown() instead.
    QString memo() const { return window.memo->toPlainText(); }
    // What the memo holds without flushing it.
    QString memoShown() const { return window.memo->document()->toPlainText(); }
    // The state the stop leaves.
    bool stopped() const
    {
        return !continuous.isChecked() && window.isEnabled() &&
               !window.saveToFileBox->isChecked() && !log.file.isOpen() && log.recordCount == 0 &&
               !timer.isActive();
    }

    // Members are built in this order and destroyed in reverse. The link refers to the port and
    // the connection boxes, and the log to the link, window, timer and check box, so each of them
    // must be declared after what it uses.
    ScratchConfig config;
    RecordingDialogs dialogs;
    // The wall time and the steady time are separate fields here and move only when a test moves
    // them. Without an advance, two records are taken at the same instant.
    FixedClock clock;
    CountingBeeper beeper;
    // Declared before the log, so the log and its file are gone by the time the directory is
    // removed.
    QTemporaryDir dir;
    ComPort port;
    QCheckBox connectBox;
    CheckBox continuous;
    Timer timer;
    LogWindow window;
    ConnectionBoxes connection{&connectBox, &continuous};
    InstrumentLink link{port, connection};
    MeasurementLog log{link, window, &timer, &continuous};
};

} // namespace

// Qt Test runs init() and cleanup() around every test function and every data row, so each row
// starts with a collapsed window, an empty memo and a fresh directory.
class TestMeasurementLog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startArmsTimer_data();
    void startArmsTimer();
    void intervalErrorPausesStart_data();
    void intervalErrorPausesStart();
    void runWithFile();
    void collapsedWindowStillWritesFile();
    void timerRecordsReachMemoInBatches();
    void heldRecordStaysWhenCollapsed();
    void beepsAndNumbersWithoutMemoOrFile();
    void conversionErrorShowsNothing();
    void writeFailureStopsAndKeepsLines();
    void fullFileStopsRun();
    void fileCannotBeCreated_data();
    void fileCannotBeCreated();
    void fileLosingItsNameStopsRun_data();
    void fileLosingItsNameStopsRun();
    void fileLookFollowsTheSteadyClock_data();
    void fileLookFollowsTheSteadyClock();
    void logFileIsExclusive();
    void linkFailureDuringIdentification();
    void identificationNeedsFileAndLink();
    void identificationHeadsTheFile();
    void identificationErrorIsShown();

private:
    std::unique_ptr<Rig> m_rig;
};

void TestMeasurementLog::init()
{
    // The separator is set before the rig exists, because the interval, the thresholds and the
    // readings are all given with a comma. The conversion test relies on it too: there "12.5" is
    // no number.
    setDecimalSeparator(QLatin1Char(','));
    m_rig = std::make_unique<Rig>();
}

void TestMeasurementLog::cleanup()
{
    // Cleanup also runs after a failed test, so a run left active by an early return does not
    // reach into the next one.
    m_rig.reset();
}

void TestMeasurementLog::startArmsTimer_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fieldAfter");
    QTest::addColumn<int>("interval");

    // The field is in seconds and the timer in milliseconds: 0,5 becomes 500. An empty field is
    // filled with 5, and 750 is cut to 600, which gives 600000; both corrections are written back
    // to the field.
    QTest::newRow("half a second") << "0,5"
                                   << "0,5" << 500;
    QTest::newRow("empty") << ""
                           << "5" << 5000;
    QTest::newRow("clamped") << "750"
                             << "600" << 600000;
    // Zero is accepted and starts the timer, yet firing it gives no tick.
    QTest::newRow("zero never ticks") << "0"
                                      << "0" << 0;
}

// Starts a run without a file for each interval text, then checks the timer, the corrected field
// and the locked window before stopping again.
void TestMeasurementLog::startArmsTimer()
{
    QFETCH(QString, text);
    QFETCH(QString, fieldAfter);
    QFETCH(int, interval);
    Rig &rig = *m_rig;

    int ticks = 0;
    QObject::connect(&rig.timer, &Timer::ticked, &rig.timer, [&ticks]() { ++ticks; });
    rig.window.intervalField->setText(text);
    rig.continuous.setChecked(true);

    QVERIFY(rig.timer.isActive());
    QCOMPARE(rig.timer.interval(), interval);
    QCOMPARE(rig.window.intervalField->text(), fieldAfter);
    QVERIFY(!rig.window.isEnabled());
    QVERIFY(!rig.log.file.isOpen());
    // A new memo holds a single line break. It is unchanged here because without a file the start
    // writes no header.
    QCOMPARE(rig.memo(), QStringLiteral("\n"));
    QVERIFY(rig.dialogs.entries.isEmpty());
    // Fires the timer by hand instead of waiting for the interval. The tick count then tells an
    // active timer with an interval from an active one set to zero.
    rig.timer.fire();
    QCOMPARE(ticks, interval > 0 ? 1 : 0);

    rig.continuous.setChecked(false);
    QVERIFY(rig.stopped());
}

void TestMeasurementLog::intervalErrorPausesStart_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    QTest::newRow("no number") << "abc"
                               << "'abc' is not a valid floating point value";
    // This text converts to a number and is refused afterwards for its sign, hence a different
    // message from the row above.
    QTest::newRow("negative") << "-5"
                              << "'-5' is not a valid interval";
}

// A bad interval leaves the start half done: the box stays checked and the window locked, but no
// timer runs. Unchecking the box must still bring everything back to the stopped state.
void TestMeasurementLog::intervalErrorPausesStart()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    Rig &rig = *m_rig;

    // A file is chosen so that its absence later proves the interval is read before the log file
    // is created.
    rig.chooseFile(rig.path(QStringLiteral("log.txt")));
    rig.window.intervalField->setText(text);
    try {
        rig.continuous.setChecked(true);
        QFAIL("the start went through");
    } catch (const Exception &error) {
        QCOMPARE(error.message(), message);
    }
    QVERIFY(rig.continuous.isChecked());
    QVERIFY(!rig.window.isEnabled());
    QVERIFY(!rig.timer.isActive());
    QVERIFY(!QFile::exists(rig.path(QStringLiteral("log.txt"))));

    rig.continuous.setChecked(false);
    QVERIFY(rig.stopped());
}

// Follows one run from header to stop, then a second one without a file, to show which records go
// to the file, which to the memo, and what the stop resets.
void TestMeasurementLog::runWithFile()
{
    Rig &rig = *m_rig;
    const QString path = rig.path(QStringLiteral("run.txt"));
    rig.setFields(true, true, true);
    rig.chooseFile(path);
    QCOMPARE(rig.window.fileNameField->text(), path);
    rig.continuous.setChecked(true);

    // The header reaches the memo although the window is collapsed.
    QVERIFY(!rig.window.isExpanded());
    QCOMPARE(fileBytes(path), kHeader);
    QCOMPARE(rig.memo(), QStringLiteral("\n") + kHeaderText + QStringLiteral("\n\n"));
    QCOMPARE(rig.log.fileName, path);
    QVERIFY(rig.timer.isActive());

    // From here the window is expanded, so records reach the memo as well as the file. It stays
    // expanded for the second run.
    rig.window.toggleCollapsed();
    rig.log.addRecord(QStringLiteral("-12,5"), QStringLiteral("дБм"), ReadingSource::Timer);
    // A reading taken with the button gets a number and a memo line but is not written to the
    // file. That is why the file goes from record 1 to record 3 while the memo has all three.
    rig.log.addRecord(QStringLiteral("-13,0"), QStringLiteral("дБм"), ReadingSource::PowerButton);
    rig.log.addRecord(QStringLiteral("-14,5"), QStringLiteral("дБм"), ReadingSource::Timer);
    QCOMPARE(rig.log.recordCount, 3);
    QCOMPARE(fileBytes(path), kHeader + QByteArray("1\t-12.5\t\xE4\xC1\xEC\t5.3.2024\t\r\n"
                                                   "3\t-14.5\t\xE4\xC1\xEC\t5.3.2024\t\r\n"));
    QCOMPARE(rig.memo(), QStringLiteral("\n") + kHeaderText +
                             QStringLiteral("\n\n1\t-12.5\tдБм\t5.3.2024\t\n\n"
                                            "2\t-13.0\tдБм\t5.3.2024\t\n\n"
                                            "3\t-14.5\tдБм\t5.3.2024\t\n\n"));

    rig.continuous.setChecked(false);
    QVERIFY(rig.stopped());
    const QByteArray written = fileBytes(path);
    // The two timer records take 23 bytes each: 17 characters of number, value, unit and date, 4
    // tabs and the two-byte line end.
    QCOMPARE(written.size(), kHeader.size() + 46);

    // Without "Сохранять в файл:" the next run writes no file, and numbering starts again.
    rig.continuous.setChecked(true);
    rig.log.addRecord(QStringLiteral("-1,0"), QStringLiteral("дБм"), ReadingSource::Timer);
    // The number is 1 again although three records were taken before the stop.
    QVERIFY(rig.memo().endsWith(QStringLiteral("\n1\t-1.0\tдБм\t5.3.2024\t\n\n")));
    QCOMPARE(fileBytes(path), written);
    QVERIFY(rig.dialogs.entries.isEmpty());
}

// The memo takes records only while the window is expanded, but the file takes timer records in
// either state.
void TestMeasurementLog::collapsedWindowStillWritesFile()
{
    Rig &rig = *m_rig;
    const QString path = rig.path(QStringLiteral("collapsed.txt"));
    rig.setFields(true, true, true);
    rig.chooseFile(path);
    rig.continuous.setChecked(true);
    const QString memoAfterHeader = rig.memo();

    rig.log.addRecord(QStringLiteral("7,25"), QStringLiteral("мВт"), ReadingSource::Timer);
    QCOMPARE(fileBytes(path), kHeader + QByteArray("1\t7.25\t\xEC\xC2\xF2\t5.3.2024\t\r\n"));
    // Only the header is there. Reading the memo flushes it, so the record was not merely waiting
    // to be shown.
    QCOMPARE(rig.memo(), memoAfterHeader);

    // Expanding later does not bring the record into the memo.
    rig.window.toggleCollapsed();
    QCOMPARE(rig.memo(), memoAfterHeader);
}

// Timer records are written to the file at once but queued for the memo; a button reading or the
// stop brings the queue out. The document is read without a flush throughout, since memo() would
// empty the queue under test.
void TestMeasurementLog::timerRecordsReachMemoInBatches()
{
    Rig &rig = *m_rig;
    const QString path = rig.path(QStringLiteral("batches.txt"));
    rig.setFields(true, true, true);
    rig.chooseFile(path);
    rig.continuous.setChecked(true);
    rig.window.toggleCollapsed();
    const QString shown = rig.memoShown();
    QVERIFY(shown.endsWith(kHeaderText + QStringLiteral("\n\n")));

    rig.log.addRecord(QStringLiteral("-12,5"), QStringLiteral("дБм"), ReadingSource::Timer);
    rig.log.addRecord(QStringLiteral("-12,6"), QStringLiteral("дБм"), ReadingSource::Timer);
    // The file has each record the moment it is taken; the memo holds them for its next flush.
    QCOMPARE(fileBytes(path), kHeader + QByteArray("1\t-12.5\t\xE4\xC1\xEC\t5.3.2024\t\r\n"
                                                   "2\t-12.6\t\xE4\xC1\xEC\t5.3.2024\t\r\n"));
    QCOMPARE(rig.memoShown(), shown);
    QCOMPARE(rig.window.memo->heldLines(), 2);
    QVERIFY(rig.window.memo->isFlushScheduled());

    // The operator's own reading shows at once, after the records taken before it.
    rig.log.addRecord(QStringLiteral("-12,7"), QStringLiteral("дБм"), ReadingSource::PowerButton);
    // The button reading is third, behind the two held lines, so flushing first keeps the memo in
    // the order of the record numbers.
    QCOMPARE(rig.memoShown(), shown + QStringLiteral("1\t-12.5\tдБм\t5.3.2024\t\n\n"
                                                     "2\t-12.6\tдБм\t5.3.2024\t\n\n"
                                                     "3\t-12.7\tдБм\t5.3.2024\t\n\n"));

    // The stop shows what is held.
    rig.log.addRecord(QStringLiteral("-12,8"), QStringLiteral("дБм"), ReadingSource::Timer);
    QCOMPARE(rig.window.memo->heldLines(), 1);
    rig.continuous.setChecked(false);
    QVERIFY(rig.stopped());
    // The check goes through memoShown(), so record 4 can only be there because the stop itself
    // flushed it.
    QVERIFY(rig.memoShown().endsWith(QStringLiteral("\n3\t-12.7\tдБм\t5.3.2024\t\n\n"
                                                    "4\t-12.8\tдБм\t5.3.2024\t\n\n")));
    QCOMPARE(rig.window.memo->heldLines(), 0);
}

// Whether a record goes to the memo is decided when it is taken, not when the memo is flushed.
void TestMeasurementLog::heldRecordStaysWhenCollapsed()
{
    Rig &rig = *m_rig;
    rig.setFields(true, true, false);
    rig.continuous.setChecked(true);
    rig.window.toggleCollapsed();
    rig.log.addRecord(QStringLiteral("-1,0"), QStringLiteral("дБм"), ReadingSource::Timer);
    // Taken while expanded: it stays for the memo although the window collapses before the
    // flush; a record taken collapsed does not reach it.
    rig.window.toggleCollapsed();
    rig.log.addRecord(QStringLiteral("-2,0"), QStringLiteral("дБм"), ReadingSource::Timer);
    rig.window.memo->flush();
    // Record 2 is absent even after the explicit flush, so it was never queued. The date is off,
    // which is why the value keeps its comma.
    QCOMPARE(rig.memoShown(), QStringLiteral("\n1\t-1,0\tдБм\t\n\n"));
}

void TestMeasurementLog::beepsAndNumbersWithoutMemoOrFile()
{
    Rig &rig = *m_rig;
    rig.window.numberingBox->setChecked(true);
    rig.window.minMaxBox->setChecked(true);
    rig.window.upperAlarmBox->setChecked(true);
    rig.window.lowerAlarmBox->setChecked(true);
    // The thresholds are crossed on purpose, with the upper one at 10 and the lower one at 20, so
    // a single value can violate both.
    rig.window.upperThresholdField->setText(QStringLiteral("10"));
    rig.window.lowerThresholdField->setText(QStringLiteral("20"));

    // 15 is above 10 and below 20, which gives two beeps. The next value, 10, is below 20 but only
    // equal to the upper threshold, so it adds one beep and the total is 3.
    rig.log.addRecord(QStringLiteral("15"), QStringLiteral("dBm"), ReadingSource::PowerButton);
    QCOMPARE(rig.beeper.count, 2);
    rig.log.addRecord(QStringLiteral("10"), QStringLiteral("dBm"), ReadingSource::Timer);
    QCOMPARE(rig.beeper.count, 3);
    QCOMPARE(rig.log.recordCount, 2);
    // No run was started and the window is collapsed, so the records leave nothing in the memo
    // although they were counted and beeped.
    QCOMPARE(rig.memo(), QStringLiteral("\n"));

    // Settings are read at every record.
    rig.window.numberingBox->setChecked(false);
    rig.log.addRecord(QStringLiteral("15"), QStringLiteral("dBm"), ReadingSource::Timer);
    // With numbering off a record does not raise the count.
    QCOMPARE(rig.log.recordCount, 2);
}

void TestMeasurementLog::conversionErrorShowsNothing()
{
    Rig &rig = *m_rig;
    const QString path = rig.path(QStringLiteral("convert.txt"));
    rig.setFields(true, true, false);
    rig.window.minMaxBox->setChecked(true);
    // With the comma as separator this threshold cannot be converted, so the record fails on a
    // setting and not on its own value.
    rig.window.upperThresholdField->setText(QStringLiteral("12.5"));
    rig.chooseFile(path);
    rig.continuous.setChecked(true);
    rig.window.toggleCollapsed();
    const QString memoBefore = rig.memo();
    const QByteArray fileBefore = fileBytes(path);

    QVERIFY_THROWS_EXCEPTION(
        ConversionError,
        rig.log.addRecord(QStringLiteral("-12,5"), QStringLiteral("dBm"), ReadingSource::Timer));
    // The count was raised before the conversion failed, so number 1 is used up although no line
    // was written. The run itself goes on, unlike after a failed write.
    QCOMPARE(rig.log.recordCount, 1);
    QCOMPARE(rig.memo(), memoBefore);
    QCOMPARE(fileBytes(path), fileBefore);
    QVERIFY(rig.continuous.isChecked());
}

// A record that cannot be written stops the run and then throws. What was already in the file must
// stay whole, with no part of the failed line behind it.
void TestMeasurementLog::writeFailureStopsAndKeepsLines()
{
    Rig &rig = *m_rig;
    const QString path = rig.path(QStringLiteral("limited.txt"));
    rig.setFields(true, true, true);
    rig.chooseFile(path);
    rig.continuous.setChecked(true);
    rig.window.toggleCollapsed();
    rig.log.addRecord(QStringLiteral("-12,5"), QStringLiteral("дБм"), ReadingSource::Timer);
    const QByteArray kept = fileBytes(path);
    QCOMPARE(kept.size(), kHeader.size() + 23);

    // The limit equals the present size, header plus one 23-byte record, so the next byte does not
    // fit. It has to be set after the first record, or that one would fail too.
    FileSizeLimit limit(rlim_t(kept.size()));
    if (!limit.isSet())
        QSKIP("cannot limit the file size here");
    try {
        rig.log.addRecord(QStringLiteral("-13,5"), QStringLiteral("дБм"), ReadingSource::Timer);
        QFAIL("the write went through");
    } catch (const Exception &error) {
        QCOMPARE(error.message(), kWriteFailed);
    }
    QVERIFY(rig.stopped());
    QCOMPARE(fileBytes(path), kept);
    // The memo had the record before the write was tried.
    QVERIFY(rig.memo().endsWith(QStringLiteral("\n2\t-13.5\tдБм\t5.3.2024\t\n\n")));
}

// The same write failure is treated in two ways: for the header it is only shown in a dialog and
// the run goes on, for a timer record it ends the run with an exception.
void TestMeasurementLog::fullFileStopsRun()
{
    Rig &rig = *m_rig;
    const QString path = rig.path(QStringLiteral("full.txt"));
    // Not a byte fits, as on a full disk.
    FileSizeLimit limit(0);
    if (!limit.isSet())
        QSKIP("cannot limit the file size here");
    // Creating the file still succeeds under a limit of zero, because an empty file needs no
    // bytes. Only the writes fail.
    rig.chooseFile(path);
    rig.continuous.setChecked(true);

    // The header cannot be written; the run goes on with the file open.
    QCOMPARE(rig.dialogs.entries.size(), 1);
    QCOMPARE(rig.dialogs.entries[0].kind, Dialogs::Kind::PlainMessage);
    QCOMPARE(rig.dialogs.entries[0].text, kWriteFailed);
    // The header is missing from the memo as well: unlike a record, it is not shown when the file
    // did not take it.
    QCOMPARE(rig.memo(), QStringLiteral("\n"));
    QVERIFY(rig.log.file.isOpen());
    QVERIFY(rig.timer.isActive());

    // Manual readings never touch the file.
    rig.log.addRecord(QStringLiteral("1,5"), QStringLiteral("dBm"), ReadingSource::PowerButton);
    QVERIFY(rig.continuous.isChecked());
    QVERIFY_THROWS_EXCEPTION(
        Exception,
        rig.log.addRecord(QStringLiteral("1,5"), QStringLiteral("dBm"), ReadingSource::Timer));
    QVERIFY(rig.stopped());
    // An empty array, not "<missing>": the file was created and stays on disk.
    QCOMPARE(fileBytes(path), QByteArray());
}

// Each row names a situation that the test builds on disk and the exact message expected for it.
void TestMeasurementLog::fileCannotBeCreated_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("box"); // $PATH: the name chosen
    QTest::newRow("missing folder") << "missing folder" << kOpenFailed;
    QTest::newRow("held by another run") << "held" << kOpenFailed;
    QTest::newRow("a device") << "device"
                              << kOpenFailed + QStringLiteral(": это устройство, а не файл");
    QTest::newRow("another user's file")
        << "foreign file"
        << kOpenFailed + QStringLiteral(": файл принадлежит другому пользователю");
    QTest::newRow("a link in a world-writable sticky folder")
        << "shared link"
        << kOpenFailed + QStringLiteral(": $PATH — символическая ссылка в папке, куда могут "
                                        "писать другие пользователи");
}

// Whatever keeps the file from being created, the start shows one message and the run continues
// into the memo alone. What already lies under that path must not change.
void TestMeasurementLog::fileCannotBeCreated()
{
    QFETCH(QString, situation);
    QFETCH(QString, box);
    Rig &rig = *m_rig;
    QString path = rig.path(QStringLiteral("log.txt"));
    // Declared at function level so that, in the "held" row, it keeps its hold on the file until
    // the test ends.
    LogFile other;
    const QByteArray theirs("someone else's\r\n");
    if (situation == QLatin1String("missing folder")) {
        path = rig.path(QStringLiteral("missing/log.txt"));
    } else if (situation == QLatin1String("held")) {
        QVERIFY(other.create(path));
        QVERIFY(other.write(theirs));
    } else if (situation == QLatin1String("device")) {
        // The device can be opened and written to, so the refusal has to come from the kind of
        // file it is.
        path = QStringLiteral("/dev/null");
    } else {
        // Only root may give a file away. Root could also write to the file regardless of its
        // owner, so the refusal comes from the ownership check and not from the system's
        // permissions.
        if (::geteuid() != 0)
            QSKIP("needs root to give files to another user");
        const QString target = rig.path(QStringLiteral("target.txt"));
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(theirs) == theirs.size());
        file.close();
        if (situation == QLatin1String("foreign file")) {
            path = target;
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 4242, 4242), 0);
        } else {
            const QString shared = rig.path(QStringLiteral("shared"));
            QVERIFY(QDir().mkdir(shared));
            // Mode 01777 is the sticky bit plus full access for everyone, the mode usual for /tmp.
            // The link's target stays the user's own file, so only the place of the link can be
            // the reason for the refusal.
            QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
            path = shared + QStringLiteral("/log.txt");
            QVERIFY(QFile::link(target, path));
        }
    }
    // Taken before the start and compared at the end. For the link row it reads through to the
    // target; for the missing folder it is "<missing>" both times.
    const QByteArray before = fileBytes(path);
    box.replace(QLatin1String("$PATH"), path);
    rig.chooseFile(path);
    rig.continuous.setChecked(true);

    QCOMPARE(rig.dialogs.entries.size(), 1);
    QCOMPARE(rig.dialogs.entries[0].kind, Dialogs::Kind::PlainMessage);
    QCOMPARE(rig.dialogs.entries[0].text, box);
    QCOMPARE(rig.dialogs.entries[0].caption, applicationTitle());
    QVERIFY(!rig.log.file.isOpen());
    QVERIFY(rig.timer.isActive());
    // The box stays checked although no file is open, so it does not tell whether the run is
    // writing to a file.
    QVERIFY(rig.window.saveToFileBox->isChecked());
    QCOMPARE(rig.memo(), QStringLiteral("\n"));

    // Memo only.
    rig.window.toggleCollapsed();
    rig.log.addRecord(QStringLiteral("2,5"), QStringLiteral("dBm"), ReadingSource::Timer);
    // Neither number nor date is switched on here, so the line holds just the value and the unit,
    // and the comma stays.
    QCOMPARE(rig.memo(), QStringLiteral("\n2,5\tdBm\t\n\n"));
    QCOMPARE(fileBytes(path), before);

    rig.continuous.setChecked(false);
    QVERIFY(rig.stopped());
}

void TestMeasurementLog::fileLosingItsNameStopsRun_data()
{
    QTest::addColumn<bool>("renamed");
    QTest::newRow("deleted") << false;
    QTest::newRow("renamed") << true;
}

// On Unix an open file remains writable after it is deleted or renamed, so writing alone would not
// notice the loss. The log therefore checks the name from time to time and stops when it no longer
// leads to the file.
void TestMeasurementLog::fileLosingItsNameStopsRun()
{
    QFETCH(bool, renamed);
    Rig &rig = *m_rig;
    const QString path = rig.path(QStringLiteral("log.txt"));
    const QString moved = rig.path(QStringLiteral("log.txt.1"));
    rig.setFields(false, true, false);
    rig.chooseFile(path);
    rig.continuous.setChecked(true);
    rig.log.addRecord(QStringLiteral("-12,5"), QStringLiteral("dBm"), ReadingSource::Timer);
    QVERIFY(renamed ? QFile::rename(path, moved) : QFile::remove(path));

    // The name is looked at about once a second: the next record within it still goes out.
    rig.log.addRecord(QStringLiteral("-13,5"), QStringLiteral("dBm"), ReadingSource::Timer);
    QVERIFY(!rig.stopped());
    // The clock has stood still since the start. This step makes a full second pass, so the next
    // record triggers a look at the name.
    rig.clock.advance(1000);
    try {
        rig.log.addRecord(QStringLiteral("-14,5"), QStringLiteral("dBm"), ReadingSource::Timer);
        QFAIL("the record went to a file that has no name");
    } catch (const Exception &error) {
        QCOMPARE(error.message(), kWriteFailed + QStringLiteral(": файл удалён или переименован"));
    }
    QVERIFY(rig.stopped());
    if (renamed)
        QCOMPARE(fileBytes(moved), toCp1251(QStringLiteral("Мощность\tЕдиницы\t\r\n-12,5\tdBm\t\r\n"
                                                           "-13,5\tdBm\t\r\n")));
}

// The look at the file's name is timed by the steady clock: the wall clock may stand, be set back
// or jump ahead between two records.
void TestMeasurementLog::fileLookFollowsTheSteadyClock_data()
{
    QTest::addColumn<qint64>("wallMs");   // how far the wall clock moves after the first record
    QTest::addColumn<qint64>("steadyMs"); // how far the steady clock does
    QTest::addColumn<bool>("stops");
    QTest::newRow("the wall clock stands still") << qint64(0) << qint64(1000) << true;
    QTest::newRow("the wall clock set back an hour") << qint64(-3600000) << qint64(1000) << true;
    // 999 ms falls one short of the interval, so no look is due. A check that used the wall clock
    // would see an hour gone and stop.
    QTest::newRow("the wall clock an hour ahead, within the second")
        << qint64(3600000) << qint64(999) << false;
}

void TestMeasurementLog::fileLookFollowsTheSteadyClock()
{
    QFETCH(qint64, wallMs);
    QFETCH(qint64, steadyMs);
    QFETCH(bool, stops);
    Rig &rig = *m_rig;
    const QString path = rig.path(QStringLiteral("log.txt"));
    rig.setFields(false, true, false);
    rig.chooseFile(path);
    rig.continuous.setChecked(true);
    rig.log.addRecord(QStringLiteral("-12,5"), QStringLiteral("dBm"), ReadingSource::Timer);
    QVERIFY(QFile::remove(path));

    // The two clocks are moved separately, which advance() with its single argument is not used
    // for here.
    rig.clock.now = rig.clock.now.addMSecs(wallMs);
    rig.clock.monotonic += steadyMs;
    bool stopped = false;
    try {
        rig.log.addRecord(QStringLiteral("-13,5"), QStringLiteral("dBm"), ReadingSource::Timer);
    } catch (const Exception &error) {
        QCOMPARE(error.message(), kWriteFailed + QStringLiteral(": файл удалён или переименован"));
        stopped = true;
    }
    // The exception and the stopped state must agree: either both occur or the record went out and
    // the run is still on.
    QCOMPARE(stopped, stops);
    QCOMPARE(rig.stopped(), stops);
}

// Tests LogFile by itself; the rig supplies only the directories. Creating a file empties it, but
// only if no other LogFile holds it, and writing needs an open file.
void TestMeasurementLog::logFileIsExclusive()
{
    Rig &rig = *m_rig;
    const QString path = rig.path(QStringLiteral("exclusive.txt"));
    {
        // The old content shows that create() empties an existing file. The inner block closes
        // this handle before the LogFiles touch the path.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old content");
    }
    LogFile first;
    LogFile second;
    QVERIFY(!second.write("x"));
    QVERIFY(first.create(path));
    QCOMPARE(fileBytes(path), QByteArray());
    // Writing nothing to an open file counts as success, while the same object refuses any write
    // after close().
    QVERIFY(first.write(QByteArray()));
    QVERIFY(first.write("held\r\n"));

    QVERIFY(!second.create(path));
    QVERIFY(!second.isOpen());
    // The refused create() left the holder's content alone, so the hold is checked before the file
    // is emptied.
    QCOMPARE(fileBytes(path), QByteArray("held\r\n"));

    first.close();
    QVERIFY(!first.write("late"));
    QVERIFY(second.create(path));
    QCOMPARE(fileBytes(path), QByteArray());
}

// When the link cannot be opened, the run is stopped in the middle of its own start. The start
// then still tries the header, which gives a second message after the one about the device.
void TestMeasurementLog::linkFailureDuringIdentification()
{
    Rig &rig = *m_rig;
    const QString path = rig.path(QStringLiteral("nolink.txt"));
    rig.window.identificationBox->setChecked(true);
    rig.chooseFile(path);
    rig.connectBox.setChecked(true);
    // The stop must bring this back to 0, which stopped() checks.
    rig.log.recordCount = 4; // manual readings before the start

    bool stoppedBeforeTheBox = false;
    // Runs while a dialog is up, so it records the state at that moment: the run must already be
    // stopped and the link switched off before the operator sees the error box.
    rig.dialogs.inside = [&](const RecordingDialogs::Entry &entry) {
        if (entry.kind == Dialogs::Kind::ErrorBox)
            stoppedBeforeTheBox = rig.stopped() && !rig.connectBox.isChecked();
    };
    rig.continuous.setChecked(true);

    QVERIFY(stoppedBeforeTheBox);
    QCOMPARE(rig.dialogs.entries.size(), 2);
    QCOMPARE(rig.dialogs.entries[0].kind, Dialogs::Kind::ErrorBox);
    QCOMPARE(rig.dialogs.entries[0].text, QStringLiteral("Устройство не подключено"));
    QCOMPARE(rig.dialogs.entries[1].kind, Dialogs::Kind::PlainMessage);
    QCOMPARE(rig.dialogs.entries[1].text, kWriteFailed);
    QVERIFY(rig.stopped());
    // The new file stays on disk, empty.
    QCOMPARE(fileBytes(path), QByteArray());
    QCOMPARE(rig.memo(), QStringLiteral("\n"));
}

// Identification takes place only with both a file and the link. The unreachable device makes a
// wrong attempt visible, since it would leave an entry in the dialogs.
void TestMeasurementLog::identificationNeedsFileAndLink()
{
    Rig &rig = *m_rig;
    rig.window.identificationBox->setChecked(true);

    // Without a file the link is not tried: a missing device would show otherwise.
    rig.connectBox.setChecked(true);
    rig.continuous.setChecked(true);
    QVERIFY(rig.dialogs.entries.isEmpty());
    QVERIFY(rig.timer.isActive());
    rig.continuous.setChecked(false);

    // With the link switched off there is no identification, and no complaint.
    rig.connectBox.setChecked(false);
    const QString path = rig.path(QStringLiteral("offline.txt"));
    rig.setFields(true, true, true);
    rig.chooseFile(path);
    rig.continuous.setChecked(true);
    QVERIFY(rig.dialogs.entries.isEmpty());
    QCOMPARE(fileBytes(path), kHeader);
}

void TestMeasurementLog::identificationHeadsTheFile()
{
    Rig &rig = *m_rig;
    PtyPeer peer;
    if (!peer.ready())
        QSKIP("no pseudo-terminal here");
    rig.identifyThrough(peer);
    rig.setFields(true, true, true);
    const QString path = rig.path(QStringLiteral("identified.txt"));
    rig.chooseFile(path);

    // "Ваттметр М3-99 №7", then the end of the text and bytes that must not show.
    const QByteArray identification("\xC2\xE0\xF2\xF2\xEC\xE5\xF2\xF0 \xCC\x33-99 \xB9\x37");
    // The peer waits for the 9 bytes of the request before it answers. The length 5 is given
    // explicitly because the text starts with a zero byte, where a plain C string would end.
    peer.answerInBackground(9, identification + QByteArray("\0junk", 5), false);
    // The start waits for the answer inside setChecked(), so the peer has to work in the
    // background. It is joined before peer.received is read.
    rig.continuous.setChecked(true);
    peer.join();

    QCOMPARE(peer.received, QByteArray("BL\0\x80\x62\xFF\0RZ", 9));
    // The text is cut at the zero byte, then one blank line separates it from the header. The memo
    // shows the same order.
    QCOMPARE(fileBytes(path), identification + QByteArray("\r\n\r\n") + kHeader);
    QCOMPARE(rig.memo(),
             QStringLiteral("\nВаттметр М3-99 №7\n\n") + kHeaderText + QStringLiteral("\n\n"));
    // The first reading of the run closes the port, not the start.
    QVERIFY(rig.port.isOpen());
    QVERIFY(rig.dialogs.entries.isEmpty());
    QVERIFY(rig.timer.isActive());
}

// A line that breaks after the request is milder than a device that cannot be opened: one plain
// message appears and the run keeps its file and timer.
void TestMeasurementLog::identificationErrorIsShown()
{
    Rig &rig = *m_rig;
    PtyPeer peer;
    if (!peer.ready())
        QSKIP("no pseudo-terminal here");
    rig.identifyThrough(peer);
    const QString path = rig.path(QStringLiteral("hungup.txt"));
    rig.chooseFile(path);

    // Here the peer takes the request, sends no bytes and hangs up.
    peer.answerInBackground(9, QByteArray(), true);
    rig.continuous.setChecked(true);
    peer.join();

    // The serial error's own text, in the plain message dialog; no header; the run goes on.
    QCOMPARE(rig.dialogs.entries.size(), 1);
    QCOMPARE(rig.dialogs.entries[0].kind, Dialogs::Kind::PlainMessage);
    QVERIFY(!rig.dialogs.entries[0].text.isEmpty());
    // The exact wording is left open; it only has to differ from the write failure, which shows
    // that the error came from the link and not from the file.
    QVERIFY(rig.dialogs.entries[0].text != kWriteFailed);
    QCOMPARE(fileBytes(path), QByteArray());
    QCOMPARE(rig.memo(), QStringLiteral("\n"));
    QVERIFY(rig.continuous.isChecked());
    QVERIFY(rig.timer.isActive());
    QVERIFY(rig.log.file.isOpen());
}

PMETER_TEST_MAIN(TestMeasurementLog)
#include "test_measurementlog.moc"
