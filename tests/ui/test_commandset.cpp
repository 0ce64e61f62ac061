// The instrument command set end to end: every settings handler's frame as the virtual
// instrument receives it, the status query, and the identification read.
#include "platform/cp1251.h"
#include "platform/timer.h"
#include "programtest.h"
#include "testmain.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <cstdint>
#include <functional>
#include <memory>

namespace {

using Operation = std::function<void()>;

// Expected when a port other than COM1 and COM2 gives no answer, and also when the state button
// gets none on a link that was already up.
const QString kCheckPower = QStringLiteral("Проверьте питание");
// Expected only when the silent port is exactly COM1 or COM2. It ends with the same advice as the
// plain message, so the tests compare whole texts.
const QString kPhysicalPorts =
    QStringLiteral("COM1 и COM2 - чаще всего физические порты. Проверьте питание");

// Builds a three-byte command: exactly two bytes are read from `letters`, then one argument byte.
// The cast keeps the low eight bits, so 129 becomes 0x81 and 255 becomes 0xFF.
QByteArray frame(const char *letters, int argument)
{
    QByteArray bytes(letters, 2);
    bytes.append(static_cast<char>(argument));
    return bytes;
}

// Goes out on connecting as well as from the state button, so a test that connects has to take
// this frame off the list before it checks its own.
const QByteArray kStatusRequest = frame("ST", 0);
// Three 0xFF bytes rather than two letters and an argument, which is why it is not built with
// frame().
const QByteArray kReset(3, '\xFF');
// The length is given because the fourth byte is zero: without it the constructor would stop there
// and keep three bytes instead of six.
const QByteArray kMemoryRead("\x80\x62\xFF\x00RZ", 6);

} // namespace

// Lets a std::function travel through a QTest data column and QFETCH. The macro has to stand at
// global scope, hence after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Operation)

class TestCommandSet : public ProgramTest
{
    Q_OBJECT

private slots:
    // Runs before each data row too, so every row gets a fresh program and instrument. The fixture
    // starts unconnected; the tests call connect() when they are ready, and some change the
    // settings or the instrument's behaviour first.
    void init() { m_program = std::make_unique<ProgramFixture>(); }
    void cleanup() { m_program.reset(); }

    void handlersSendTheirFrames_data();
    void handlersSendTheirFrames();
    // Reuses the rows for their operations only. The "expected" column is not fetched there,
    // because with the box clear the answer is the same for every row: no frames.
    void handlersSendNothingWithTheConnectBoxClear_data() { handlersSendTheirFrames_data(); }
    void handlersSendNothingWithTheConnectBoxClear();
    void referenceSetsUnitsBackWithoutLabels();
    void operatorEditRunsTheHandlerOnce();
    void resetEndsContinuousMeasurementBeforeTheFrame();
    void resetWithTheConnectBoxClearStillStopsTheTimer();

    void statusReplyFillsTheLists_data();
    void statusReplyFillsTheLists();
    void shortStatusReplyAppliesOnlyWhatArrived();
    void silentInstrumentOnConnect_data();
    void silentInstrumentOnConnect();
    void silentInstrumentOnStateButtonEndsTheLink();
    void statusWithTheConnectBoxClearOnlyRefreshesLabels();

    void identificationRead_data();
    void identificationRead();
};

