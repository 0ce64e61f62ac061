// The main window end to end: layout, connect toggle, reading, status query, failure paths,
// against the virtual instrument on a pseudo-terminal.
#include "discovery/devicemonitor.h"
#include "platform/timer.h"
#include "programtest.h"
#include "testmain.h"
#include "widgets/performancegraph.h"

#include <QDir>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <memory>

namespace {

// Drives the main window as an operator would and compares what it shows with what a simulated
// instrument received and answered. A fresh ProgramFixture for each run holds the simulator, the
// configuration, the fake device list and the recorder that stands in for message boxes. A test
// usually connects first, because the setting controls start locked, then scripts the simulator
// with a fixed reading or a fault, and then clicks a control or fires the timer. The checks mostly
// follow the click directly, so they rely on the whole exchange finishing inside it. One test
// takes the recorder away to work with a real message box and must put it back.
const QString kNoDevice = QStringLiteral("Устройство не подключено");
// Goes with a port that opened but brought no answer, under the caption "ERROR!"; kNoDevice goes
// with a port that could not be used, under the caption "Error".
const QString kCheckPower = QStringLiteral("Проверьте питание");

// The twelve controls that are locked and unlocked together. The connect box, port list and device
// list are left out because they must work before there is a link.
QList<QWidget *> settingControls(const MainWindowControls &window)
{
    return {window.statusButton, window.powerButton,     window.resetButton, window.continuousBox,
            window.lightBox,     window.preaveragingBox, window.peakHoldBox, window.frequencyList,
            window.unitsList,    window.averagingList,   window.offsetList,  window.referenceList};
}

// A plain push button at `model`'s place with its caption, in `font` and `palette`.
QImage plainButtonPicture(QPushButton *model, const QFont &font, const QPalette &palette)
{
    // Shares the model's parent so that it inherits the same style and surroundings. It lives on
    // the stack and detaches itself from the parent on return, so the window keeps no extra
    // button.
    QPushButton plain(model->text(), model->parentWidget());
    plain.setGeometry(model->geometry());
    plain.setFont(font);
    plain.setPalette(palette);
    // Styles draw a disabled caption in other colours, so the copy has to be in the same state for
    // the pictures to be comparable.
    plain.setEnabled(model->isEnabled());
    // grab() paints the widget on request, so the copy never has to be shown.
    return plain.grab().toImage();
}

// What the window shows of `control` now: its pixels in the window's backing store, which only
// change when the control is painted.
QImage shownPicture(QWidget *control)
{
    // grabWindow() takes coordinates inside the top-level window, hence the mapping from the
    // control's own origin.
    QWidget *window = control->window();
    const QPoint at = control->mapTo(window, QPoint(0, 0));
    // Both picture helpers convert to RGB32 because QImage equality also compares the format;
    // equal pixels in two formats would count as different.
    return window->screen()
        ->grabWindow(window->winId(), at.x(), at.y(), control->width(), control->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// What `control` draws in the state it is in.
QImage currentPicture(QWidget *control)
{
    // Paints afresh instead of reading the screen. If a control changed state but was not
    // repainted, this picture and that of shownPicture() differ.
    return control->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// With `enabled` false this asks whether each listed control is disabled, which is stricter than
// "not all enabled". One control in the other state is enough for a false result.
bool allEnabled(const MainWindowControls &window, bool enabled)
{
    for (QWidget *control : settingControls(window)) {
        if (control->isEnabled() != enabled)
            return false;
    }
    return true;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the test
// of the same name.
class TestMainWindow : public ProgramTest
{
    Q_OBJECT

private slots:
    // Runs before each test and again for each data row, so frames, dialogs and graph steps are
    // counted from a new program.
    void init() { m_program = std::make_unique<ProgramFixture>(); }
    // Runs even if a check has left the test early. Without the reset here, init() would build the
    // new program while the old one was still alive, since the assignment destroys the old one
    // last.
    void cleanup() { m_program.reset(); }

    void layoutAtStart();
    void listsAtStart();
    void powerButtonStandsOutOnlyWhileEnabled();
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
    void connectionHoldsThePortLockUntilUnticked();
    void timerReadingInsideARealOpenBox();
    void controlIsDrawnInItsNewStateWhileItsBoxIsUp_data();
    void controlIsDrawnInItsNewStateWhileItsBoxIsUp();
    void logWindowToggleAndDocking();
    void editingPortListTakesEffectAtNextConnect();
    void portFieldShowsWholeNames_data();
    void portFieldShowsWholeNames();
    void discoveryAtStartAndOnDeviceChange();
};

void TestMainWindow::layoutAtStart()
{
    QCOMPARE(mainWindow().windowTitle(), QStringLiteral("Измеритель мощности СВЧ"));
    // Measures the central widget, not the window, so the menu bar and frame do not enter into the
    // size.
    QCOMPARE(mainWindow().centralWidget()->size(), QSize(273, 457));
    QCOMPARE(mainWindow().pos(), QPoint(174, 271));
    QVERIFY(!(mainWindow().windowFlags() & Qt::WindowMaximizeButtonHint));
    // Equal minimum and maximum sizes mean that the window cannot be resized.
    QCOMPARE(mainWindow().minimumSize(), mainWindow().maximumSize());

    struct Place
    {
        QWidget *control;
        QRect rect;
        QString caption;
    };
    // Positions are relative to each control's parent. The caption is compared for buttons only;
    // the other rows carry it as information.
    const Place places[] = {
        {controls().statusButton, {184, 61, 75, 25}, QStringLiteral("Состояние")},
        {controls().powerButton, {168, 184, 97, 33}, QStringLiteral("Мощность")},
        {controls().resetButton, {184, 32, 75, 25}, QStringLiteral("Сброс")},
        {controls().continuousBox, {184, 160, 89, 17}, QStringLiteral("Непрерывно")},
        {controls().connectBox, {16, 208, 121, 17}, QStringLiteral("Установить связь")},
        {controls().lightBox, {16, 8, 49, 17}, QStringLiteral("Свет")},
        {controls().preaveragingBox, {184, 144, 89, 17}, QStringLiteral("ССПУ")},
        {controls().peakHoldBox, {184, 128, 89, 17}, QStringLiteral("Макс. знач.")},
        {controls().trendGraph, {8, 232, 257, 217}, QString()},
        {controls().readingDisplay, {16, 32, 161, 45}, QStringLiteral("989,9мкВт")},
        {controls().deviceList, {88, 5, 169, 21}, QString()},
    };
    for (const Place &place : places) {
        QCOMPARE(place.control->geometry(), place.rect);
        // The cast gives null for anything that is not a button, such as the graph, so its caption
        // is skipped. The reading display's text gets its own check after the loop.
        if (auto *button = qobject_cast<QAbstractButton *>(place.control))
            QCOMPARE(button->text(), place.caption);
    }
    QCOMPARE(controls().readingDisplay->text(), QStringLiteral("989,9мкВт"));
    QCOMPARE(controls().preaveragingBox->toolTip(),
             QStringLiteral("Считывание С Предварительным Усреднением"));

    // Nothing that talks to the instrument may be usable before the first connect, while the port
    // choice and the connect box must be.
    QVERIFY(allEnabled(controls(), false));
    QVERIFY(controls().portList->isEnabled());
    QVERIFY(controls().deviceList->isEnabled());
    QVERIFY(controls().connectBox->isEnabled());
    QVERIFY(!controls().connectBox->isChecked());
    QVERIFY(!mainWindow().port().isOpen());
    QVERIFY(!controls().measurementTimer->isActive());

    // Collected in menu bar order, so a moved, added or missing entry fails the comparison as much
    // as a changed caption does.
    QStringList menu;
    for (QAction *action : mainWindow().menuBar()->actions())
        menu.append(action->text());
    QCOMPARE(menu, QStringList({"АвтоПоиск", "English", "Протокол", "Память", "Связь"}));
    QCOMPARE(controls().storeMenu->title(), QStringLiteral("Сохранить в:"));
    QCOMPARE(controls().storeMenu->actions().size(), 3);

    QVERIFY(!logWindow().isVisible());
    QCOMPARE(logWindow().upperUnitsLabel->text(), QStringLiteral("дБм  ->"));
}

void TestMainWindow::listsAtStart()
{
    // 0,1 stands first, then steps of 0,5 up to 18,0: 1 + 36 = 37 entries. From index 1 on, the
    // frequency is index x 0,5, so index 36 gives 18,0.
    QCOMPARE(controls().frequencyList->count(), 37);
    QCOMPARE(controls().frequencyList->itemText(0), QStringLiteral("0,1ГГц"));
    QCOMPARE(controls().frequencyList->itemText(1), QStringLiteral("0,5ГГц"));
    QCOMPARE(controls().frequencyList->itemText(2), QStringLiteral("1,0ГГц"));
    QCOMPARE(controls().frequencyList->itemText(36), QStringLiteral("18,0ГГц"));
    QCOMPARE(controls().frequencyList->currentIndex(), 0);
    // The field shows "1" although no entry is selected, so at this point the index does not tell
    // the averaging; the text does.
    QCOMPARE(controls().averagingList->currentIndex(), -1);
    QCOMPARE(controls().averagingList->currentText(), QStringLiteral("1"));
    QCOMPARE(controls().offsetList->count(), 61);
    QCOMPARE(controls().portList->count(), 10);
    QCOMPARE(controls().portList->currentText(), QStringLiteral("COM4"));
    QCOMPARE(controls().referenceList->currentText(), QStringLiteral("Текущего"));
    // No converter in the fake device source: the discovery placeholder.
    QCOMPARE(controls().deviceList->currentText(), QStringLiteral("Устройство не обнаружено"));
}

// Compares the button with freshly drawn plain ones instead of stored pictures, so the test does
// not depend on one style or font.
void TestMainWindow::powerButtonStandsOutOnlyWhileEnabled()
{
    QPushButton *power = controls().powerButton;
    // Taken from the reset button, which has no colouring of its own, as the reference for an
    // ordinary button.
    const QPalette palette = controls().resetButton->palette();
    // Starts from the button's own font so that family and size agree and only the weight is set
    // by the test.
    QFont plain = power->font();
    plain.setBold(false);
    // Before the first connect: as any disabled button with its caption would look, as "Сброс"
    // and "Состояние" do.
    QVERIFY(!power->isEnabled());
    QCOMPARE(power->grab().toImage(), plainButtonPicture(power, plain, palette));

    m_program->connect();
    QVERIFY(power->isEnabled());
    QPalette red = palette;
    // A role given without a colour group is set for all groups. The comparison is made while the
    // button is enabled.
    red.setColor(QPalette::ButtonText, Qt::red);
    QFont bold = power->font();
    bold.setBold(true);
    QCOMPARE(power->grab().toImage(), plainButtonPicture(power, bold, red));

    // Disabled again, it looks disabled again.
    power->setEnabled(false);
    QCOMPARE(power->grab().toImage(), plainButtonPicture(power, plain, palette));
}

void TestMainWindow::connectReadsStatusAndUnlocks()
{
    // The state must be in the simulator before connect(), because connecting is what queries it.
    VirtualInstrument::State state;
    state.frequency = 5;
    state.averaging = 8;
    state.units = 1;
    state.offset = 10;
    m_program->sim.setState(state);

    m_program->connect();

    QVERIFY(controls().connectBox->isChecked());
    QVERIFY(m_program->dialogs.entries.isEmpty());
    // A successful connect leaves one black marker in the graph. A failed connect or a later
    // untick brings the count to two.
    QCOMPARE(m_program->stepsWith(Qt::black), 1);
    // The reported frequency 5 is a list index: 5 x 0,5 = 2,5. Averaging 8 and offset 10 come back
    // as the same numbers in their lists.
    QCOMPARE(controls().frequencyList->currentText(), QStringLiteral("2,5ГГц"));
    QCOMPARE(controls().averagingList->currentText(), QStringLiteral("8"));
    QCOMPARE(controls().unitsList->currentText(), QStringLiteral("дБм"));
    QCOMPARE(controls().offsetList->currentText(), QStringLiteral("10"));
    QCOMPARE(logWindow().upperUnitsLabel->text(), QStringLiteral("дБм  ->"));
    QCOMPARE(logWindow().lowerUnitsLabel->text(), QStringLiteral("дБм  ->"));
    QVERIFY(allEnabled(controls(), true));
    // The link is ticked but the port is closed: it is opened for an exchange and closed after it.
    QVERIFY(!mainWindow().port().isOpen());
    // The length is given because the request ends in a zero byte, which a plain C string would
    // drop. The exact list also proves that connecting sends one request and no more.
    QCOMPARE(m_program->sim.frames(), QList<QByteArray>{QByteArray("ST\0", 3)});
}

void TestMainWindow::readingShowsReplyAndFeedsGraph_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<QString>("display");
    QTest::addColumn<bool>("point");
    QTest::addColumn<int>("graph");
    // The unit arrives as one byte per Cyrillic letter and must be shown as readable text.
    QTest::newRow("microwatts") << QByteArray("989,9") << QByteArray("\xEC\xEA\xC2\xF2")
                                << "989,9мкВт" << true << 1;
    // Both decibel rows with a point agree with adding 70 and cutting the fraction: -12.3 + 70 =
    // 57.7 gives 57.
    QTest::newRow("dBm with a point")
        << QByteArray("-12.3") << QByteArray("dBm") << "-12.3dBm" << true << 57;
    // The space stays on the display but does not split the number: the graph value 25 agrees with
    // twice 12,5.
    QTest::newRow("spaces in the value")
        << QByteArray("1 2,5") << QByteArray("\xEC\xC2\xF2") << "1 2,5мВт" << true << 25;
    // The trailing space makes the unit one that the graph does not plot, while the display still
    // shows it as sent. The last column is not compared when no point is expected.
    QTest::newRow("unit with a trailing space")
        << QByteArray("-20,0") << QByteArray("dBm ") << "-20,0dBm " << false << 0;
    // A value under the graph's range is kept, not clamped to zero: -71,5 + 70 = -1,5, and cutting
    // the fraction gives -1.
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
    // Drops the status request sent by connect(), so that the frame check at the end sees the
    // reading alone.
    m_program->sim.clearFrames();
    m_program->sim.setFixedReading(value, unit);
    // Connecting has already put a marker in the graph, so the test compares with this count and
    // not with zero.
    const auto stepsBefore = controls().trendGraph->steps().size();

    ProgramFixture::click(controls().powerButton);

    // Lists the texts of unexpected dialogs in the failure message, since a bare count would not
    // tell what went wrong.
    QVERIFY2(m_program->dialogs.entries.isEmpty(),
             qPrintable(m_program->dialogs.texts().join('|')));
    QCOMPARE(controls().readingDisplay->text(), display);
    const auto &steps = controls().trendGraph->steps();
    QCOMPARE(steps.size(), stepsBefore + 1); // the graph moves on, point or not
    const std::vector<PerformanceGraph::Point> &last = steps.back();
    // A reading without a plottable value still takes up a step, which keeps the graph's time axis
    // even.
    if (!point) {
        QVERIFY(last.empty());
    } else {
        QCOMPARE(last.size(), std::size_t(1));
        QCOMPARE(last.front().value, graph);
        QCOMPARE(last.front().colour.red(), 255);
    }
    QVERIFY(!mainWindow().port().isOpen());
    // The reading request is a single zero byte. It is built by count and character because the
    // literal "\0" would give an empty array.
    QCOMPARE(m_program->sim.frames(), QList<QByteArray>{QByteArray(1, '\0')});
}

void TestMainWindow::badRepliesNeverBreakTheReading_data()
{
    using Fault = VirtualInstrument::Fault;
    // The fault travels as an int, which needs no metatype declaration, and is cast back to the
    // enum in the test.
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("parameter");
    QTest::addColumn<QString>("shown"); // what the error display shows; empty: nothing
    // The meaning of the parameter depends on the fault: for ShortReply it is the number of bytes
    // sent, for BadUnit it picks the variant.
    QTest::newRow("garbage") << int(Fault::Garbage) << 0 << QString();
    QTest::newRow("one byte") << int(Fault::ShortReply) << 1 << QString();
    QTest::newRow("five bytes: no unit") << int(Fault::ShortReply) << 5 << QString();
    QTest::newRow("eight bytes") << int(Fault::ShortReply) << 8 << QString();
    QTest::newRow("unit with a trailing space") << int(Fault::BadUnit) << 0 << QString();
    QTest::newRow("unit in another case") << int(Fault::BadUnit) << 3 << QString();
    QTest::newRow("slow bytes within the interval") << int(Fault::Trickle) << 10 << QString();
    // The one row that expects a message: a damaged unit or a short reply is tolerated, but this
    // text cannot be turned into a number.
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

    ProgramFixture::click(controls().powerButton);

    // Compares the whole list, so a row with an empty `shown` also fails on an unexpected message.
    QCOMPARE(m_program->dialogs.texts(), shown.isEmpty() ? QStringList() : QStringList{shown});
    // A damaged reply still counts as answered, which shows that the request went out once and was
    // not repeated.
    QCOMPARE(m_program->sim.readingsAnswered(), 1);
    QVERIFY(!controls().readingDisplay->text().isEmpty());
    // Each reply is followed by a readable next one: nothing was left behind in the port.
    m_program->sim.setFault(VirtualInstrument::Fault::None);
    m_program->sim.setFixedReading("-5,0", "dBm");
    ProgramFixture::click(controls().powerButton);
    // The value field is five characters wide, so the four characters of "-5,0" get a space in
    // front. Bytes left over from the bad reply would spoil this exact text.
    QCOMPARE(controls().readingDisplay->text(), QStringLiteral(" -5,0dBm"));
    QVERIFY(!mainWindow().port().isOpen());
}

void TestMainWindow::missingPortGivesTwoMarkersAndOneMessage()
{
    // Maps COM9 to a path that does not exist. The name has to be in the port field before the
    // click, because connecting reads it from there.
    m_program->config.set(QStringLiteral("ports/COM9"), QStringLiteral("/dev/pmeter-no-such-port"));
    controls().portList->setEditText(QStringLiteral("COM9"));

    ProgramFixture::click(controls().connectBox);

    // One marker for the attempt and one for the box being unticked again.
    QCOMPARE(m_program->stepsWith(Qt::black), 2);
    // Unticking the box from the program must not add a message of its own to that of the failed
    // connect.
    QCOMPARE(m_program->dialogs.entries.size(), 1);
    QCOMPARE(m_program->dialogs.entries[0].kind, Dialogs::Kind::ErrorBox);
    QCOMPARE(m_program->dialogs.entries[0].text, kNoDevice);
    QCOMPARE(m_program->dialogs.entries[0].caption, QStringLiteral("Error"));
    QVERIFY(!controls().connectBox->isChecked());
    QVERIFY(!controls().continuousBox->isChecked());
    // The controls stay locked because the port was never opened. Compare the silent instrument,
    // where they are unlocked.
    QVERIFY(allEnabled(controls(), false));
    QVERIFY(!mainWindow().port().isOpen());
    QVERIFY(!controls().measurementTimer->isActive());
}

void TestMainWindow::portHeldByAnotherProgram()
{
    ComPort other;
    // Whatever name is asked for, this port leads to the simulator's device, the same one that the
    // window is about to use.
    other.setDeviceResolver([this](const QString &) { return m_program->sim.slavePath(); });
    other.open();

    m_program->connect();

    QCOMPARE(m_program->dialogs.texts(), QStringList{kNoDevice});
    QVERIFY(!controls().connectBox->isChecked());
    // The refusal comes before anything is sent, so the other program's exchange is not disturbed.
    QVERIFY(m_program->sim.frames().isEmpty());
    QCOMPARE(m_program->stepsWith(Qt::black), 2);
}

void TestMainWindow::silentInstrumentOnConnectUnlocksButUnticks()
{
    m_program->sim.setFault(VirtualInstrument::Fault::Silent);

    m_program->connect();

    QCOMPARE(m_program->dialogs.entries.size(), 1);
    QCOMPARE(m_program->dialogs.entries[0].text, kCheckPower);
    QCOMPARE(m_program->dialogs.entries[0].caption, QStringLiteral("ERROR!"));
    QVERIFY(!controls().connectBox->isChecked());
    QCOMPARE(m_program->stepsWith(Qt::black), 2);
    // The port did open, so the controls are unlocked although the status query got no reply and
    // the connect box is unticked.
    QVERIFY(allEnabled(controls(), true));
    QVERIFY(!mainWindow().port().isOpen());
}

void TestMainWindow::silentInstrumentOnReading()
{
    m_program->connect();
    // Set after connect(), since a silent instrument would already make the status query fail.
    m_program->sim.setFault(VirtualInstrument::Fault::Silent);
    const QString shownBefore = controls().readingDisplay->text();
    const auto stepsBefore = controls().trendGraph->steps().size();

    ProgramFixture::click(controls().powerButton);

    QCOMPARE(m_program->dialogs.texts(), QStringList{kCheckPower});
    QCOMPARE(m_program->dialogs.entries[0].caption, QStringLiteral("ERROR!"));
    QCOMPARE(controls().readingDisplay->text(), shownBefore);
    // Unlike a reading without a point, a reading without a reply adds no step at all.
    QCOMPARE(controls().trendGraph->steps().size(), stepsBefore);
    QVERIFY(controls().connectBox->isChecked()); // the link stays; only continuous measurement ends
    QVERIFY(!mainWindow().port().isOpen());
}

void TestMainWindow::timerReadingRearmsOnlyWhileContinuous()
{
    m_program->connect();
    // Ticking the box starts the timer by itself; the first timed reading does not need a click.
    controls().continuousBox->setChecked(true);
    QVERIFY(controls().measurementTimer->isActive());
    QCOMPARE(controls().measurementTimer->interval(), 5000);

    m_program->sim.clearFrames();
    // Calls the timer's handler at once instead of waiting out the 5000 ms.
    controls().measurementTimer->fire();
    QCOMPARE(m_program->sim.readingsAnswered(), 1);
    // Active again after the reading: the handler re-arms the timer at its end if continuous
    // measurement is still on.
    QVERIFY(controls().measurementTimer->isActive());
    QVERIFY(m_program->dialogs.entries.isEmpty());

    // No reply: the message once, continuous measurement ends, the timer stays off.
    m_program->sim.setFault(VirtualInstrument::Fault::Silent);
    controls().measurementTimer->fire();
    QCOMPARE(m_program->dialogs.texts(), QStringList{kCheckPower});
    QVERIFY(!controls().continuousBox->isChecked());
    QVERIFY(!controls().measurementTimer->isActive());
    QVERIFY(logWindow().isEnabled());
}

void TestMainWindow::valueThatIsNoNumberEndsTheReading()
{
    m_program->connect();
    controls().continuousBox->setChecked(true);
    // Set after connecting, so that only the timed reading meets the unreadable value.
    m_program->sim.setFixedReading("ab,c", "dBm");
    const auto stepsBefore = controls().trendGraph->steps().size();

    // A timer reading: the error leaves the handler before it re-arms the timer. The tick comes
    // through the application object like a real one, so its guard shows the error.
    controls().measurementTimer->setInterval(1);
    // Runs the event loop until the tick has been handled and its error recorded, or the time
    // limit passes.
    QTRY_COMPARE(m_program->dialogs.entries.size(), 1);

    QCOMPARE(m_program->dialogs.entries[0].kind, Dialogs::Kind::ErrorDisplay);
    QCOMPARE(m_program->dialogs.entries[0].text,
             QStringLiteral("'ab,c' is not a valid floating point value."));
    QCOMPARE(m_program->dialogs.entries[0].caption, QStringLiteral("Измеритель мощности СВЧ"));
    QCOMPARE(controls().readingDisplay->text(),
             QStringLiteral(" ab,cdBm")); // the value field as sent
    // The display is written before the number is converted and the graph moves after it, so the
    // error falls between the two.
    QCOMPARE(controls().trendGraph->steps().size(), stepsBefore);
    QVERIFY(mainWindow().port().isOpen()); // the next exchange closes it
    QVERIFY(controls().continuousBox->isChecked());
    QVERIFY(!controls().measurementTimer->isActive()); // paused until the operator unticks the box

    // The next exchange finds the port open, uses it and closes it.
    m_program->sim.clearFixedReading();
    ProgramFixture::click(controls().powerButton);
    // Still the one message from before: finding the port already open is not an error for the
    // next exchange.
    QCOMPARE(m_program->dialogs.entries.size(), 1);
    QVERIFY(!mainWindow().port().isOpen());
}

void TestMainWindow::hangUpInMidReplyIsShownAndLeavesThePortOpen()
{
    m_program->connect();
    m_program->sim.setFault(VirtualInstrument::Fault::HangUp, 4);

    ProgramFixture::click(controls().powerButton);

    QCOMPARE(m_program->dialogs.entries.size(), 1);
    // Shown by the application's general error display, not by the window's own error box that
    // reports a silent instrument.
    QCOMPARE(m_program->dialogs.entries[0].kind, Dialogs::Kind::ErrorDisplay);
    // Looks for one word only, because the rest of the message is not fixed; a failure prints the
    // whole text.
    QVERIFY2(m_program->dialogs.entries[0].text.contains(QLatin1String("disconnected")),
             qPrintable(m_program->dialogs.entries[0].text));
    QVERIFY(mainWindow().port().isOpen());

    // The operator unticks the box: the dead port is closed without a word.
    controls().connectBox->setChecked(false);
    QVERIFY(!mainWindow().port().isOpen());
    QCOMPARE(m_program->dialogs.entries.size(), 1);
}

void TestMainWindow::untickingKeepsControlsEnabledAndSendsNothing()
{
    m_program->connect();
    controls().continuousBox->setChecked(true);
    m_program->sim.clearFrames();

    controls().connectBox->setChecked(false);

    // The first marker comes from connecting, the second from unticking.
    QCOMPARE(m_program->stepsWith(Qt::black), 2);
    QVERIFY(!controls().continuousBox->isChecked());
    QVERIFY(!controls().measurementTimer->isActive());
    // This also gives the clicks below their meaning: a disabled control would ignore them, and an
    // empty frame list would prove nothing.
    QVERIFY(allEnabled(controls(), true));

    ProgramFixture::click(controls().powerButton);
    ProgramFixture::click(controls().lightBox);
    ProgramFixture::click(controls().statusButton);
    QVERIFY(m_program->sim.frames().isEmpty());
    QVERIFY(m_program->dialogs.entries.isEmpty());
}

void TestMainWindow::timerReadingInsideARealOpenBox()
{
    // A real box this time: the manual reading's "Проверьте питание" waits in its nested loop,
    // a timer reading runs meanwhile and uses the port the manual reading left open.
    m_program->connect();
    controls().continuousBox->setChecked(true);
    m_program->sim.setFault(VirtualInstrument::Fault::Silent);
    // Without the recorder the program opens a real message box, whose nested event loop this test
    // needs.
    setDialogs(nullptr);

    int timerReadingsInside = 0;
    bool portOpenWhenTimerRan = false;
    // The click below does not return while the box is open, so the work inside has to come from a
    // timer that the box's loop serves.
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
            QVERIFY(mainWindow().isEnabled()); // no owner, not modal: the window stays usable
            // The driver ticks every 10 ms and may meet the box more than once; the timed reading
            // belongs to the first meeting.
            if (timerReadingsInside == 0) {
                // The instrument must answer now, or the timed reading would end in another box.
                m_program->sim.setFault(VirtualInstrument::Fault::None);
                // Read before fire(), because the timed reading closes the port when it is done.
                portOpenWhenTimerRan = mainWindow().port().isOpen();
                controls().measurementTimer->fire();
                ++timerReadingsInside;
            }
            // Ends the nested loop, which lets the manual reading's handler finish and the click
            // return.
            box->button(QMessageBox::Ok)->click();
            return;
        }
    });
    driver.start();
    ProgramFixture::click(controls().powerButton);
    driver.stop();
    // Puts the recorder back, so that later messages are recorded again and do not wait for an
    // operator.
    setDialogs(&m_program->dialogs);

    QCOMPARE(timerReadingsInside, 1);
    QVERIFY(portOpenWhenTimerRan);
    // The silent manual reading does not count; the one answered is the timed reading.
    QCOMPARE(m_program->sim.readingsAnswered(), 1);
    // After the box: continuous measurement ends and the port is closed.
    QVERIFY(!controls().continuousBox->isChecked());
    QVERIFY(!controls().measurementTimer->isActive());
    QVERIFY(!mainWindow().port().isOpen());
}

void TestMainWindow::controlIsDrawnInItsNewStateWhileItsBoxIsUp_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("byKey"); // Space with the focus on it; else a click of the mouse
    QTest::addColumn<QString>("box");
    // "Свет" with the instrument's line gone: the link's box, and the box stays ticked.
    QTest::newRow("Свет, Space") << "lightBox" << true << kNoDevice;
    QTest::newRow("Свет, mouse") << "lightBox" << false << kNoDevice;
    QTest::newRow("ССПУ, mouse") << "preaveragingBox" << false << kNoDevice;
    // The connect box with no device behind its port: unticked again before the box.
    QTest::newRow("connect box, Space") << "connectBox" << true << kNoDevice;
    QTest::newRow("connect box, mouse") << "connectBox" << false << kNoDevice;
    // A button draws itself before its handler runs.
    QTest::newRow("Мощность, mouse") << "powerButton" << false << kNoDevice;
}

