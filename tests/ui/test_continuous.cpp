// Continuous measurement end to end: the main window's "Непрерывно", the log window's settings,
// the log file's bytes, against the virtual instrument. Timer ticks are driven by the test.
#include "fullfifo.h"
#include "log/memo.h"
#include "platform/cp1251.h"
#include "platform/logfile.h"
#include "platform/timer.h"
#include "programtest.h"
#include "testmain.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Counts the paint events a widget gets: what the operator sees follows its state only through
// them.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

} // namespace

class TestContinuous : public ProgramTest
{
    Q_OBJECT

private slots:
    void init()
    {
        m_program = std::make_unique<ProgramFixture>();
        m_program->sim.setFixedReading("-12,5", "\xE4\xC1\xEC"); // -12,5 дБм
        m_program->connect();
        m_program->sim.clearFrames();
        m_logPath = m_folder.filePath(QStringLiteral("run.txt"));
    }
    void cleanup() { m_program.reset(); }

    void runWritesIdentificationHeaderAndRecords();
    void manualReadingDuringRunReachesMemoOnly();
    void collapsedWindowStillWritesTheFile();
    void failingWriteStopsTheRun();
    void fileThatCannotBeCreatedRunsMemoOnly();
    void linkFailingDuringTheStart();
    void intervalThatIsNoNumberPausesTheRun();
    void boxClearedAfterAnErrorInItsClickIsRedrawn();
    void controlBytesInTheReplyKeepTheRecordWhole();

private:
    // Ticks "Сохранять в файл:" and accepts `path` in the save dialog.
    void chooseFile(const QString &path)
    {
        m_program->dialogs.saveAnswers.append(path);
        logWindow().saveToFileBox->setChecked(true);
        QCOMPARE(logWindow().fileNameField->text(), path);
    }

    QTemporaryDir m_folder;
    QString m_logPath;
};

void TestContinuous::runWritesIdentificationHeaderAndRecords()
{
    logWindow().numberingBox->setChecked(true);      // numbering
    logWindow().timeBox->setChecked(true);           // time
    logWindow().dateBox->setChecked(true);           // date
    logWindow().identificationBox->setChecked(true); // identification
    chooseFile(m_logPath);

    controls().continuousBox->setChecked(true);
    QVERIFY(!logWindow().isEnabled());
    QVERIFY(controls().measurementTimer->isActive());
    QVERIFY(mainWindow().port().isOpen()); // the first reading closes it
    for (int i = 0; i < 3; ++i)
        controls().measurementTimer->fire();
    QVERIFY(!mainWindow().port().isOpen());
    controls().continuousBox->setChecked(false);

    QVERIFY(m_program->dialogs.entries.isEmpty());
    const QByteArray identification = sim::defaultIdentification();
    const QByteArray record = toCp1251(QStringLiteral("\t-12.5\tдБм\t9:5:7\t5.3.2024\t\r\n"));
    const QByteArray expected =
        identification + "\r\n\r\n" +
        toCp1251(QStringLiteral("Номер\tМощность\tЕдиницы\tВремя\tДата\t\r\n")) + "1" + record +
        "2" + record + "3" + record;
    QCOMPARE(fileBytes(m_logPath), expected);

    // Stopped: window back, file box cleared, counter 0, and the file no longer held.
    QVERIFY(logWindow().isEnabled());
    QVERIFY(!logWindow().saveToFileBox->isChecked());
    QCOMPARE(mainWindow().measurementLog().recordCount, 0);
    LogFile again;
    QVERIFY(again.create(m_logPath));
}