// Each row holds an operation to run later and the frames it must cause. The rows are built before
// init() has made the fixture, so the helpers take pointers to members of the controls and look
// the widget up only when the operation runs.
void TestCommandSet::handlersSendTheirFrames_data()
{
    QTest::addColumn<Operation>("operate");
    QTest::addColumn<QList<QByteArray>>("expected");

    // Captures the list pointer and index by value, since the lambda outlives this function inside
    // the data table. Only `this` and the member pointer are needed to find the widget later.
    const auto pick = [this](ComboBox *const MainWindowControls::*list, int index) {
        return Operation([this, list, index] { ProgramFixture::pick(controls().*list, index); });
    };
    // For text that matches no item. The list is then left without a selection, index -1, and -1
    // narrowed to one byte is 255, the argument most of these rows expect.
    const auto type = [this](ComboBox *const MainWindowControls::*list, const QString &text) {
        return Operation([this, list, text] { ProgramFixture::typeInto(controls().*list, text); });
    };
    // Two clicks in one operation check both directions: a box that starts clear is ticked and
    // cleared again, so the row expects the "on" frame followed by the "off" frame.
    const auto clickTwice = [this](CheckBox *const MainWindowControls::*box) {
        return Operation([this, box] {
            ProgramFixture::click(controls().*box);
            ProgramFixture::click(controls().*box);
        });
    };
    const auto trigger = [this](QAction *const MainWindowControls::*item) {
        return Operation([this, item] { (controls().*item)->trigger(); });
    };

    // The argument is the list index, not the frequency. Index 5 is 2,5 GHz and index 36, the last
    // one, is 18,0 GHz.
    QTest::newRow("frequency 2,5GHz")
        << pick(&MainWindowControls::frequencyList, 5) << QList<QByteArray>{frame("FR", 5)};
    QTest::newRow("frequency 18,0GHz")
        << pick(&MainWindowControls::frequencyList, 36) << QList<QByteArray>{frame("FR", 36)};
    QTest::newRow("frequency typed, no item")
        << type(&MainWindowControls::frequencyList, "x") << QList<QByteArray>{frame("FR", 255)};
    QTest::newRow("units dBm") << pick(&MainWindowControls::unitsList, 1)
                               << QList<QByteArray>{frame("MG", 1)};
    QTest::newRow("units typed, no item")
        << type(&MainWindowControls::unitsList, "q") << QList<QByteArray>{frame("MG", 255)};
    // Averaging differs from the other lists: the count itself is sent, not the index. The counts
    // are powers of two, so index 3 gives 1 << 3 = 8 and index 6 gives 64.
    QTest::newRow("averaging 8 is the count")
        << pick(&MainWindowControls::averagingList, 3) << QList<QByteArray>{frame("AV", 8)};
    QTest::newRow("averaging 64") << pick(&MainWindowControls::averagingList, 6)
                                  << QList<QByteArray>{frame("AV", 64)};
    // With no item selected there is no count to send, so no frame is expected at all, where the
    // other lists send 255.
    QTest::newRow("averaging typed, no item")
        << type(&MainWindowControls::averagingList, "x") << QList<QByteArray>{};
    QTest::newRow("offset 60") << pick(&MainWindowControls::offsetList, 60)
                               << QList<QByteArray>{frame("AT", 60)};
    QTest::newRow("offset typed, no item")
        << type(&MainWindowControls::offsetList, "x") << QList<QByteArray>{frame("AT", 255)};
    QTest::newRow("reference memory 2")
        << pick(&MainWindowControls::referenceList, 2) << QList<QByteArray>{frame("RM", 2)};
    QTest::newRow("reference typed, no item")
        << type(&MainWindowControls::referenceList, "x") << QList<QByteArray>{frame("RM", 255)};
    QTest::newRow("light on, off") << clickTwice(&MainWindowControls::lightBox)
                                   << QList<QByteArray>{frame("LI", 1), frame("LI", 0)};
    // "On" is 128 here, while the light and peak hold boxes use 1.
    QTest::newRow("pre-averaging on, off") << clickTwice(&MainWindowControls::preaveragingBox)
                                           << QList<QByteArray>{frame("OD", 128), frame("OD", 0)};
    QTest::newRow("peak hold on, off") << clickTwice(&MainWindowControls::peakHoldBox)
                                       << QList<QByteArray>{frame("PH", 1), frame("PH", 0)};
    // Storing shares the letters RM with choosing a reference; the high bit tells them apart. Slot
    // 1 is stored with 128 + 1 = 129, whereas picking reference memory 2 above sends plain 2.
    QTest::newRow("store memory 1")
        << trigger(&MainWindowControls::storeSlot1Action) << QList<QByteArray>{frame("RM", 129)};
    QTest::newRow("store memory 2")
        << trigger(&MainWindowControls::storeSlot2Action) << QList<QByteArray>{frame("RM", 130)};
    QTest::newRow("store memory 3")
        << trigger(&MainWindowControls::storeSlot3Action) << QList<QByteArray>{frame("RM", 131)};
    QTest::newRow("reset") << Operation([this] { ProgramFixture::click(controls().resetButton); })
                           << QList<QByteArray>{kReset};
}

