// Unattended runs in the window: "Связь" with "Продолжать при сбоях" kept in the settings file,
// continuous measurement that keeps going through faults and a lost converter, the status line
// under the trend graph, and the link statistics. Against the virtual instrument; the test drives
// the measurement timer and the look for a lost converter.
#include "discovery/devicemonitor.h"
#include "fullfifo.h"
#include "platform/cp1251.h"
#include "platform/lockfile.h"
#include "platform/settings.h"
#include "platform/timer.h"
#include "programtest.h"
#include "testmain.h"
#include "ui/language.h"
#include "ui/linkstatisticsdialog.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// Runs the real main window against a simulated instrument and checks what a continuous run does
// when readings fail, the converter goes away or the log cannot be written. Tests get a new
// program and an empty temporary folder from init(), and most begin with startRun(). They then
// change the simulated fault, reading, device list or port link, fire one of the window's two
// timers by hand and wait for the exchange it starts. The outcome is read from the link
// statistics, the status line, the message boxes gathered by the fixture and the bytes of the log.
// The order counts: a change must be in place before the timer fires, and the finished log is
// compared after the continuous box is unticked.
Q_DECLARE_METATYPE(sim::FaultSetting)

namespace {

// In Windows-1251, one byte a letter, as the instrument sends the unit and as the log keeps it.
// The interface's own texts are UTF-8 literals, so the two must not be mixed in a byte comparison.
const QByteArray kDbm("\xE4\xC1\xEC"); // дБм
const QString kKeepGoing = QStringLiteral("Продолжать при сбоях");

// A file that cannot be opened gives a marker instead of an empty array, so a failed comparison
// tells it apart from an empty file.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// One log line with numbering on: record(2, "-13,0") is 2, tab, -13,0, tab, the unit, tab, CR LF.
// The tab before the line end is part of the format, as the log is compared byte for byte.
QByteArray record(int number, const QByteArray &value)
{
    return QByteArray::number(number) + '\t' + value + '\t' + kDbm + "\t\r\n";
}

} // namespace

// Qt Test runs the private slots as tests, calling init() and cleanup() around each one and once
// more for each data row, so no state passes from one row to the next.
class TestUnattended : public ProgramTest
{
    Q_OBJECT

private slots:
    void init()
    {
        m_program = std::make_unique<ProgramFixture>();
        // The value that the first good tick of a run records, unless a test sets another.
        m_program->sim.setFixedReading("-12,5", kDbm);
        m_folder = std::make_unique<QTemporaryDir>();
        m_logPath = m_folder->filePath(QStringLiteral("run.txt"));
    }
    void cleanup()
    {
        // The program goes before the folder, because its window may still have the log in that
        // folder open.
        m_program.reset();
        m_folder.reset();
    }

    void linkMenuInBothLanguages();
    void keepGoingIsKeptInTheSettingsFile();
    void settingsFileThatIsNoFileIsLeftAlone();
    void failedReadingIsCountedNotRecorded_data();
    void failedReadingIsCountedNotRecorded();
    void withoutKeepGoingAFaultStopsTheRunAsBefore();
    void converterBackThroughTheDeviceMonitor();
    void devicePathThatVanishesAndComesBack();
    void portHeldMeanwhileIsCountedOnceAndWaitedFor();
    void anotherMeterIsNotRecorded_data();
    void anotherMeterIsNotRecorded();
    void silentMeterBehindAReturnedConverterLeavesTheWindowFree();
    void unwritableFileStillStopsTheRun();
    void statusLineBelowTheGraph();
    void statusLineSaysTheLinkState();
    void busyPortNamesItsHolder();
    void statisticsDialog();

private:
    // Numbered values into m_logPath, keep going on, "Непрерывно" ticked.
    void startRun(bool keepGoing = true);
    QString statusText() const { return m_program->controls().linkStateLabel->text(); }
    QString countsText() const { return m_program->controls().linkCountsLabel->text(); }
    // A tick or a look, and the reading it starts dealt with.
    void tick() { finish(controls().measurementTimer); }
    void look() { finish(controls().converterLookTimer); }
    // Firing by hand replaces the wait for the interval, and finishExchange() waits for the
    // reading, so a caller can compare results on the next line. A failed QVERIFY here leaves only
    // this helper: the failure is recorded, but the calling test runs on.
    void finish(Timer *timer)
    {
        timer->fire();
        QVERIFY(m_program->finishExchange());
    }
    // Stands in for the system's hot-plug notice. The fake device list has to be changed first, so
    // that the window finds the new list when the signal arrives.
    void devicesChanged()
    {
        emit mainWindow().deviceMonitor()->devicesChanged();
        QVERIFY(m_program->finishExchange());
    }

    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_logPath;
};