void TestMainWindow::controlIsDrawnInItsNewStateWhileItsBoxIsUp()
{
    QFETCH(QString, control);
    QFETCH(bool, byKey);
    QFETCH(QString, box);
    // Two ways to make an exchange fail: the connect box gets a port without a device, the other
    // controls get a live link whose instrument then goes away.
    if (control == QLatin1String("connectBox")) {
        m_program->config.set(QStringLiteral("ports/COM9"),
                              QStringLiteral("/dev/pmeter-no-such-port"));
        controls().portList->setEditText(QStringLiteral("COM9"));
    } else {
        m_program->connect();
        m_program->sim.stop();
    }
    // Looks the control up by object name, so the names in the data rows must match those set in
    // the window.
    auto *widget = mainWindow().findChild<QAbstractButton *>(control);
    QVERIFY(widget && widget->isEnabled());
    mainWindow().show();
    mainWindow().activateWindow();
    // Key presses and focus need an active window, and the picture of the window needs one that is
    // really shown.
    QVERIFY(QTest::qWaitForWindowActive(&mainWindow()));

    QImage shown;
    QImage current;
    bool wasChecked = false;
    // Runs at the moment a box would be open, which is inside the control's handler. Pictures
    // taken after the click would miss a control that is repainted too late.
    m_program->dialogs.inside = [&](const RecordingDialogs::Entry &) {
        // What a real box's event loop does first.
        QCoreApplication::processEvents();
        shown = shownPicture(widget);
        current = currentPicture(widget);
        wasChecked = widget->isChecked();
    };
    if (byKey) {
        widget->setFocus();
        QVERIFY(widget->hasFocus());
        QTest::keyClick(widget, Qt::Key_Space);
    } else {
        // Sent to the native window and not to the control, so the click finds its way to the
        // control as a real one does.
        QTest::mouseClick(mainWindow().windowHandle(), Qt::LeftButton, {},
                          widget->mapTo(&mainWindow(), widget->rect().center()));
    }
    QCOMPARE(m_program->dialogs.texts(), QStringList{box});
    // The light and pre-averaging boxes are still ticked, the connect box has already been
    // unticked, and the power button cannot be checked, so false is expected for the last two.
    QCOMPARE(wasChecked, control != QLatin1String("connectBox") && widget->isCheckable());
    QVERIFY(!widget->isDown());
    // Two null images compare equal, so without this check the comparison below would pass even if
    // no picture had been taken.
    QVERIFY(!current.isNull());
    QCOMPARE(shown, current);
}

