// The main window end to end: layout, connect toggle, reading, status query, failure paths,
// against the virtual instrument on a pseudo-terminal.
#include "devicemonitor.h"
#include "performancegraph.h"
#include "programfixture.h"
#include "testmain.h"
#include "timer.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <memory>

namespace {

constexpr unsigned clBlack = 0;
constexpr unsigned clRed = 255;

const QString kNoDevice = QStringLiteral("Устройство не подключено");
const QString kCheckPower = QStringLiteral("Проверьте питание");

QList<QWidget *> settingControls()
{
    return {fVarnel->Button1,   fVarnel->Button2,   fVarnel->Button3,   fVarnel->CheckBox1,
            fVarnel->CheckBox3, fVarnel->CheckBox4, fVarnel->CheckBox5, fVarnel->ComboBox1,
            fVarnel->ComboBox2, fVarnel->ComboBox3, fVarnel->ComboBox4, fVarnel->ComboBox7};
}

bool allEnabled(bool enabled)
{
    for (QWidget *control : settingControls()) {
        if (control->isEnabled() != enabled)
            return false;
    }
    return true;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_program = std::make_unique<ProgramFixture>(); }
    void cleanup() { m_program.reset(); }

    void layoutAtStart();
    void listsAtStart();
    void connectReadsStatusAndUnlocks();
    void readingShowsReplyAndFeedsGraph_data();
    void readingShowsReplyAndFeedsGraph();
    void badRepliesNeverBreakTheReading_data();
    void badRepliesNeverBreakTheReading();
    void missingPortGivesTwoMarkersAndOneMessage();
    void portHeldByAnotherProgram();
    void silentInstrumentOnConnectUnlocksButUnticks();
    void silentInstrumentOnReading();
    void timerReadingRearmsOnlyWhileContinuous();
    void valueThatIsNoNumberEndsTheReading();
    void hangUpInMidReplyIsShownAndLeavesThePortOpen();
    void untickingKeepsControlsEnabledAndSendsNothing();
    void timerReadingInsideARealOpenBox();
    void logWindowToggleAndDocking();
    void editingPortListTakesEffectAtNextConnect();
    void discoveryAtStartAndOnDeviceChange();

private:
    std::unique_ptr<ProgramFixture> m_program;
};