void TestUnattended::startRun(bool keepGoing)
{
    // Set explicitly for both values, so a run does not depend on what the settings file holds.
    controls().keepGoingAction->setChecked(keepGoing);
    logWindow().numberingBox->setChecked(true);
    // The answer has to be queued before the box is ticked, since ticking it asks for the file
    // name.
    m_program->dialogs.saveAnswers.append(m_logPath);
    logWindow().saveToFileBox->setChecked(true);
    m_program->connect();
    // Starts the timer but takes no reading: the first tick() or look() after startRun() gives
    // record 1.
    controls().continuousBox->setChecked(true);
    QVERIFY(controls().measurementTimer->isActive());
}

void TestUnattended::linkMenuInBothLanguages()
{
    MainWindow &main = mainWindow();
    const MainWindowControls &ui = controls();
    QCOMPARE(main.menuBar()->actions().constLast(), ui.linkMenu->menuAction());
    // The link's items, then the graph's menu.
    const QList<QAction *> items = ui.linkMenu->actions();
    QCOMPARE(items.mid(0, 3),
             (QList<QAction *>{ui.keepGoingAction, ui.linkStatisticsAction, ui.publishingAction}));
    QCOMPARE(items.size(), 5);
    QVERIFY(items[3]->isSeparator());
    QCOMPARE(items[4]->objectName(), QStringLiteral("graphMenuAction"));
    QVERIFY(ui.keepGoingAction->isCheckable());
    QVERIFY(!ui.keepGoingAction->isChecked());

    // The bar gives its menus their places when it is laid out, so the window must be on screen
    // before the geometry is measured.
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    const QStringList expected[] = {
        {QStringLiteral("Связь"), kKeepGoing, QStringLiteral("Статистика связи…")},
        {QStringLiteral("Link"), QStringLiteral("Keep going after faults"),
         QStringLiteral("Link statistics…")},
    };
    // The language is switched at the end of each pass: Russian is checked first, then English,
    // and the second switch brings Russian back.
    for (const QStringList &texts : expected) {
        QCOMPARE(ui.linkMenu->title(), texts.at(0));
        QCOMPARE(ui.keepGoingAction->text(), texts.at(1));
        QCOMPARE(ui.linkStatisticsAction->text(), texts.at(2));
        // Every menu in the bar, none behind its overflow button.
        QMenuBar *bar = main.menuBar();
        for (QAction *menu : bar->actions())
            QVERIFY2(bar->actionGeometry(menu).right() < bar->width(), qPrintable(menu->text()));
        ui.languageAction->trigger();
    }
}

void TestUnattended::keepGoingIsKeptInTheSettingsFile()
{
    // With no such key in the file the choice is off.
    QVERIFY(!keepGoingAfterFaults());
    // trigger() acts as a click does and emits triggered() as well as toggled(), where
    // setChecked() in startRun() emits toggled() alone.
    controls().keepGoingAction->trigger();
    QVERIFY(controls().keepGoingAction->isChecked());
    const QString path = m_program->config.filePath();
    // Header and key are matched as one piece, so the key must come directly under its own group.
    QVERIFY2(fileBytes(path).contains("[link]\nkeep_going=true\n"), fileBytes(path).constData());
    // Beside what other tools wrote there.
    QCOMPARE(devicePathFor(QStringLiteral("COM4")), m_program->sim.slavePath());

    // The next start finds it ticked; unticking it is kept too.
    {
        // A second set of windows reads the file afresh, as a new start would. The block destroys
        // it before the choice is changed again.
        ProgramWindows next;
        QVERIFY(MainWindowControls(next.main()).keepGoingAction->isChecked());
    }
    controls().keepGoingAction->trigger();
    QVERIFY(fileBytes(path).contains("[link]\nkeep_going=false\n"));
    ProgramWindows next;
    QVERIFY(!MainWindowControls(next.main()).keepGoingAction->isChecked());
}

void TestUnattended::settingsFileThatIsNoFileIsLeftAlone()
{
    const QString path = m_program->config.filePath();
    QVERIFY(QFile::remove(path));
    // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does
    // here, so code that simply opened the path would hang in the trigger below.
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    // The virtual instrument takes its port map out of the file when it stops.
    const auto removeFifo = qScopeGuard([&path] { QFile::remove(path); });

    // No blocking on the FIFO: the choice holds for the session only.
    controls().keepGoingAction->trigger();
    QVERIFY(controls().keepGoingAction->isChecked());
    // The menu item stays ticked while a fresh read of the settings gives the default, which shows
    // that nothing was stored.
    QVERIFY(!keepGoingAfterFaults());
    struct stat info
    {
    };
    // Still a FIFO: saving through a temporary file and a rename would have put a regular file in
    // its place.
    QVERIFY(::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode));
}