void TestMainWindow::logWindowToggleAndDocking()
{
    mainWindow().show();
    QVERIFY(QTest::qWaitForWindowExposed(&mainWindow()));
    const QPoint logPlace = logWindow().pos();

    controls().logWindowAction->trigger();
    QVERIFY(logWindow().isVisible());
    controls().logWindowAction->trigger();
    QVERIFY(!logWindow().isVisible());
    // Hiding and showing must not let the window system place the log window anew.
    QCOMPARE(logWindow().pos(), logPlace);

    // Moved 40 right and 10 up: the hidden log window follows by the same.
    const QPoint start = mainWindow().pos();
    mainWindow().move(start + QPoint(40, -10));
    // The move is reported through the event loop, so the position may follow a little later.
    QTRY_COMPARE(logWindow().pos(), logPlace + QPoint(40, -10));
    QCOMPARE(mainWindow().titleBarMoveStart().x(), start.x());

    // Moving the log window never moves the main window.
    logWindow().move(logWindow().pos() + QPoint(5, 5));
    QCOMPARE(mainWindow().pos(), start + QPoint(40, -10));
}

void TestMainWindow::editingPortListTakesEffectAtNextConnect()
{
    m_program->connect();
    QCOMPARE(mainWindow().port().portName(), QStringLiteral("COM4"));
    // Typed in lower case on purpose; after the next connect the port name is expected in
    // capitals.
    controls().portList->setEditText(QStringLiteral("com7"));
    ProgramFixture::click(controls().powerButton);
    // COM7 leads nowhere yet, so an answered reading shows that the edited text was not used.
    QCOMPARE(m_program->sim.readingsAnswered(), 1); // still COM4

    controls().connectBox->setChecked(false);
    // Both names now lead to the same simulator. The mapping must exist before the box is ticked.
    m_program->config.set(QStringLiteral("ports/COM7"), m_program->sim.slavePath());
    m_program->sim.clearFrames();
    controls().connectBox->setChecked(true);
    QCOMPARE(mainWindow().port().portName(), QStringLiteral("COM7"));
    QCOMPARE(m_program->sim.frames(), QList<QByteArray>{QByteArray("ST\0", 3)});
}