void TestContinuous::manualReadingDuringRunReachesMemoOnly()
{
    logWindow().toggleCollapsed(); // expanded: the memo receives records
    logWindow().numberingBox->setChecked(true);
    chooseFile(m_logPath);
    controls().continuousBox->setChecked(true);

    controls().measurementTimer->fire();
    ProgramFixture::click(controls().powerButton);
    controls().measurementTimer->fire();
    controls().continuousBox->setChecked(false);

    const QByteArray header = toCp1251(QStringLiteral("Номер\tМощность\tЕдиницы\t\r\n"));
    const QByteArray record = toCp1251(QStringLiteral("\t-12,5\tдБм\t\r\n"));
    // The manual reading took number 2 but stays out of the file.
    QCOMPARE(fileBytes(m_logPath), header + "1" + record + "3" + record);
    const QString memo = logWindow().memo->toPlainText();
    QVERIFY2(memo.contains(QStringLiteral("\n2\t-12,5\tдБм\t\n\n")), qPrintable(memo));
    QVERIFY(memo.contains(QStringLiteral("\n3\t-12,5\tдБм\t\n\n")));
}

void TestContinuous::collapsedWindowStillWritesTheFile()
{
    QVERIFY(!logWindow().isExpanded());
    m_program->beeper.count = 0;
    logWindow().minMaxBox->setChecked(true);
    logWindow().lowerThresholdField->setText(
        QStringLiteral("-10")); // -12,5 is below: marker and alarm
    logWindow().lowerAlarmBox->setChecked(true);
    chooseFile(m_logPath);
    const QString memoBefore = logWindow().memo->toPlainText();

    controls().continuousBox->setChecked(true);
    controls().measurementTimer->fire();
    controls().measurementTimer->fire();
    controls().continuousBox->setChecked(false);

    const QByteArray record = toCp1251(QStringLiteral("-12,5\tдБм\tMin\t\r\n"));
    QCOMPARE(fileBytes(m_logPath),
             toCp1251(QStringLiteral("Мощность\tЕдиницы\tMin/Max\t\r\n")) + record + record);
    QCOMPARE(m_program->beeper.count, 2);
    // Only the header reaches the collapsed memo.
    QCOMPARE(logWindow().memo->toPlainText(),
             memoBefore + QStringLiteral("Мощность\tЕдиницы\tMin/Max\t\n\n"));
}

void TestContinuous::failingWriteStopsTheRun()
{
    // Opened, and every write refused at once, as on a full disk.
    const QString full = m_folder.filePath(QStringLiteral("full"));
    FullFifo fifo(full);
    QVERIFY(fifo.isFull());
    chooseFile(full);
    controls().continuousBox->setChecked(true);
    // The header cannot be written either: the plain message, and the run starts all the same.
    QCOMPARE(m_program->dialogs.texts(), QStringList{QStringLiteral("Не удалось записать в файл")});
    QCOMPARE(m_program->dialogs.entries[0].kind, Dialogs::Kind::PlainMessage);
    QVERIFY(controls().measurementTimer->isActive());

    // The first record that cannot be written ends the run; the error display says why.
    controls().measurementTimer->setInterval(1);
    QTRY_COMPARE(m_program->dialogs.entries.size(), 2);
    QCOMPARE(m_program->dialogs.entries[1].kind, Dialogs::Kind::ErrorDisplay);
    QCOMPARE(m_program->dialogs.entries[1].text, QStringLiteral("Не удалось записать в файл."));
    QVERIFY(!controls().continuousBox->isChecked());
    QVERIFY(!controls().measurementTimer->isActive());
    QVERIFY(logWindow().isEnabled());
    QVERIFY(!logWindow().saveToFileBox->isChecked());
    QVERIFY(!mainWindow().measurementLog().file.isOpen());
}

void TestContinuous::fileThatCannotBeCreatedRunsMemoOnly()
{
    logWindow().toggleCollapsed();
    chooseFile(m_folder.filePath(QStringLiteral("missing/run.txt")));
    controls().continuousBox->setChecked(true);

    QCOMPARE(m_program->dialogs.texts(), QStringList{QStringLiteral("Не удалось открыть файл")});
    QCOMPARE(m_program->dialogs.entries[0].kind, Dialogs::Kind::PlainMessage);
    QVERIFY(controls().measurementTimer->isActive());
    QVERIFY(logWindow().saveToFileBox->isChecked()); // until the stop
    controls().measurementTimer->fire();
    QVERIFY(logWindow().memo->toPlainText().contains(QStringLiteral("-12,5\tдБм\t\n\n")));
    QCOMPARE(m_program->dialogs.entries.size(), 1);
}