void TestUnattended::failedReadingIsCountedNotRecorded_data()
{
    QTest::addColumn<QString>("fault");
    // The enum travels as an int and is cast back in the test, so it needs no metatype declaration
    // of its own.
    QTest::addColumn<int>("kind"); // LinkStatistics::Failure

    using Failure = LinkStatistics::Failure;
    QTest::newRow("no reply") << "silent" << int(Failure::TimedOut);
    // The text is what sim::parseFault() takes, a name with an optional parameter after the colon.
    // A reply that breaks off counts as malformed and not as timed out, because something did
    // arrive.
    QTest::newRow("a short reply") << "short:7" << int(Failure::Malformed);
    QTest::newRow("garbage") << "garbage" << int(Failure::Malformed);
    QTest::newRow("a unit outside the table") << "bad-unit:1" << int(Failure::Malformed);
    QTest::newRow("a value that is no number") << "bad-value" << int(Failure::Malformed);
}

void TestUnattended::failedReadingIsCountedNotRecorded()
{
    QFETCH(QString, fault);
    QFETCH(int, kind);
    startRun();
    // A good reading first, so that the failure falls between two records and a gap in the
    // numbering would show.
    tick();
    const std::optional<sim::FaultSetting> setting = sim::parseFault(fault);
    QVERIFY(setting);
    m_program->sim.setFault(setting->fault, setting->parameter);
    tick();
    m_program->sim.setFault(sim::Fault::None);
    QVERIFY(controls().measurementTimer->isActive());
    // Answered, then failed: one good tick and one bad one. The fault did not stop the timer.
    QCOMPARE(countsText(), QStringLiteral("1 / 1"));
    // A different value tells the second record from the first.
    m_program->sim.setFixedReading("-13,0", kDbm);
    tick();

    // No box, the run goes on; the numbering counts the records only.
    QCOMPARE(m_program->dialogs.texts(), QStringList());
    QVERIFY(controls().continuousBox->isChecked());
    QVERIFY(controls().measurementTimer->isActive());
    const LinkStatistics &statistics = mainWindow().linkStatistics();
    // Three ticks make two answers and one failure. The one failure must also be under the
    // expected kind, so it was not put under another.
    QCOMPARE(statistics.answered(), 2);
    QCOMPARE(statistics.failures(), 1);
    QCOMPARE(statistics.count(LinkStatistics::Failure(kind)), 1);
    QVERIFY(statistics.lastFailure());
    // Failures are stamped from the fixture's clock, which stands still unless a test moves it, so
    // the times can be compared exactly.
    QCOMPARE(statistics.lastFailure()->time, m_program->clock.now);
    // Said in the interface's words: in Russian a malformed reply is shown as it came, and no
    // English is left outside it.
    const QString said = lastFailureText(*statistics.lastFailure(), Language::Russian);
    // Group 1 is the wording up to an opening quote, group 2 the quoted reply if there is one. In
    // "искажённый ответ «--,--дБм»" group 1 ends with the space before the quote, hence the
    // trimming below.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^5\\.03\\.2024 [0-9:]{8}, ([^«]+)(«.+»)?$")).match(said);
    QVERIFY2(match.hasMatch(), qPrintable(said));
    QCOMPARE(match.captured(1).trimmed(),
             failureKindText(LinkStatistics::Failure(kind), Language::Russian));
    // The quoted reply must be there for a malformed one and absent for a time-out, which has
    // nothing to show.
    QCOMPARE(match.hasCaptured(2),
             LinkStatistics::Failure(kind) == LinkStatistics::Failure::Malformed);
    QCOMPARE(countsText(), QStringLiteral("2 / 1"));
    QCOMPARE(controls().readingDisplay->text(), QStringLiteral("-13,0дБм"));

    // Ending the run empties the counts in the status line; the log is compared after that.
    controls().continuousBox->setChecked(false);
    QCOMPARE(countsText(), QString());
    // The end of the file is compared because a header comes before the records. The numbers are 1
    // and 2 although there were three ticks.
    QVERIFY(fileBytes(m_logPath).endsWith(record(1, "-12,5") + record(2, "-13,0")));
}

void TestUnattended::withoutKeepGoingAFaultStopsTheRunAsBefore()
{
    startRun(false);
    m_program->sim.setFault(sim::Fault::Silent);
    tick();
    // The same silence that a run with keep going merely counts brings up the box here and unticks
    // the continuous box.
    QCOMPARE(m_program->dialogs.texts(), QStringList{QStringLiteral("Проверьте питание")});
    QVERIFY(!controls().continuousBox->isChecked());
    // Counted all the same.
    QCOMPARE(mainWindow().linkStatistics().count(LinkStatistics::Failure::TimedOut), 1);
}