void TestMainWindow::discoveryAtStartAndOnDeviceChange()
{
    // The creation handler ran one pass, before the log window existed.
    QCOMPARE(m_program->devices.enumerations, 1);

    m_program->connect();
    m_program->devices.setDevices({FakeDeviceSource::ftdi("USB Serial Port (COM3)"),
                                   FakeDeviceSource::ftdi("USB Serial Port (COM5)")});
    QVERIFY(mainWindow().deviceMonitor());
    // Emitted by hand in place of a real plug event; the handler runs a second discovery pass.
    emit mainWindow().deviceMonitor()->devicesChanged();

    QCOMPARE(m_program->devices.enumerations, 2);
    QCOMPARE(controls().deviceList->count(), 2);
    // With two converters found, the last one is selected and its port name goes into the port
    // field.
    QCOMPARE(controls().deviceList->currentText(), QStringLiteral("USB Serial Port (COM5)"));
    QCOMPARE(controls().portList->currentText(), QStringLiteral("COM5"));
    // The port in use changes only at the next connect.
    QCOMPARE(mainWindow().port().portName(), QStringLiteral("COM4"));
    QVERIFY(controls().connectBox->isChecked());

    // Picking the first entry takes its port name; "АвтоПоиск" runs the pass again.
    controls().deviceList->setCurrentIndex(0);
    // Changing the index from code does not emit activated(), which Qt keeps for a choice by the
    // user, so the test emits it itself.
    emit controls().deviceList->activated(0);
    QCOMPARE(controls().portList->currentText(), QStringLiteral("COM3"));
    controls().autoDetectAction->trigger();
    QCOMPARE(m_program->devices.enumerations, 3);
    // The new pass selects the last converter again and so replaces the operator's choice of COM3.
    QCOMPARE(controls().portList->currentText(), QStringLiteral("COM5"));
}