// Connects, runs the row's operation and compares everything the instrument received. Comparing
// the whole list also catches a frame sent twice or an extra status query.
void TestCommandSet::handlersSendTheirFrames()
{
    QFETCH(Operation, operate);
    QFETCH(QList<QByteArray>, expected);
    m_program->connect();
    // Checks the frame of the connect and removes it, so that the later comparison sees only what
    // the operation sent.
    QCOMPARE(m_program->takeFrames(), QList<QByteArray>{kStatusRequest});

    operate();

    QVERIFY(!mainWindow().port().isOpen()); // each command opens and closes the port
    QCOMPARE(m_program->takeFrames(), expected);
    // A failed exchange would show a message, so an empty dialog list is part of the result. The
    // texts are joined into the failure output to tell which message appeared.
    QVERIFY2(m_program->dialogs.entries.isEmpty(),
             qPrintable(m_program->dialogs.texts().join('|')));
}

// The same operations after the link has been switched off: the controls still react, but nothing
// may reach the line, the port stays closed and no message is shown.
void TestCommandSet::handlersSendNothingWithTheConnectBoxClear()
{
    QFETCH(Operation, operate);
    m_program->connect();
    controls().connectBox->setChecked(false); // the controls stay enabled
    // Drops the status request of the connect; otherwise the empty list expected below could not
    // match.
    m_program->takeFrames();

    operate();

    QVERIFY(!mainWindow().port().isOpen());
    QCOMPARE(m_program->takeFrames(), QList<QByteArray>{});
    QVERIFY2(m_program->dialogs.entries.isEmpty(),
             qPrintable(m_program->dialogs.texts().join('|')));
}

// Picking a reference moves the units list to its first item, дБ, but this is a change made by the
// program: it sends no MG frame, and the labels in the log window keep the old unit until they are
// refreshed.
void TestCommandSet::referenceSetsUnitsBackWithoutLabels()
{
    m_program->connect(); // the instrument reports dBm
    QCOMPARE(controls().unitsList->currentText(), QStringLiteral("дБм"));
    m_program->takeFrames();

    ProgramFixture::pick(controls().referenceList, 2);

    QCOMPARE(controls().unitsList->currentIndex(), 0);
    QCOMPARE(controls().unitsList->currentText(), QStringLiteral("дБ"));
    QCOMPARE(logWindow().upperUnitsLabel->text(), QStringLiteral("дБм  ->"));
    QCOMPARE(logWindow().lowerUnitsLabel->text(), QStringLiteral("дБм  ->"));
    QCOMPARE(m_program->takeFrames(), QList<QByteArray>{frame("RM", 2)}); // no units frame
}

// The handler must answer the operator's edit and nothing else. Completion, the Return key and
// selections made from code must not send the frequency a second time.
void TestCommandSet::operatorEditRunsTheHandlerOnce()
{
    m_program->connect();
    m_program->takeFrames();
    QLineEdit *edit = controls().frequencyList->lineEdit();

    // One typed character is completed to the first item that begins with it: "2" gives 2,0 GHz at
    // index 4, not 2,5 GHz at index 5.
    ProgramFixture::typeInto(controls().frequencyList, QStringLiteral("2"));
    QCOMPARE(edit->text(), QStringLiteral("2,0ГГц"));
    QCOMPARE(controls().frequencyList->currentIndex(), 4);

    // Return on a value already taken, then two selections from code. None of the three may add a
    // frame, so the single FR 4 below stems from the typing alone.
    QTest::keyClick(edit, Qt::Key_Return);
    controls().frequencyList->setCurrentIndex(9);
    controls().frequencyList->selectIndex(10);

    QCOMPARE(m_program->takeFrames(), QList<QByteArray>{frame("FR", 4)});
}