void TestUnattended::converterBackThroughTheDeviceMonitor()
{
    // The converter is listed before the run starts, so that its removal and return are changes to
    // that list.
    m_program->devices.setDevices({FakeDeviceSource::ftdi("USB Serial Port (COM4)")});
    startRun();
    tick();

    // The converter drops off the bus in mid-reply.
    m_program->sim.setFault(sim::Fault::HangUp, 3);
    tick();
    m_program->devices.setDevices({});
    devicesChanged();
    QCOMPARE(m_program->dialogs.texts(), QStringList());
    QVERIFY(controls().continuousBox->isChecked());
    // The two timers take turns: while the window looks for the converter no measurement is due,
    // and its return swaps them back.
    QVERIFY(!controls().measurementTimer->isActive());
    QVERIFY(controls().converterLookTimer->isActive());
    // Only the beginning is compared, because the pseudo-terminal's number differs from run to
    // run.
    QVERIFY2(statusText().startsWith(QStringLiteral("ожидание преобразователя COM4 (/dev/pts/")),
             qPrintable(statusText()));
    const LinkStatistics &statistics = mainWindow().linkStatistics();
    // The broken reading and the removal notice after it are one loss and count once.
    QCOMPARE(statistics.count(LinkStatistics::Failure::PortFailed), 1);
    // The last failure gives the port's reason as the status line words it.
    QVERIFY(statistics.lastFailure() && statistics.lastFailure()->portError);
    QCOMPARE(lastFailureText(*statistics.lastFailure(), Language::Russian),
             QStringLiteral("%1, %2").arg(
                 m_program->clock.now.toString(QStringLiteral("d.MM.yyyy HH:mm:ss")),
                 portFailureText(*statistics.lastFailure()->portError, Language::Russian)));
    // Its lock went with it.
    QVERIFY(QDir(m_program->instrument.lockFolder()).entryList(QDir::Files).isEmpty());

    // Looks while it is away change nothing.
    look();
    QCOMPARE(statistics.failures(), 1);
    QCOMPARE(statistics.reconnects(), 0);

    // It comes back on a new device: the add event is enough, and the run goes on at once.
    QVERIFY(m_program->sim.restart());
    // Forget the frames from before the loss, so that the comparison below sees just what was sent
    // after the return.
    m_program->sim.clearFrames();
    m_program->sim.setFixedReading("-14,0", kDbm);
    m_program->devices.setDevices({FakeDeviceSource::ftdi("USB Serial Port (COM4)")});
    devicesChanged();

    QCOMPARE(statistics.reconnects(), 1);
    // The second answer comes without a tick: the device notice reconnects and takes a reading in
    // one go.
    QCOMPARE(statistics.answered(), 2);
    // Exactly one request went out, so the return led to neither a doubled reading nor an extra
    // query.
    QCOMPARE(m_program->sim.frames(), QList<QByteArray>{QByteArray(1, '\0')});
    QVERIFY(!controls().converterLookTimer->isActive());
    QVERIFY(controls().measurementTimer->isActive());
    // slavePath() is asked again after the restart, so the status line must name the device in use
    // now and not the one that was lost.
    QCOMPARE(statusText(), QStringLiteral("связь с COM4 (%1)").arg(m_program->sim.slavePath()));
    QVERIFY(!QDir(m_program->instrument.lockFolder()).entryList(QDir::Files).isEmpty());
    QCOMPARE(m_program->dialogs.texts(), QStringList());

    controls().continuousBox->setChecked(false);
    QVERIFY(fileBytes(m_logPath).endsWith(record(1, "-12,5") + record(2, "-14,0")));
}

void TestUnattended::devicePathThatVanishesAndComesBack()
{
    // COM4 reaches the instrument through a link outside /dev, which goes and comes back.
    const QString link = m_folder->filePath(QStringLiteral("ttyPM"));
    QVERIFY(QFile::link(m_program->sim.slavePath(), link));
    // Must be set before startRun(), which connects and so looks up the path for COM4.
    m_program->config.set(QStringLiteral("ports/COM4"), link);
    startRun();
    tick();

    // Only the link goes; the instrument behind it is untouched and would still answer. The next
    // tick must therefore fail because of the path alone.
    QVERIFY(QFile::remove(link));
    tick();
    QVERIFY(controls().converterLookTimer->isActive());
    QCOMPARE(mainWindow().linkStatistics().count(LinkStatistics::Failure::PortFailed), 1);
    QCOMPARE(statusText(), QStringLiteral("ожидание преобразователя COM4 (%1)").arg(link));
    // A look that finds nothing leaves the look timer running for the next one.
    look();
    QVERIFY(controls().converterLookTimer->isActive());

    QVERIFY(QFile::link(m_program->sim.slavePath(), link));
    m_program->sim.setFixedReading("-15,5", kDbm);
    // This look finds the path, reconnects and takes the reading itself: the answers go from 1 to
    // 2 with no tick between.
    look();
    QVERIFY(!controls().converterLookTimer->isActive());
    QCOMPARE(mainWindow().linkStatistics().reconnects(), 1);
    QCOMPARE(mainWindow().linkStatistics().failures(), 1);
    QCOMPARE(mainWindow().linkStatistics().answered(), 2);
    QCOMPARE(m_program->dialogs.texts(), QStringList());

    controls().continuousBox->setChecked(false);
    QVERIFY(fileBytes(m_logPath).endsWith(record(1, "-12,5") + record(2, "-15,5")));
}