void TestMainWindow::portFieldShowsWholeNames_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : {"COM1", "COM4", "COM33", "COM64", "COM88", "COM96"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestMainWindow::portFieldShowsWholeNames()
{
    QFETCH(QString, name);
    mainWindow().show();
    QVERIFY(QTest::qWaitForWindowExposed(&mainWindow()));
    QLineEdit *field = controls().portList->lineEdit();
    field->setText(name);

    // The line edit keeps two pixels blank on either side; the letters must fit between.
    const QRect ink = field->fontMetrics().tightBoundingRect(name);
    // The right edge of the ink counted from where the text starts: the left offset takes up room
    // as well as the letters' width.
    const int needed = ink.x() + ink.width();
    QVERIFY2(needed <= field->width() - 4,
             qPrintable(
                 QStringLiteral("%1 px of letters in %2 px").arg(needed).arg(field->width() - 4)));
    // The names have to fit at the designed size; widening the list would satisfy the check above
    // but break the layout.
    QCOMPARE(controls().portList->geometry(), QRect(16, 184, 57, 21));
}

void TestMainWindow::connectionHoldsThePortLockUntilUnticked()
{
    const QDir locks(LockFile::directory());
    const QStringList lockFiles{QStringLiteral("LCK..*")};
    // The counts below hold only if no lock is left from elsewhere in this directory.
    QVERIFY(locks.entryList(lockFiles, QDir::Files).isEmpty());

    m_program->connect();
    QVERIFY(!mainWindow().port().isOpen());
    // The lock outlives the exchange: the port is closed between readings, yet another program
    // that honours lock files is kept out.
    QCOMPARE(locks.entryList(lockFiles, QDir::Files).size(), 1);
    ProgramFixture::click(controls().powerButton);
    QVERIFY(m_program->dialogs.entries.isEmpty());
    // Still one file after the reading: the exchange neither gave the lock up nor added a second
    // one.
    QCOMPARE(locks.entryList(lockFiles, QDir::Files).size(), 1);

    controls().connectBox->setChecked(false);
    QVERIFY(locks.entryList(lockFiles, QDir::Files).isEmpty());
}

PMETER_TEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