// Checks an order inside the reset handler: the timer stops, then the box is cleared, then the
// reset frame goes out. The end state alone could not show this, so a slot on the box's signal
// takes a snapshot in the middle.
void TestCommandSet::resetEndsContinuousMeasurementBeforeTheFrame()
{
    m_program->connect();
    controls().continuousBox->setChecked(true);
    QVERIFY(controls().measurementTimer->isActive());
    QVERIFY(!logWindow().isEnabled());
    m_program->takeFrames();

    // Looks at the line the moment "Непрерывно" is cleared, from inside the handler.
    bool timerOffWhenCleared = false;
    // A value no real frame list can equal. If the box were never cleared, the slot would not run
    // and the comparison with an empty list would fail instead of passing by accident.
    QList<QByteArray> framesWhenCleared{"<never cleared>"};
    // Context object of the connection. It is declared after the two locals the slot writes to, so
    // it is destroyed first and the connection ends before those references become invalid.
    QObject watcher;
    connect(controls().continuousBox, &QCheckBox::toggled, &watcher, [&](bool checked) {
        if (checked)
            return;
        // The slot runs directly within the signal, while the reset handler is still at work, so
        // it sees the timer as the handler has left it at that point.
        timerOffWhenCleared = !controls().measurementTimer->isActive();
        // Takes the frames sent so far. A reset frame that went out too early would land here and
        // be missing from the final comparison.
        framesWhenCleared = m_program->takeFrames();
    });

    ProgramFixture::click(controls().resetButton);

    QVERIFY(timerOffWhenCleared);
    QCOMPARE(framesWhenCleared, QList<QByteArray>{});
    QVERIFY(!controls().continuousBox->isChecked());
    QVERIFY(!controls().measurementTimer->isActive());
    QVERIFY(logWindow().isEnabled()); // continuous measurement has ended
    QCOMPARE(m_program->takeFrames(), QList<QByteArray>{kReset});
}

// Continuous measurement can be started with the connect box clear, so the reset has to end it in
// that state as well, though it sends no frame and shows no message.
void TestCommandSet::resetWithTheConnectBoxClearStillStopsTheTimer()
{
    m_program->connect();
    controls().connectBox->setChecked(false);
    controls().continuousBox->setChecked(true);
    QVERIFY(controls().measurementTimer->isActive());
    m_program->takeFrames();

    ProgramFixture::click(controls().resetButton);

    QVERIFY(!controls().measurementTimer->isActive());
    QVERIFY(!controls().continuousBox->isChecked());
    QCOMPARE(m_program->takeFrames(), QList<QByteArray>{});
    QVERIFY(m_program->dialogs.entries.isEmpty());
}

void TestCommandSet::statusReplyFillsTheLists_data()
{
    // Reply bytes: frequency index, averaging count, units index, offset. Shown: the texts of
    // the frequency, averaging, units and offset lists, with their selected indexes.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QList<int>>("indexes");

    // The casts keep the bit pattern, so counts over 127 survive as one byte; the test reads them
    // back through std::uint8_t and gets 128 or 255 again.
    const auto reply = [](int frequency, int averaging, int units, int offset) {
        return QByteArray{} + char(frequency) + char(averaging) + char(units) + char(offset);
    };
    QTest::newRow("5 8 1 10") << reply(5, 8, 1, 10) << QStringList{"2,5ГГц", "8", "дБм", "10"}
                              << QList<int>{5, 3, 1, 10};

    // The averaging rule on counts the list holds and counts between them.
    const struct
    {
        // The nearest count in the list wins, and the smaller one on a tie: 3 lies midway between
        // 2 and 4 and shows 2, 6 shows 4, but 7 is closer to 8. Zero shows 1, while 128 and 255
        // leave the list without a selection.
        int count;
        int index;
    } averaging[] = {{0, 0}, {1, 0}, {2, 1},  {3, 1},    {5, 2},
                     {6, 2}, {7, 3}, {64, 6}, {128, -1}, {255, -1}};
    for (const auto &row : averaging) {
        // Index -1 is handled apart because shifting by a negative amount is undefined; it stands
        // for an empty text.
        const QString item = row.index < 0 ? QString() : QString::number(1 << row.index);
        QTest::addRow("averaging count %d", row.count)
            << reply(36, row.count, 2, 60) << QStringList{"18,0ГГц", item, "Вт", "60"}
            << QList<int>{36, row.index, 2, 60};
    }

    // The next three rows each go one past a list's last index: 36 for frequency, 2 for units, 60
    // for offset. That list must lose its selection rather than keep the old one, and the other
    // lists must still be filled.
    QTest::newRow("frequency beyond the list")
        << reply(37, 1, 1, 0) << QStringList{"", "1", "дБм", "0"} << QList<int>{-1, 0, 1, 0};
    QTest::newRow("units beyond the list")
        << reply(1, 2, 3, 0) << QStringList{"0,5ГГц", "2", "", "0"} << QList<int>{1, 1, -1, 0};
    QTest::newRow("offset beyond the list")
        << reply(0, 4, 0, 61) << QStringList{"0,1ГГц", "4", "дБ", ""} << QList<int>{0, 2, 0, -1};
}