void TestUnattended::anotherMeterIsNotRecorded_data()
{
    QTest::addColumn<bool>("byIdentification"); // else by the converter's serial number
    QTest::addColumn<bool>("english");
    // The %1 is left open because a data function runs before init(), when the temporary folder
    // with the link does not exist yet. The test fills in the port and its path.
    QTest::addColumn<QString>("told");
    const QString place = QStringLiteral("COM4 (%1)");
    QTest::newRow("another identification")
        << true << false
        << QStringLiteral("другой прибор на %1: идентификация не та, что в начале записи; записей "
                          "нет до возвращения прежнего прибора");
    QTest::newRow("another converter")
        << false << false
        << QStringLiteral("другой преобразователь на %1: серийный номер «FT2», а не «FT1»; записей "
                          "нет до возвращения прежнего прибора");
    QTest::newRow("another identification, in English")
        << true << true
        << QStringLiteral("another meter on %1: not the identification the run began with; no "
                          "record until the run's meter is back");
    QTest::newRow("another converter, in English")
        << false << true
        << QStringLiteral("another converter on %1: serial number 'FT2', not 'FT1'; no record "
                          "until the run's meter is back");
}

// The converter is pulled after the first record and its device name comes back on another
// meter, then on the run's own again.
void TestUnattended::anotherMeterIsNotRecorded()
{
    QFETCH(bool, byIdentification);
    QFETCH(bool, english);
    QFETCH(QString, told);
    const QString link = m_folder->filePath(QStringLiteral("ttyPM"));
    QVERIFY(QFile::link(m_program->sim.slavePath(), link));
    m_program->config.set(QStringLiteral("ports/COM4"), link);
    // Replaces the whole device list with one converter under the same port name. It carries the
    // pseudo-terminal's own path, while COM4 is set to the link that leads there, so a call with
    // another serial number changes nothing but that number.
    const auto converter = [this](const QByteArray &serial) {
        PortDevice device = FakeDeviceSource::ftdi("USB Serial Port (COM4)");
        device.devicePath = m_program->sim.slavePath();
        device.serialNumber = serial;
        m_program->devices.setDevices({device});
    };
    converter("FT1");
    m_program->sim.setIdentification("M3 No 1");
    if (english)
        controls().languageAction->trigger();
    // Has to be set before the run starts, as the identification is read for the log's header and
    // later compared with the one found after a return.
    logWindow().identificationBox->setChecked(byIdentification);
    startRun();
    tick();

    QVERIFY(QFile::remove(link));
    tick();
    QVERIFY(controls().converterLookTimer->isActive());
    QVERIFY(QFile::link(m_program->sim.slavePath(), link));
    // A value of its own for the wrong meter: were it read, -40,0 would stand in the log and the
    // answered count would rise.
    m_program->sim.setFixedReading("-40,0", kDbm);
    // Just one mark differs in each row: the serial number stays FT1 when the identification
    // changes, and the identification stays the same when the converter changes.
    if (byIdentification)
        m_program->sim.setIdentification("M3 No 2");
    else
        converter("FT2");
    const LinkStatistics &statistics = mainWindow().linkStatistics();
    for (int i = 0; i < 3; ++i) {
        look();
        // No reading of it, said while it stays, one port failure however often it is looked at.
        QVERIFY(controls().converterLookTimer->isActive());
        QCOMPARE(statusText(), told.arg(QStringLiteral("COM4 (%1)").arg(link)));
        // One failure for the vanished link and one for the wrong meter. The second and third
        // looks find the same situation and add nothing.
        QCOMPARE(statistics.count(LinkStatistics::Failure::PortFailed), 2);
        QCOMPARE(statistics.answered(), 1);
        QCOMPARE(statistics.reconnects(), 0);
    }
    // The wrong meter's port is not kept open between looks.
    QVERIFY(!mainWindow().port().isOpen());

    // The run's own meter back: the run goes on.
    m_program->sim.setFixedReading("-13,0", kDbm);
    // Both marks are put back whatever the row, which changes nothing for the one that was never
    // altered.
    m_program->sim.setIdentification("M3 No 1");
    converter("FT1");
    look();
    QVERIFY(!controls().converterLookTimer->isActive());
    QCOMPARE(statistics.reconnects(), 1);
    QCOMPARE(statistics.answered(), 2);
    // The return adds a reconnect but no failure.
    QCOMPARE(statistics.count(LinkStatistics::Failure::PortFailed), 2);
    QVERIFY(!statusText().contains(english ? QStringLiteral("another") : QStringLiteral("другой")));
    QCOMPARE(m_program->dialogs.texts(), QStringList());
    controls().continuousBox->setChecked(false);
    const QByteArray records = record(1, "-12,5") + record(2, "-13,0");
    QVERIFY(fileBytes(m_logPath).endsWith(records));
    // The header begins with the identification exactly in the rows that ticked its box.
    QCOMPARE(fileBytes(m_logPath).startsWith("M3 No 1\r\n\r\n"), byIdentification);
}