void TestMainWindow::layoutAtStart()
{
    QCOMPARE(fVarnel->windowTitle(), QStringLiteral("Измеритель мощности СВЧ"));
    QCOMPARE(fVarnel->centralWidget()->size(), QSize(273, 457));
    QCOMPARE(fVarnel->pos(), QPoint(174, 271));
    QVERIFY(!(fVarnel->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(fVarnel->minimumSize(), fVarnel->maximumSize());

    struct Place
    {
        QWidget *control;
        QRect rect;
        QString caption;
    };
    const Place places[] = {
        {fVarnel->Button1, {184, 61, 75, 25}, QStringLiteral("Состояние")},
        {fVarnel->Button2, {168, 184, 97, 33}, QStringLiteral("Мощность")},
        {fVarnel->Button3, {184, 32, 75, 25}, QStringLiteral("Сброс")},
        {fVarnel->CheckBox1, {184, 160, 89, 17}, QStringLiteral("Непрерывно")},
        {fVarnel->CheckBox2, {16, 208, 121, 17}, QStringLiteral("Установить связь")},
        {fVarnel->CheckBox3, {16, 8, 49, 17}, QStringLiteral("Свет")},
        {fVarnel->CheckBox4, {184, 144, 89, 17}, QStringLiteral("ССПУ")},
        {fVarnel->CheckBox5, {184, 128, 89, 17}, QStringLiteral("Макс. знач.")},
        {fVarnel->PerformanceGraph1, {8, 232, 257, 217}, QString()},
        {fVarnel->Edit1, {16, 32, 161, 45}, QStringLiteral("989,9мкВт")},
        {fVarnel->ComboBox6, {88, 5, 169, 21}, QString()},
    };
    for (const Place &place : places) {
        QCOMPARE(place.control->geometry(), place.rect);
        if (auto *button = qobject_cast<QAbstractButton *>(place.control))
            QCOMPARE(button->text(), place.caption);
    }
    QCOMPARE(fVarnel->Edit1->text(), QStringLiteral("989,9мкВт"));
    QCOMPARE(fVarnel->CheckBox4->toolTip(),
             QStringLiteral("Считывание С Предварительным Усреднением"));

    QVERIFY(allEnabled(false));
    QVERIFY(fVarnel->ComboBox5->isEnabled());
    QVERIFY(fVarnel->ComboBox6->isEnabled());
    QVERIFY(fVarnel->CheckBox2->isEnabled());
    QVERIFY(!fVarnel->CheckBox2->isChecked());
    QVERIFY(!fVarnel->ComPort1.Connected());
    QVERIFY(!fVarnel->Timer1->Enabled());

    QStringList menu;
    for (QAction *action : fVarnel->menuBar()->actions())
        menu.append(action->text());
    QCOMPARE(menu, QStringList({"АвтоПоиск", "English", "Протокол", "Память"}));
    QCOMPARE(fVarnel->N3->title(), QStringLiteral("Сохранить в:"));
    QCOMPARE(fVarnel->N3->actions().size(), 3);

    QVERIFY(Form1);
    QVERIFY(!Form1->isVisible());
    QCOMPARE(Form1->Label4->text(), QStringLiteral("дБм  ->"));
}

void TestMainWindow::listsAtStart()
{
    QCOMPARE(fVarnel->ComboBox1->count(), 37);
    QCOMPARE(fVarnel->ComboBox1->itemText(0), QStringLiteral("0,1ГГц"));
    QCOMPARE(fVarnel->ComboBox1->itemText(1), QStringLiteral("0,5ГГц"));
    QCOMPARE(fVarnel->ComboBox1->itemText(2), QStringLiteral("1,0ГГц"));
    QCOMPARE(fVarnel->ComboBox1->itemText(36), QStringLiteral("18,0ГГц"));
    QCOMPARE(fVarnel->ComboBox1->currentIndex(), 0);
    QCOMPARE(fVarnel->ComboBox3->currentIndex(), -1);
    QCOMPARE(fVarnel->ComboBox3->currentText(), QStringLiteral("1"));
    QCOMPARE(fVarnel->ComboBox4->count(), 61);
    QCOMPARE(fVarnel->ComboBox5->count(), 10);
    QCOMPARE(fVarnel->ComboBox5->currentText(), QStringLiteral("COM4"));
    QCOMPARE(fVarnel->ComboBox7->currentText(), QStringLiteral("Текущего"));
    // No converter in the fake device source: the discovery placeholder.
    QCOMPARE(fVarnel->ComboBox6->currentText(), QStringLiteral("Устройство не обнаружено"));
}

void TestMainWindow::connectReadsStatusAndUnlocks()
{
    VirtualInstrument::State state;
    state.frequency = 5;
    state.averaging = 8;
    state.units = 1;
    state.offset = 10;
    m_program->sim.setState(state);

    m_program->connect();

    QVERIFY(fVarnel->CheckBox2->isChecked());
    QVERIFY(m_program->dialogs.entries.isEmpty());
    QCOMPARE(ProgramFixture::stepsWith(clBlack), 1);
    QCOMPARE(fVarnel->ComboBox1->currentText(), QStringLiteral("2,5ГГц"));
    QCOMPARE(fVarnel->ComboBox3->currentText(), QStringLiteral("8"));
    QCOMPARE(fVarnel->ComboBox2->currentText(), QStringLiteral("дБм"));
    QCOMPARE(fVarnel->ComboBox4->currentText(), QStringLiteral("10"));
    QCOMPARE(Form1->Label4->text(), QStringLiteral("дБм  ->"));
    QCOMPARE(Form1->Label5->text(), QStringLiteral("дБм  ->"));
    QVERIFY(allEnabled(true));
    QVERIFY(!fVarnel->ComPort1.Connected());
    QCOMPARE(m_program->sim.frames(), QList<QByteArray>{QByteArray("ST\0", 3)});
}

void TestMainWindow::readingShowsReplyAndFeedsGraph_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<QString>("display");
    QTest::addColumn<bool>("point");
    QTest::addColumn<int>("graph");
    QTest::newRow("microwatts") << QByteArray("989,9") << QByteArray("\xEC\xEA\xC2\xF2")
                                << "989,9мкВт" << true << 1;
    QTest::newRow("dBm with a point")
        << QByteArray("-12.3") << QByteArray("dBm") << "-12.3dBm" << true << 57;
    QTest::newRow("spaces in the value")
        << QByteArray("1 2,5") << QByteArray("\xEC\xC2\xF2") << "1 2,5мВт" << true << 25;
    QTest::newRow("unit with a trailing space")
        << QByteArray("-20,0") << QByteArray("dBm ") << "-20,0dBm " << false << 0;
    QTest::newRow("below the graph")
        << QByteArray("-71,5") << QByteArray("dB") << "-71,5dB" << true << -1;
}

void TestMainWindow::readingShowsReplyAndFeedsGraph()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, unit);
    QFETCH(QString, display);
    QFETCH(bool, point);
    QFETCH(int, graph);
    m_program->connect();
    m_program->sim.clearFrames();
    m_program->sim.setFixedReading(value, unit);
    const auto stepsBefore = fVarnel->PerformanceGraph1->steps().size();

    ProgramFixture::click(fVarnel->Button2);

    QVERIFY2(m_program->dialogs.entries.isEmpty(),
             qPrintable(m_program->dialogs.texts().join('|')));
    QCOMPARE(fVarnel->Edit1->text(), display);
    const auto &steps = fVarnel->PerformanceGraph1->steps();
    QCOMPARE(steps.size(), stepsBefore + 1); // the graph moves on, point or not
    const std::vector<PerformanceGraph::Point> &last = steps.back();
    if (!point) {
        QVERIFY(last.empty());
    } else {
        QCOMPARE(last.size(), std::size_t(1));
        QCOMPARE(last.front().value, graph);
        QCOMPARE(qRed(last.front().colour), 255);
    }
    QVERIFY(!fVarnel->ComPort1.Connected());
    QCOMPARE(m_program->sim.frames(), QList<QByteArray>{QByteArray(1, '\0')});
}