// Gives the instrument the row's state after the connect, so only the query from the state button
// can bring it to the lists.
void TestCommandSet::statusReplyFillsTheLists()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, shown);
    QFETCH(QList<int>, indexes);
    m_program->connect();
    // Selections that no row expects, so that every list has to move.
    controls().frequencyList->selectIndex(3);
    controls().averagingList->selectIndex(5);
    controls().offsetList->selectIndex(30);
    VirtualInstrument::State state;
    state.frequency = std::uint8_t(reply[0]);
    state.averaging = std::uint8_t(reply[1]);
    state.units = std::uint8_t(reply[2]);
    state.offset = std::uint8_t(reply[3]);
    sim().setState(state);
    m_program->takeFrames();

    ProgramFixture::click(controls().statusButton);

    // The order must match the columns "shown" and "indexes": frequency, averaging, units, offset.
    // The label checks below rely on it too, taking the unit from shown[2].
    ComboBox *const lists[] = {controls().frequencyList, controls().averagingList,
                               controls().unitsList, controls().offsetList};
    QStringList texts;
    QList<int> selected;
    for (ComboBox *list : lists) {
        texts.append(list->currentText());
        selected.append(list->currentIndex());
    }
    QCOMPARE(texts, shown);
    QCOMPARE(selected, indexes);
    // The labels follow the units list even when it has no selection: for units index 3 the text
    // is just the arrow with its two spaces.
    QCOMPARE(logWindow().upperUnitsLabel->text(), shown[2] + QStringLiteral("  ->"));
    QCOMPARE(logWindow().lowerUnitsLabel->text(), shown[2] + QStringLiteral("  ->"));
    QVERIFY(!mainWindow().port().isOpen());
    QVERIFY(m_program->dialogs.entries.isEmpty());
    QCOMPARE(m_program->takeFrames(), QList<QByteArray>{kStatusRequest}); // nothing sent back
}

// A reply cut to two bytes carries frequency 5 and averaging 8 only. Units and offset must keep
// what the lists showed, 1 and 20, not take the instrument's 2 and 10.
void TestCommandSet::shortStatusReplyAppliesOnlyWhatArrived()
{
    m_program->connect();
    // Units and offset differ from both what the instrument holds and the request's own bytes.
    controls().unitsList->selectIndex(1);
    controls().offsetList->selectIndex(20);
    VirtualInstrument::State state;
    state.frequency = 5;
    state.averaging = 8;
    state.units = 2;
    state.offset = 10;
    sim().setState(state);
    // Set after connect(), so the first status reply was complete and only the one asked for by
    // the button is cut.
    sim().setFault(VirtualInstrument::Fault::ShortReply, 2);

    ProgramFixture::click(controls().statusButton);

    QCOMPARE(controls().frequencyList->currentText(), QStringLiteral("2,5ГГц"));
    QCOMPARE(controls().averagingList->currentText(), QStringLiteral("8"));
    QCOMPARE(controls().unitsList->currentIndex(), 1);
    QCOMPARE(controls().offsetList->currentIndex(), 20);
    QCOMPARE(logWindow().upperUnitsLabel->text(), QStringLiteral("дБм  ->"));
    // A partial answer is not treated as silence: the link stays on and no message appears.
    QVERIFY(controls().connectBox->isChecked());
    QVERIFY(m_program->dialogs.entries.isEmpty());
}