// The identification is read again for the look on the worker: a meter that does not answer
// takes the read's whole time-out, and the window answers meanwhile.
void TestUnattended::silentMeterBehindAReturnedConverterLeavesTheWindowFree()
{
    const QString link = m_folder->filePath(QStringLiteral("ttyPM"));
    QVERIFY(QFile::link(m_program->sim.slavePath(), link));
    m_program->config.set(QStringLiteral("ports/COM4"), link);
    m_program->sim.setIdentification("M3 No 1");
    logWindow().identificationBox->setChecked(true);
    startRun();
    tick();
    QVERIFY(QFile::remove(link));
    tick();
    QVERIFY(QFile::link(m_program->sim.slavePath(), link));
    ComTimeouts timeouts = ProgramFixture::shortTimeouts();
    timeouts.readTotalConstant = 3000;
    // Lengthened only now, so that connecting and the first reading still ran with the fixture's
    // short time-outs.
    mainWindow().port().setTimeouts(timeouts);
    m_program->sim.setFault(sim::Fault::Silent);

    QElapsedTimer clock;
    clock.start();
    // Fired directly instead of through look(), which would wait for the exchange to end and hide
    // how long the firing itself took.
    controls().converterLookTimer->fire();
    const qint64 lookTook = clock.elapsed();
    QVERIFY(mainWindow().awaitsReply());
    qint64 zeroTimerAt = -1;
    bool awaitedThen = false;
    // A zero timer runs on the first turn of the event loop, here inside finishExchange(). If the
    // read held up the window's thread, it could not run before the 3000 ms time-out was over.
    QTimer::singleShot(0, this, [&] {
        zeroTimerAt = clock.elapsed();
        awaitedThen = mainWindow().awaitsReply();
    });
    QVERIFY(m_program->finishExchange());
    // The 200 ms limit lies far below the 3000 ms read, so a slow machine passes while a blocking
    // read does not.
    QVERIFY2(lookTook < 200, qPrintable(QString::number(lookTook)));
    QVERIFY2(zeroTimerAt >= 0 && zeroTimerAt < 200, qPrintable(QString::number(zeroTimerAt)));
    // The exchange was still under way when the zero timer ran, so its early time does not come
    // from a read that ended early.
    QVERIFY(awaitedThen);

    // No identification is not the run's: no record, said, one port failure.
    QVERIFY(controls().converterLookTimer->isActive());
    QCOMPARE(statusText(), QStringLiteral("другой прибор на COM4 (%1): идентификация не та, что в "
                                          "начале записи; записей нет до возвращения прежнего "
                                          "прибора")
                               .arg(link));
    const LinkStatistics &statistics = mainWindow().linkStatistics();
    // The vanished link is the first failure, the missing identification the second. The silence
    // is counted as a port failure here, not as a time-out of a reading.
    QCOMPARE(statistics.count(LinkStatistics::Failure::PortFailed), 2);
    QCOMPARE(statistics.answered(), 1);
    QVERIFY(!mainWindow().port().isOpen());

    // It answers again: the run goes on.
    m_program->sim.setFault(sim::Fault::None);
    m_program->sim.setFixedReading("-13,0", kDbm);
    // The same look that accepts the meter also takes the missing reading.
    look();
    QVERIFY(!controls().converterLookTimer->isActive());
    QCOMPARE(statistics.answered(), 2);
    QCOMPARE(m_program->dialogs.texts(), QStringList());
    controls().continuousBox->setChecked(false);
    QVERIFY(fileBytes(m_logPath).endsWith(record(1, "-12,5") + record(2, "-13,0")));
}