void TestMainWindow::badRepliesNeverBreakTheReading_data()
{
    using Fault = VirtualInstrument::Fault;
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("parameter");
    QTest::addColumn<QString>("shown"); // what the error display shows; empty: nothing
    QTest::newRow("garbage") << int(Fault::Garbage) << 0 << QString();
    QTest::newRow("one byte") << int(Fault::ShortReply) << 1 << QString();
    QTest::newRow("five bytes: no unit") << int(Fault::ShortReply) << 5 << QString();
    QTest::newRow("eight bytes") << int(Fault::ShortReply) << 8 << QString();
    QTest::newRow("unit with a trailing space") << int(Fault::BadUnit) << 0 << QString();
    QTest::newRow("unit in another case") << int(Fault::BadUnit) << 3 << QString();
    QTest::newRow("slow bytes within the interval") << int(Fault::Trickle) << 10 << QString();
    QTest::newRow("value that is no number")
        << int(Fault::BadValue) << 0 << "'--,--' is not a valid floating point value.";
}

void TestMainWindow::badRepliesNeverBreakTheReading()
{
    QFETCH(int, fault);
    QFETCH(int, parameter);
    QFETCH(QString, shown);
    m_program->connect();
    m_program->sim.setFault(VirtualInstrument::Fault(fault), parameter);

    ProgramFixture::click(fVarnel->Button2);

    QCOMPARE(m_program->dialogs.texts(), shown.isEmpty() ? QStringList() : QStringList{shown});
    QCOMPARE(m_program->sim.readingsAnswered(), 1);
    QVERIFY(!fVarnel->Edit1->text().isEmpty());
    // Each reply is followed by a readable next one: nothing was left behind in the port.
    m_program->sim.setFault(VirtualInstrument::Fault::None);
    m_program->sim.setFixedReading("-5,0", "dBm");
    ProgramFixture::click(fVarnel->Button2);
    QCOMPARE(fVarnel->Edit1->text(), QStringLiteral(" -5,0dBm"));
    QVERIFY(!fVarnel->ComPort1.Connected());
}