void TestCommandSet::silentInstrumentOnConnect_data()
{
    QTest::addColumn<QString>("typed"); // into the port list
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");
    QTest::newRow("COM2") << "COM2"
                          << "COM2" << kPhysicalPorts;
    // What is typed and the resulting port name differ: lower case input ends up as COM2, which is
    // also the name the settings entry and the message depend on.
    QTest::newRow("com2 in its form") << "com2"
                                      << "COM2" << kPhysicalPorts;
    QTest::newRow("COM1") << "COM1"
                          << "COM1" << kPhysicalPorts;
    QTest::newRow("COM4") << "COM4"
                          << "COM4" << kCheckPower;
    // Begins with "COM1" but is another port, so a comparison by prefix would pick the wrong
    // message.
    QTest::newRow("COM12 is compared whole") << "COM12"
                                             << "COM12" << kCheckPower;
}

void TestCommandSet::silentInstrumentOnConnect()
{
    QFETCH(QString, typed);
    QFETCH(QString, port);
    QFETCH(QString, message);
    // Points the row's port name at the virtual instrument. This must precede connect(); the port
    // then opens normally and the failure under test is the missing answer, not a missing port.
    m_program->config.set(QStringLiteral("ports/") + port, sim().slavePath());
    controls().portList->setEditText(typed);
    sim().setFault(VirtualInstrument::Fault::Silent);

    m_program->connect();

    QCOMPARE(m_program->dialogs.entries.size(), 1);
    QCOMPARE(m_program->dialogs.entries[0].kind, Dialogs::Kind::ErrorBox);
    QCOMPARE(m_program->dialogs.entries[0].text, message);
    QCOMPARE(m_program->dialogs.entries[0].caption, QStringLiteral("ERROR!"));
    // The name as the program normalised it, not as it was typed.
    QCOMPARE(mainWindow().port().portName(), port);
    QVERIFY(!controls().connectBox->isChecked());
    QVERIFY(!mainWindow().port().isOpen());
    QVERIFY(!controls().measurementTimer->isActive());
    // The labels are refreshed all the same: from their design caption to the list's text.
    QCOMPARE(logWindow().upperUnitsLabel->text(), QStringLiteral("дБ  ->"));
    QCOMPARE(logWindow().lowerUnitsLabel->text(), QStringLiteral("дБ  ->"));
    // A silent instrument still records what it receives, so the request can be checked; the wait
    // covers a frame that has not been recorded yet.
    QVERIFY(sim().waitForFrames(1, 5000));
    QCOMPARE(sim().frames(), QList<QByteArray>{kStatusRequest});
}

// Silence in the middle of a running measurement ends everything at once: message shown, both
// boxes cleared, timer stopped, port closed. The labels are still refreshed, here to the unit
// chosen from code just before.
void TestCommandSet::silentInstrumentOnStateButtonEndsTheLink()
{
    m_program->connect();
    controls().continuousBox->setChecked(true);
    controls().unitsList->selectIndex(2);
    sim().setFault(VirtualInstrument::Fault::Silent);

    ProgramFixture::click(controls().statusButton);

    QCOMPARE(m_program->dialogs.texts(), QStringList{kCheckPower});
    QVERIFY(!controls().connectBox->isChecked());
    QVERIFY(!controls().continuousBox->isChecked());
    QVERIFY(!controls().measurementTimer->isActive());
    QVERIFY(!mainWindow().port().isOpen());
    QCOMPARE(logWindow().upperUnitsLabel->text(), QStringLiteral("Вт  ->"));
    QVERIFY(controls().powerButton->isEnabled());
}

// Without a link the button sends nothing and leaves the lists alone, but copies the current unit
// to both labels. The unit is changed from code first, since that leaves the labels behind and
// gives the refresh something to show.
void TestCommandSet::statusWithTheConnectBoxClearOnlyRefreshesLabels()
{
    m_program->connect();
    controls().connectBox->setChecked(false);
    controls().unitsList->selectIndex(2);
    const QString frequency = controls().frequencyList->currentText();
    m_program->takeFrames();

    ProgramFixture::click(controls().statusButton);

    QCOMPARE(logWindow().upperUnitsLabel->text(), QStringLiteral("Вт  ->"));
    QCOMPARE(logWindow().lowerUnitsLabel->text(), QStringLiteral("Вт  ->"));
    QCOMPARE(controls().unitsList->currentIndex(), 2);
    QCOMPARE(controls().frequencyList->currentText(), frequency);
    QVERIFY(m_program->dialogs.entries.isEmpty());
    QCOMPARE(m_program->takeFrames(), QList<QByteArray>{});
}