void TestUnattended::portHeldMeanwhileIsCountedOnceAndWaitedFor()
{
    const QString link = m_folder->filePath(QStringLiteral("ttyPM"));
    QVERIFY(QFile::link(m_program->sim.slavePath(), link));
    m_program->config.set(QStringLiteral("ports/COM4"), link);
    startRun();
    QVERIFY(QFile::remove(link));
    // The link goes before the first tick, so this run has no answer yet and the loss is its first
    // failure.
    tick();
    look();

    // Another program takes the port as it comes back.
    auto other = std::make_unique<ComPort>();
    other->setDeviceResolver([this](const QString &) { return m_program->sim.slavePath(); });
    other->open();
    QVERIFY(QFile::link(m_program->sim.slavePath(), link));
    for (int i = 0; i < 3; ++i)
        look();
    const LinkStatistics &statistics = mainWindow().linkStatistics();
    // One failure for the loss and one for the port being held. Three looks at the held port count
    // once.
    QCOMPARE(statistics.count(LinkStatistics::Failure::PortFailed), 2);
    QVERIFY(controls().converterLookTimer->isActive());
    QCOMPARE(
        statusText(),
        QStringLiteral("ожидание преобразователя: COM4 (%1) занят другой программой").arg(link));

    // Destroying the object gives the port up, and the next look can take it.
    other.reset();
    look();
    QCOMPARE(statistics.reconnects(), 1);
    // The one answer is the reading taken by the look that got the port back.
    QCOMPARE(statistics.answered(), 1);
    QCOMPARE(statistics.failures(), 2);
    QCOMPARE(m_program->dialogs.texts(), QStringList());
}

void TestUnattended::unwritableFileStillStopsTheRun()
{
    // Opened, and every write refused at once, as on a full disk.
    m_logPath = m_folder->filePath(QStringLiteral("full"));
    FullFifo fifo(m_logPath);
    QVERIFY(fifo.isFull());
    startRun();
    // Writing the header already failed once inside startRun(). Its box is dropped so that the
    // comparison below sees the record's alone.
    m_program->dialogs.entries.clear(); // the header's
    // Keep going is on here, yet the run ends: it covers faults of the link, not a log that cannot
    // be written.
    tick();
    QCOMPARE(m_program->dialogs.texts(),
             QStringList{QStringLiteral("Не удалось записать в файл.")});
    QVERIFY(!controls().continuousBox->isChecked());
    QVERIFY(!controls().measurementTimer->isActive());
}