void TestMainWindow::missingPortGivesTwoMarkersAndOneMessage()
{
    m_program->config.set(QStringLiteral("ports/COM9"), QStringLiteral("/dev/pmeter-no-such-port"));
    fVarnel->ComboBox5->setEditText(QStringLiteral("COM9"));

    ProgramFixture::click(fVarnel->CheckBox2);

    QCOMPARE(ProgramFixture::stepsWith(clBlack), 2);
    QCOMPARE(m_program->dialogs.entries.size(), 1);
    QCOMPARE(m_program->dialogs.entries[0].kind, Dialogs::Kind::ErrorBox);
    QCOMPARE(m_program->dialogs.entries[0].text, kNoDevice);
    QCOMPARE(m_program->dialogs.entries[0].caption, QStringLiteral("Error"));
    QVERIFY(!fVarnel->CheckBox2->isChecked());
    QVERIFY(!fVarnel->CheckBox1->isChecked());
    QVERIFY(allEnabled(false));
    QVERIFY(!fVarnel->ComPort1.Connected());
    QVERIFY(!fVarnel->Timer1->Enabled());
}

void TestMainWindow::portHeldByAnotherProgram()
{
    ComPort other;
    other.setDeviceResolver([this](const QString &) { return m_program->sim.slavePath(); });
    other.setConnected(true);

    m_program->connect();

    QCOMPARE(m_program->dialogs.texts(), QStringList{kNoDevice});
    QVERIFY(!fVarnel->CheckBox2->isChecked());
    QVERIFY(m_program->sim.frames().isEmpty());
    QCOMPARE(ProgramFixture::stepsWith(clBlack), 2);
}

void TestMainWindow::silentInstrumentOnConnectUnlocksButUnticks()
{
    m_program->sim.setFault(VirtualInstrument::Fault::Silent);

    m_program->connect();

    QCOMPARE(m_program->dialogs.entries.size(), 1);
    QCOMPARE(m_program->dialogs.entries[0].text, kCheckPower);
    QCOMPARE(m_program->dialogs.entries[0].caption, QStringLiteral("ERROR!"));
    QVERIFY(!fVarnel->CheckBox2->isChecked());
    QCOMPARE(ProgramFixture::stepsWith(clBlack), 2);
    QVERIFY(allEnabled(true));
    QVERIFY(!fVarnel->ComPort1.Connected());
}

void TestMainWindow::silentInstrumentOnReading()
{
    m_program->connect();
    m_program->sim.setFault(VirtualInstrument::Fault::Silent);
    const QString shownBefore = fVarnel->Edit1->text();
    const auto stepsBefore = fVarnel->PerformanceGraph1->steps().size();

    ProgramFixture::click(fVarnel->Button2);

    QCOMPARE(m_program->dialogs.texts(), QStringList{kCheckPower});
    QCOMPARE(m_program->dialogs.entries[0].caption, QStringLiteral("ERROR!"));
    QCOMPARE(fVarnel->Edit1->text(), shownBefore);
    QCOMPARE(fVarnel->PerformanceGraph1->steps().size(), stepsBefore);
    QVERIFY(fVarnel->CheckBox2->isChecked()); // the link stays; only continuous measurement ends
    QVERIFY(!fVarnel->ComPort1.Connected());
}

void TestMainWindow::timerReadingRearmsOnlyWhileContinuous()
{
    m_program->connect();
    fVarnel->CheckBox1->setChecked(true);
    QVERIFY(fVarnel->Timer1->Enabled());
    QCOMPARE(fVarnel->Timer1->Interval(), 5000);

    m_program->sim.clearFrames();
    fVarnel->Timer1->fire();
    QCOMPARE(m_program->sim.readingsAnswered(), 1);
    QVERIFY(fVarnel->Timer1->Enabled());
    QVERIFY(m_program->dialogs.entries.isEmpty());

    // No reply: the message once, continuous measurement ends, the timer stays off.
    m_program->sim.setFault(VirtualInstrument::Fault::Silent);
    fVarnel->Timer1->fire();
    QCOMPARE(m_program->dialogs.texts(), QStringList{kCheckPower});
    QVERIFY(!fVarnel->CheckBox1->isChecked());
    QVERIFY(!fVarnel->Timer1->Enabled());
    QVERIFY(Form1->isEnabled());
}