// The byte sent comes from the settings and must equal the one the instrument expects, or it gives
// no identification. "0x5A" and "90" are the same value in two notations, and a missing setting
// sends 0, which works only with an instrument expecting 0.
void TestCommandSet::identificationRead_data()
{
    QTest::addColumn<QString>("setting"); // [instrument] unlock_byte; empty: not in the file
    QTest::addColumn<int>("instrumentByte");
    QTest::addColumn<int>("sentByte");
    QTest::addColumn<int>("shortReply"); // bytes of the reply that arrive; 0: all
    QTest::addColumn<bool>("answered");
    QTest::newRow("hex setting") << "0x5A" << 0x5A << 0x5A << 0 << true;
    QTest::newRow("decimal setting") << "90" << 0x5A << 0x5A << 0 << true;
    QTest::newRow("no setting, instrument expects 0") << "" << 0 << 0 << 0 << true;
    QTest::newRow("no setting, instrument expects 0x5A") << "" << 0x5A << 0 << 0 << false;
    QTest::newRow("wrong byte") << "0x5B" << 0x5A << 0x5B << 0 << false;
    // Without the cut the text would run on into the request's 0xFF.
    QTest::newRow("reply of 2 bytes") << "0x5A" << 0x5A << 0x5A << 2 << true;
}

void TestCommandSet::identificationRead()
{
    QFETCH(QString, setting);
    QFETCH(int, instrumentByte);
    QFETCH(int, sentByte);
    QFETCH(int, shortReply);
    QFETCH(bool, answered);
    const QByteArray identification = toCp1251(QStringLiteral("Ваттметр М3-51, № 0042"));
    // The instrument's options are fixed at construction, so the fixture from init() is replaced.
    // Resetting first matters: a plain assignment would build the new fixture while the old one
    // still existed.
    m_program.reset();
    VirtualInstrument::Options options;
    options.unlockByte = std::uint8_t(instrumentByte);
    options.identification = identification;
    m_program = std::make_unique<ProgramFixture>(options);
    // An empty column means the key is left out of the file altogether, which is not the same as
    // writing an empty value.
    if (!setting.isEmpty())
        m_program->config.set(QStringLiteral("instrument/unlock_byte"), setting);
    m_program->connect();
    sim().clearFrames();
    // Set only now, because a cut during connect() would have shortened the status reply instead.
    if (shortReply > 0)
        sim().setFault(VirtualInstrument::Fault::ShortReply, shortReply);

    // Opens the port by hand, since the identification is read here directly through the link and
    // not by one of the window's handlers.
    QVERIFY(mainWindow().link().connectPort());
    const QByteArray text = mainWindow().link().readIdentification();

    // Nothing when the byte was refused, otherwise the whole text or its first bytes. CP1251 uses
    // one byte per letter, so a reply of 2 bytes gives "Ва".
    const QByteArray expected = !answered        ? QByteArray()
                                : shortReply > 0 ? identification.left(shortReply)
                                                 : identification;
    QCOMPARE(text, expected);
    QVERIFY(mainWindow().port().isOpen()); // the next exchange closes it
    QVERIFY(sim().waitForFrames(1, 5000));
    // When the byte is accepted, exactly two frames are expected, BL and then the memory read.
    // When it is refused, only the first frame is checked and whatever follows is left open.
    if (answered)
        QCOMPARE(sim().frames(), (QList<QByteArray>{frame("BL", sentByte), kMemoryRead}));
    else
        QCOMPARE(sim().frames().first(), frame("BL", sentByte));
}

// Runs the tests on the offscreen platform unless QT_QPA_PLATFORM is already set, so no display is
// needed.
PMETER_TEST_MAIN(TestCommandSet)
#include "test_commandset.moc"