void TestUnattended::statusLineBelowTheGraph()
{
    MainWindow &main = mainWindow();
    const MainWindowControls &ui = controls();
    // The client area keeps its size and place; the window grows by the status line only.
    QCOMPARE(main.centralWidget()->size(), QSize(273, 457));
    QCOMPARE(main.pos(), QPoint(174, 271));
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    const QRect client = main.centralWidget()->geometry();
    const QRect line = main.statusBar()->geometry();
    // QRect::bottom() is the last row inside the rectangle, one less than top plus height, so the
    // next free row is bottom() + 1.
    QCOMPARE(line.top(), client.bottom() + 1);
    QCOMPARE(line.width(), 273);
    QCOMPARE(main.height(), client.bottom() + 1 + line.height());
    QCOMPARE(ui.trendGraph->geometry(), QRect(8, 232, 257, 217));

    // The longest state, in either language, is shown whole.
    m_program->config.set(
        QStringLiteral("ports/COM33"),
        QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00"));
    ui.portList->setEditText(QStringLiteral("COM33"));
    for (int i = 0; i < 2; ++i) {
        m_program->connect();
        QLabel *label = ui.linkStateLabel;
        // The room the text needs when wrapped to the label's width. It can come out larger than
        // the rectangle given, and that is how a clipped text is found.
        const QRect needed = label->fontMetrics().boundingRect(label->contentsRect(),
                                                               Qt::TextWordWrap, label->text());
        // ...and the bar holds the label whole: none of its lines cut off at the window's edge.
        QVERIFY2(QRect(QPoint(), line.size()).contains(label->geometry()),
                 qPrintable(QStringLiteral("label %1 x %2 at %3 in a bar %4 high")
                                .arg(label->width())
                                .arg(label->height())
                                .arg(label->y())
                                .arg(line.height())));
        QVERIFY2(label->contentsRect().contains(needed),
                 qPrintable(QStringLiteral("%1: %2 x %3 in %4 x %5")
                                .arg(label->text())
                                .arg(needed.width())
                                .arg(needed.height())
                                .arg(label->contentsRect().width())
                                .arg(label->contentsRect().height())));
        ui.languageAction->trigger();
    }
}

void TestUnattended::statusLineSaysTheLinkState()
{
    QCOMPARE(statusText(), QStringLiteral("нет связи"));
    m_program->connect();
    QCOMPARE(statusText(), QStringLiteral("связь с COM4 (%1)").arg(m_program->sim.slavePath()));
    controls().connectBox->setChecked(false);
    QCOMPARE(statusText(), QStringLiteral("нет связи"));

    // A silent instrument.
    m_program->sim.setFault(sim::Fault::Silent);
    m_program->connect();
    QCOMPARE(statusText(),
             QStringLiteral("нет ответа прибора на COM4 (%1)").arg(m_program->sim.slavePath()));
    m_program->sim.setFault(sim::Fault::None);

    // A missing port: the box as before, the reason beside it.
    m_program->config.set(QStringLiteral("ports/COM9"), QStringLiteral("/dev/pmeter-no-such-port"));
    controls().portList->setEditText(QStringLiteral("COM9"));
    // Boxes from the connections above are dropped, so that just this attempt's box is compared.
    m_program->dialogs.entries.clear();
    m_program->connect();
    QCOMPARE(m_program->dialogs.texts(), QStringList{QStringLiteral("Устройство не подключено")});
    QCOMPARE(statusText(), QStringLiteral("нет устройства /dev/pmeter-no-such-port"));
    // The kept state is worded anew in the other language without another attempt to connect.
    controls().languageAction->trigger();
    QCOMPARE(statusText(), QStringLiteral("no such device /dev/pmeter-no-such-port"));
}

void TestUnattended::busyPortNamesItsHolder()
{
    // Another program holds the port's lock file.
    QProcess holder;
    // A real process is needed, because the status line shows its name beside the number. It would
    // run for 60 seconds; the guard below ends it when the test leaves, also after a failed check.
    holder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(holder.waitForStarted());
    const auto stopHolder = qScopeGuard([&holder] {
        holder.kill();
        holder.waitForFinished();
    });
    const QString device = m_program->sim.slavePath();
    QFile lock(LockFile::pathFor(device));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    // The usual serial lock format: the process number in ASCII, padded with spaces to ten
    // characters, then a newline. For 4321 that is six spaces, the four digits and the line end,
    // 11 bytes.
    lock.write(QByteArray::number(holder.processId()).rightJustified(10, ' ') + '\n');
    // Closing writes the buffered number out before the program reads the file.
    lock.close();

    m_program->connect();
    QCOMPARE(m_program->dialogs.texts(), QStringList{QStringLiteral("Устройство не подключено")});
    QCOMPARE(statusText(), QStringLiteral("COM4 (%1) занят программой %2 (sleep)")
                               .arg(device)
                               .arg(holder.processId()));
    controls().languageAction->trigger();
    QCOMPARE(statusText(),
             QStringLiteral("COM4 (%1) is held by %2 (sleep)").arg(device).arg(holder.processId()));
    // remove() succeeds only if the file is still there, so this also checks that the refused
    // connection left the other program's lock in place.
    QVERIFY(lock.remove());
}

void TestUnattended::statisticsDialog()
{
    startRun();
    tick();
    // The clock moves between the first answer and the failure, so the dialog must show the
    // failure's own time, 09:05:12, and not that of the run's start.
    m_program->clock.now = m_program->clock.now.addSecs(5);
    m_program->sim.setFault(sim::Fault::BadValue);
    tick();
    m_program->sim.setFault(sim::Fault::None);
    tick();

    controls().linkStatisticsAction->trigger();
    LinkStatisticsDialog *dialog = mainWindow().linkStatisticsDialog();
    QVERIFY(dialog->isVisible());
    // Not modal, so the run and the main window go on while the dialog is open.
    QVERIFY(!dialog->isModal());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Статистика связи"));
    QCOMPARE(dialog->valueText(QStringLiteral("answered")), QStringLiteral("2"));
    QCOMPARE(dialog->valueText(QStringLiteral("timeOuts")), QStringLiteral("0"));
    QCOMPARE(dialog->valueText(QStringLiteral("malformed")), QStringLiteral("1"));
    QCOMPARE(dialog->valueText(QStringLiteral("portFailures")), QStringLiteral("0"));
    QCOMPARE(dialog->valueText(QStringLiteral("reconnects")), QStringLiteral("0"));
    // Russian quotes the whole reply with its unit; the English text at the end of the test gives
    // the reason with the value alone.
    QCOMPARE(dialog->valueText(QStringLiteral("lastFailure")),
             QStringLiteral("5.03.2024 09:05:12, искажённый ответ «--,--дБм»"));
    // Just the unit of seconds is compared, not the number.
    QVERIFY2(dialog->valueText(QStringLiteral("meanInterval")).endsWith(QStringLiteral(" с")),
             qPrintable(dialog->valueText(QStringLiteral("meanInterval"))));

    // It follows the run while it is open, and the language.
    tick();
    QCOMPARE(dialog->valueText(QStringLiteral("answered")), QStringLiteral("3"));
    controls().languageAction->trigger();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Link statistics"));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("malformedLabel"))->text(),
             QStringLiteral("Short or malformed replies:"));
    QCOMPARE(dialog->valueText(QStringLiteral("lastFailure")),
             QStringLiteral("5.03.2024 09:05:12, malformed reply: the value '--,--' is no number"));
}

// Supplies the program's entry point for this class. The moc output is included after it because a
// class with Q_OBJECT declared in a .cpp file needs its meta-object code compiled in the same
// file.
PMETER_TEST_MAIN(TestUnattended)
#include "test_unattended.moc"