void TestMainWindow::valueThatIsNoNumberEndsTheReading()
{
    m_program->connect();
    fVarnel->CheckBox1->setChecked(true);
    m_program->sim.setFixedReading("ab,c", "dBm");
    const auto stepsBefore = fVarnel->PerformanceGraph1->steps().size();

    // A timer reading: the error leaves the handler before it re-arms the timer. The tick comes
    // through the application object like a real one, so its guard shows the error.
    fVarnel->Timer1->setInterval(1);
    QTRY_COMPARE(m_program->dialogs.entries.size(), 1);

    QCOMPARE(m_program->dialogs.entries[0].kind, Dialogs::Kind::ErrorDisplay);
    QCOMPARE(m_program->dialogs.entries[0].text,
             QStringLiteral("'ab,c' is not a valid floating point value."));
    QCOMPARE(m_program->dialogs.entries[0].caption, QStringLiteral("Измеритель мощности СВЧ"));
    QCOMPARE(fVarnel->Edit1->text(), QStringLiteral(" ab,cdBm")); // the value field as sent
    QCOMPARE(fVarnel->PerformanceGraph1->steps().size(), stepsBefore);
    QVERIFY(fVarnel->ComPort1.Connected()); // the next exchange closes it
    QVERIFY(fVarnel->CheckBox1->isChecked());
    QVERIFY(!fVarnel->Timer1->Enabled()); // paused until the operator unticks the box

    // The next exchange finds the port open, uses it and closes it.
    m_program->sim.clearFixedReading();
    ProgramFixture::click(fVarnel->Button2);
    QCOMPARE(m_program->dialogs.entries.size(), 1);
    QVERIFY(!fVarnel->ComPort1.Connected());
}

void TestMainWindow::hangUpInMidReplyIsShownAndLeavesThePortOpen()
{
    m_program->connect();
    m_program->sim.setFault(VirtualInstrument::Fault::HangUp, 4);

    ProgramFixture::click(fVarnel->Button2);

    QCOMPARE(m_program->dialogs.entries.size(), 1);
    QCOMPARE(m_program->dialogs.entries[0].kind, Dialogs::Kind::ErrorDisplay);
    QVERIFY2(m_program->dialogs.entries[0].text.contains(QLatin1String("disconnected")),
             qPrintable(m_program->dialogs.entries[0].text));
    QVERIFY(fVarnel->ComPort1.Connected());

    // The operator unticks the box: the dead port is closed without a word.
    fVarnel->CheckBox2->setChecked(false);
    QVERIFY(!fVarnel->ComPort1.Connected());
    QCOMPARE(m_program->dialogs.entries.size(), 1);
}

void TestMainWindow::untickingKeepsControlsEnabledAndSendsNothing()
{
    m_program->connect();
    fVarnel->CheckBox1->setChecked(true);
    m_program->sim.clearFrames();

    fVarnel->CheckBox2->setChecked(false);

    QCOMPARE(ProgramFixture::stepsWith(clBlack), 2);
    QVERIFY(!fVarnel->CheckBox1->isChecked());
    QVERIFY(!fVarnel->Timer1->Enabled());
    QVERIFY(allEnabled(true));

    ProgramFixture::click(fVarnel->Button2);
    ProgramFixture::click(fVarnel->CheckBox3);
    ProgramFixture::click(fVarnel->Button1);
    QVERIFY(m_program->sim.frames().isEmpty());
    QVERIFY(m_program->dialogs.entries.isEmpty());
}

void TestMainWindow::timerReadingInsideARealOpenBox()
{
    // A real box this time: the manual reading's "Проверьте питание" waits in its nested loop,
    // a timer reading runs meanwhile and uses the port the manual reading left open.
    m_program->connect();
    fVarnel->CheckBox1->setChecked(true);
    m_program->sim.setFault(VirtualInstrument::Fault::Silent);
    setDialogs(nullptr);

    int timerReadingsInside = 0;
    bool portOpenWhenTimerRan = false;
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(window);
            if (!box || !box->isVisible())
                continue;
            QCOMPARE(box->text(), kCheckPower);
            QCOMPARE(box->windowTitle(), QStringLiteral("ERROR!"));
            QCOMPARE(box->icon(), QMessageBox::Critical);
            QVERIFY(fVarnel->isEnabled()); // no owner, not modal: the window stays usable
            if (timerReadingsInside == 0) {
                m_program->sim.setFault(VirtualInstrument::Fault::None);
                portOpenWhenTimerRan = fVarnel->ComPort1.Connected();
                fVarnel->Timer1->fire();
                ++timerReadingsInside;
            }
            box->button(QMessageBox::Ok)->click();
            return;
        }
    });
    driver.start();
    ProgramFixture::click(fVarnel->Button2);
    driver.stop();
    setDialogs(&m_program->dialogs);

    QCOMPARE(timerReadingsInside, 1);
    QVERIFY(portOpenWhenTimerRan);
    QCOMPARE(m_program->sim.readingsAnswered(), 1);
    // After the box: continuous measurement ends and the port is closed.
    QVERIFY(!fVarnel->CheckBox1->isChecked());
    QVERIFY(!fVarnel->Timer1->Enabled());
    QVERIFY(!fVarnel->ComPort1.Connected());
}