void TestContinuous::linkFailingDuringTheStart()
{
    // The instrument's line went away since the connect: the identification cannot open it.
    m_program->sim.stop();
    logWindow().identificationBox->setChecked(true);
    chooseFile(m_logPath);
    QStringList order;
    m_program->dialogs.inside = [&](const RecordingDialogs::Entry &entry) {
        // By the time the link's message shows, the nested stop has run.
        if (entry.text == QStringLiteral("Устройство не подключено")) {
            order << QStringLiteral("box");
            QVERIFY(!controls().continuousBox->isChecked());
            QVERIFY(!controls().connectBox->isChecked());
            QVERIFY(logWindow().isEnabled());
            QVERIFY(!mainWindow().measurementLog().file.isOpen());
        } else {
            order << entry.text;
        }
    };

    controls().continuousBox->setChecked(true);

    QCOMPARE(order,
             QStringList({QStringLiteral("box"), QStringLiteral("Не удалось записать в файл")}));
    QVERIFY(!controls().measurementTimer->isActive());
    QCOMPARE(fileBytes(m_logPath), QByteArray()); // created, then closed empty
}

void TestContinuous::intervalThatIsNoNumberPausesTheRun()
{
    logWindow().intervalField->setText(
        QStringLiteral("5.5")); // pasted: a point where the locale has a comma
    ProgramFixture::click(controls().continuousBox);

    QCOMPARE(m_program->dialogs.texts(),
             QStringList{QStringLiteral("'5.5' is not a valid floating point value.")});
    QVERIFY(controls().continuousBox->isChecked());
    QVERIFY(!logWindow().isEnabled());
    QVERIFY(!controls().measurementTimer->isActive());

    ProgramFixture::click(controls().continuousBox);
    QVERIFY(logWindow().isEnabled());
}

void TestContinuous::boxClearedAfterAnErrorInItsClickIsRedrawn()
{
    mainWindow().show();
    QVERIFY(QTest::qWaitForWindowExposed(&mainWindow()));
    CheckBox *box = controls().continuousBox;
    logWindow().intervalField->setText(QStringLiteral(","));
    ProgramFixture::click(box);
    QCOMPARE(m_program->dialogs.texts(),
             QStringList{QStringLiteral("',' is not a valid floating point value.")});
    QVERIFY(box->isChecked());
    QVERIFY(!box->isDown());

    // Cleared from code (the reset clears it the same way): the box must be drawn anew, or it
    // shows ticked while it is not.
    QCoreApplication::processEvents();
    PaintCounter paints(box);
    mainWindow().resetInstrument();
    QVERIFY(!box->isChecked());
    QTRY_VERIFY(paints.count > 0);

    // The operator's next click starts a run again, and is drawn too.
    logWindow().intervalField->setText(QStringLiteral("1"));
    paints.count = 0;
    ProgramFixture::click(box);
    QVERIFY(box->isChecked());
    QVERIFY(controls().measurementTimer->isActive());
    QTRY_VERIFY(paints.count > 0);
    QCOMPARE(m_program->dialogs.entries.size(), 1);
}

void TestContinuous::controlBytesInTheReplyKeepTheRecordWhole()
{
    // A unit outside the table keeps the value from the graph's conversion.
    m_program->sim.setFixedReading("1\t,5", "d\r\nB");
    logWindow().toggleCollapsed(); // expanded: the memo receives records
    logWindow().numberingBox->setChecked(true);
    chooseFile(m_logPath);
    controls().continuousBox->setChecked(true);
    controls().measurementTimer->fire();
    controls().continuousBox->setChecked(false);

    QVERIFY(m_program->dialogs.entries.isEmpty());
    QCOMPARE(fileBytes(m_logPath),
             toCp1251(QStringLiteral("Номер\tМощность\tЕдиницы\t\r\n1\t1?,5\td??B\t\r\n")));
    QVERIFY(logWindow().memo->toPlainText().endsWith(QStringLiteral("\n1\t1?,5\td??B\t\n\n")));
}

PMETER_TEST_MAIN(TestContinuous)
#include "test_continuous.moc"