void TestMainWindow::logWindowToggleAndDocking()
{
    fVarnel->show();
    QVERIFY(QTest::qWaitForWindowExposed(fVarnel));
    const QPoint logPlace = Form1->pos();

    fVarnel->N1->trigger();
    QVERIFY(Form1->isVisible());
    fVarnel->N1->trigger();
    QVERIFY(!Form1->isVisible());
    QCOMPARE(Form1->pos(), logPlace);

    // Moved 40 right and 10 up: the hidden log window follows by the same.
    const QPoint start = fVarnel->pos();
    fVarnel->move(start + QPoint(40, -10));
    QTRY_COMPARE(Form1->pos(), logPlace + QPoint(40, -10));
    QCOMPARE(fVarnel->DockStartLeft, start.x());

    // Moving the log window never moves the main window.
    Form1->move(Form1->pos() + QPoint(5, 5));
    QCOMPARE(fVarnel->pos(), start + QPoint(40, -10));
}

void TestMainWindow::editingPortListTakesEffectAtNextConnect()
{
    m_program->connect();
    QCOMPARE(fVarnel->ComPort1.Port(), QStringLiteral("COM4"));
    fVarnel->ComboBox5->setEditText(QStringLiteral("com7"));
    ProgramFixture::click(fVarnel->Button2);
    QCOMPARE(m_program->sim.readingsAnswered(), 1); // still COM4

    fVarnel->CheckBox2->setChecked(false);
    m_program->config.set(QStringLiteral("ports/COM7"), m_program->sim.slavePath());
    m_program->sim.clearFrames();
    fVarnel->CheckBox2->setChecked(true);
    QCOMPARE(fVarnel->ComPort1.Port(), QStringLiteral("COM7"));
    QCOMPARE(m_program->sim.frames(), QList<QByteArray>{QByteArray("ST\0", 3)});
}

void TestMainWindow::discoveryAtStartAndOnDeviceChange()
{
    // The creation handler ran one pass, before the log window existed.
    QCOMPARE(m_program->devices.enumerations, 1);

    m_program->connect();
    m_program->devices.setDevices({FakeDeviceSource::ftdi("USB Serial Port (COM3)"),
                                   FakeDeviceSource::ftdi("USB Serial Port (COM5)")});
    QVERIFY(fVarnel->deviceMonitor());
    emit fVarnel->deviceMonitor()->DeviceChange();

    QCOMPARE(m_program->devices.enumerations, 2);
    QCOMPARE(fVarnel->ComboBox6->count(), 2);
    QCOMPARE(fVarnel->ComboBox6->currentText(), QStringLiteral("USB Serial Port (COM5)"));
    QCOMPARE(fVarnel->ComboBox5->currentText(), QStringLiteral("COM5"));
    // The port in use changes only at the next connect.
    QCOMPARE(fVarnel->ComPort1.Port(), QStringLiteral("COM4"));
    QVERIFY(fVarnel->CheckBox2->isChecked());

    // Picking the first entry takes its port name; "АвтоПоиск" runs the pass again.
    fVarnel->ComboBox6->setCurrentIndex(0);
    emit fVarnel->ComboBox6->activated(0);
    QCOMPARE(fVarnel->ComboBox5->currentText(), QStringLiteral("COM3"));
    fVarnel->AutoDetect1->trigger();
    QCOMPARE(m_program->devices.enumerations, 3);
    QCOMPARE(fVarnel->ComboBox5->currentText(), QStringLiteral("COM5"));
}

PMETER_TEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
