// The discovery pass and the picked-entry rule over an in-memory device source.
#include "discovery/autodetect.h"
#include "discovery/fakedevicesource.h"
#include "discovery/udevdevicesource.h"
#include "recordingdialogs.h"
#include "testmain.h"
#include "widgets/combobox.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

// Drives runDiscoveryPass and takePickedPort against a fake device source and real combo boxes,
// then reads back what the operator would see. A pass asks the source for its devices, fills the
// device list with the accepted ones and writes the port name found in them into the port list's
// edit line; a pick goes from the device list's text to the same edit line. The two use different
// rules to cut out the name, so one entry can give two results. Error boxes go to
// RecordingDialogs, which is not handed to the pass and so has to be alive before it starts.
Q_DECLARE_METATYPE(DeviceEnumeration)

namespace {

// The friendly name is always present here; rows that need an unreadable one write the pair out
// with std::nullopt.
PortDevice device(const QByteArray &maker, const QByteArray &friendlyName)
{
    return {maker, friendlyName};
}

// A listing that ended well: the error members keep their defaults. Failed listings come from
// setFailed and endedWithError instead.
DeviceEnumeration listing(QList<PortDevice> devices)
{
    DeviceEnumeration result;
    result.devices = std::move(devices);
    return result;
}

// Reads the entries and not the edit line, so a test can tell text merely written into the box
// from an item added to it.
QStringList itemsOf(const QComboBox &box)
{
    QStringList items;
    for (int i = 0; i < box.count(); ++i)
        items.append(box.itemText(i));
    return items;
}

// The two lists as the main window starts them, with every way they could report a change.
struct Lists
{
    // Entry 3 is COM4, so an expected port of COM4 in the tests of a pass means that the pass left
    // the edit line alone. The spies are attached after the lists are filled and selected, so this
    // setup is not counted.
    Lists()
    {
        for (int i = 1; i <= 9; ++i)
            portList.addItem(QStringLiteral("COM%1").arg(i));
        portList.addItem(QString());
        portList.selectIndex(3);
        for (ComboBox *box : {&deviceList, &portList}) {
            // Qt emits activated and textEdited for the user's actions and not for changes made by
            // code, so a count above zero means a change by the program was reported as one by the
            // operator.
            spies.push_back(std::make_unique<QSignalSpy>(box, &QComboBox::activated));
            spies.push_back(std::make_unique<QSignalSpy>(box->lineEdit(), &QLineEdit::textEdited));
        }
        spies.push_back(std::make_unique<QSignalSpy>(&deviceList, &ComboBox::changedByOperator));
        spies.push_back(std::make_unique<QSignalSpy>(&portList, &ComboBox::changedByOperator));
    }

    // Sums all six spies: two for each box and one changedByOperator for each list. The tests need
    // only know whether the sum is zero.
    int changeSignals() const
    {
        int count = 0;
        for (const auto &spy : spies)
            count += spy->count();
        return count;
    }

    ComboBox deviceList;
    ComboBox portList;
    // Declared after the boxes so that the spies are destroyed before the objects they watch.
    // QSignalSpy cannot be copied, hence the pointers.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
};

// Has to match what the constructor of Lists fills in. Comparing against it shows that a found
// port such as COM33 goes into the edit line without becoming a new entry.
const QStringList portItems = {"COM1", "COM2", "COM3", "COM4", "COM5",
                               "COM6", "COM7", "COM8", "COM9", ""};

} // namespace

// Nothing is shared between the slots: each test that runs a pass builds its own source, dialogs
// and lists, so their order does not matter.
class TestDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void portNameRules_data();
    void portNameRules();

    void pass_data();
    void pass();
    void passRebuildsTheList();
    void passInsideItsOwnBox();

    void pickAfterPass();
    void typingIntoTheDeviceList();

    void ttyOrder();
};

// Both rules start at the first COM. The pass ends the name at the text's first closing bracket if
// that comes after COM, and otherwise takes the whole rest; the pick ends it at the first closing
// bracket after COM. In "A (x) Port (COM3)" the first bracket is at index 4 and COM at 12, so the
// pass gives "COM3)" and the pick "COM3".
void TestDiscovery::portNameRules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fromPass"); // empty: no change
    QTest::addColumn<QString>("fromPick");

    QTest::newRow("empty") << ""
                           << ""
                           << "";
    QTest::newRow("C") << "C"
                       << ""
                       << "";
    QTest::newRow("CO") << "CO"
                        << ""
                        << "";
    // Three letters without a number already count as a name, while C and CO do not. This shows
    // when a name is typed letter by letter.
    QTest::newRow("COM") << "COM"
                         << "COM"
                         << "COM";
    QTest::newRow("COM1") << "COM1"
                          << "COM1"
                          << "COM1";
    QTest::newRow("COM12") << "COM12"
                           << "COM12"
                           << "COM12";
    // The placeholder must not contain a port name, or picking it would overwrite the port.
    QTest::newRow("placeholder") << noDeviceText() << ""
                                 << "";
    QTest::newRow("case counts") << "USB Serial Port (com4)"
                                 << ""
                                 << "";
    QTest::newRow("parentheses") << "USB Serial Port (COM4)"
                                 << "COM4"
                                 << "COM4";
    QTest::newRow("no parentheses") << "USB Serial Port COM7"
                                    << "COM7"
                                    << "COM7";
    QTest::newRow("bracket before COM") << "A (x) Port (COM3)"
                                        << "COM3)"
                                        << "COM3";
    QTest::newRow("brackets around COM") << "A) COM5 (x)"
                                         << "COM5 (x)"
                                         << "COM5 (x";
    QTest::newRow("text after the bracket") << "FT232R (COM33) rev B"
                                            << "COM33"
                                            << "COM33";
    QTest::newRow("first COM counts") << "X (COM3) (COM4)"
                                      << "COM3"
                                      << "COM3";
}

void TestDiscovery::portNameRules()
{
    QFETCH(QString, text);
    QFETCH(QString, fromPass);
    QFETCH(QString, fromPick);
    // No name at all becomes an empty string, which equals the "" in the table, so a row cannot
    // tell an absent name from an empty one.
    QCOMPARE(portNameFromPass(text).value_or(QString()), fromPass);
    QCOMPARE(portNameFromPick(text).value_or(QString()), fromPick);
}

void TestDiscovery::pass_data()
{
    QTest::addColumn<DeviceEnumeration>("found");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("port");
    // caption | text | the device list's items while the box is open
    QTest::addColumn<QStringList>("boxes");

    const QString none = noDeviceText();
    // Taken from the system at run time, because the wording depends on the platform and the
    // language.
    const QString enoent = QString::fromLocal8Bit(std::strerror(ENOENT));

    QTest::newRow("none") << listing({}) << QStringList{none} << 0 << "COM4" << QStringList{};
    QTest::newRow("one") << listing({device("FTDI", "FT232R USB UART (COM33)")})
                         << QStringList{"FT232R USB UART (COM33)"} << 0 << "COM33" << QStringList{};
    // The last entry ends up selected and its port is the one that stays.
    QTest::newRow("two in order") << listing({device("FTDI", "USB Serial Port (COM3)"),
                                              device("FTDI", "USB Serial Port (COM5)")})
                                  << QStringList{"USB Serial Port (COM3)", "USB Serial Port (COM5)"}
                                  << 1 << "COM5" << QStringList{};
    // The maker has to equal FTDI exactly: a longer name, another case or an empty one keeps the
    // device out of the list.
    QTest::newRow("maker FTDI Ltd passed over")
        << listing({device("FTDI", "USB Serial Port (COM3)"),
                    device("FTDI Ltd", "USB Serial Port (COM6)")})
        << QStringList{"USB Serial Port (COM3)"} << 0 << "COM3" << QStringList{};
    QTest::newRow("maker ftdi passed over") << listing({device("ftdi", "USB Serial Port (COM6)")})
                                            << QStringList{none} << 0 << "COM4" << QStringList{};
    QTest::newRow("unreadable maker passed over")
        << listing({device("", "USB Serial Port (COM6)")}) << QStringList{none} << 0 << "COM4"
        << QStringList{};
    QTest::newRow("no parentheses")
        << listing({device("FTDI", "USB Serial Port COM7")}) << QStringList{"USB Serial Port COM7"}
        << 0 << "COM7" << QStringList{};
    QTest::newRow("bracket before COM")
        << listing({device("FTDI", "A (x) Port (COM3)")}) << QStringList{"A (x) Port (COM3)"} << 0
        << "COM3)" << QStringList{};
    QTest::newRow("no COM in the name")
        << listing({device("FTDI", "FT232R USB UART")}) << QStringList{"FT232R USB UART"} << 0
        << "COM4" << QStringList{};
    // With no friendly name the maker's name is listed instead. It holds no COM, so the port
    // stays.
    QTest::newRow("unreadable friendly name")
        << listing({{"FTDI", std::nullopt}}) << QStringList{"FTDI"} << 0 << "COM4" << QStringList{};
    // The selected entry and the port can come from different devices: FTDI is selected as the
    // last one, but COM3 from the device before it remains.
    QTest::newRow("unreadable friendly name last")
        << listing({device("FTDI", "USB Serial Port (COM3)"), {"FTDI", std::nullopt}})
        << QStringList{"USB Serial Port (COM3)", "FTDI"} << 1 << "COM3" << QStringList{};

    // Two boxes, the system's text first. The empty part after the last bar shows that the device
    // list is still empty while they are open; the placeholder comes only afterwards.
    QTest::newRow("set failed") << DeviceEnumeration::setFailed(ENOENT) << QStringList{none} << 0
                                << "COM4"
                                << QStringList{"GetLastError|" + enoent + "|", "Error|Normal|"};
    // Without a text there is nothing for the first box to say, so only the second one appears.
    DeviceEnumeration textless = DeviceEnumeration::setFailed(ENOENT);
    textless.errorText.clear();
    QTest::newRow("set failed without a system text")
        << textless << QStringList{none} << 0 << "COM4" << QStringList{"Error|Normal|"};
    // The devices found before the error are kept, and they are in the list by the time the box
    // opens.
    QTest::newRow("ended with error after one device")
        << DeviceEnumeration::endedWithError({device("FTDI", "USB Serial Port (COM3)")}, EIO)
        << QStringList{"USB Serial Port (COM3)"} << 0 << "COM3"
        << QStringList{"Error|Normal|USB Serial Port (COM3)"};
    QTest::newRow("ended with error before any device")
        << DeviceEnumeration::endedWithError({}, EIO) << QStringList{none} << 0 << "COM4"
        << QStringList{"Error|Normal|"};
}

void TestDiscovery::pass()
{
    QFETCH(DeviceEnumeration, found);
    QFETCH(QStringList, items);
    QFETCH(int, selected);
    QFETCH(QString, port);
    QFETCH(QStringList, boxes);

    FakeDeviceSource source;
    source.result = found;
    RecordingDialogs dialogs;
    Lists lists;
    QStringList shown;
    // Runs while a box is open and records the device list at that moment, which the checks after
    // the pass could no longer see. A QCOMPARE that fails in here marks the test as failed but
    // leaves only the lambda, so the pass still runs to its end.
    dialogs.inside = [&](const RecordingDialogs::Entry &entry) {
        QCOMPARE(entry.kind, Dialogs::Kind::ErrorBox);
        shown.append(entry.caption + '|' + entry.text + '|' + itemsOf(lists.deviceList).join(';'));
    };

    runDiscoveryPass(source, &lists.deviceList, &lists.portList);

    QCOMPARE(shown, boxes);
    QCOMPARE(itemsOf(lists.deviceList), items);
    QCOMPARE(lists.deviceList.currentIndex(), selected);
    QCOMPARE(lists.deviceList.currentText(), items.at(selected));
    QCOMPARE(lists.portList.currentText(), port);
    // These two checks guard against side effects: no entry added to the port list and no change
    // reported as the operator's.
    QCOMPARE(itemsOf(lists.portList), portItems);
    QCOMPARE(lists.changeSignals(), 0);
    QCOMPARE(source.enumerations, 1);
}

void TestDiscovery::passRebuildsTheList()
{
    FakeDeviceSource source;
    RecordingDialogs dialogs;
    Lists lists;

    runDiscoveryPass(source, &lists.deviceList, &lists.portList);
    QCOMPARE(itemsOf(lists.deviceList), QStringList{noDeviceText()});

    source.setDevices(
        {device("FTDI", "USB Serial Port (COM3)"), device("FTDI", "USB Serial Port (COM5)")});
    runDiscoveryPass(source, &lists.deviceList, &lists.portList);
    // Puts both lists into a state the next pass has to replace: another selection and a port that
    // no device gave.
    lists.deviceList.selectIndex(0);
    lists.portList.setEditText(QStringLiteral("COM9"));

    source.setDevices({device("FTDI", "FT232R USB UART (COM33)")});
    runDiscoveryPass(source, &lists.deviceList, &lists.portList);
    QCOMPARE(itemsOf(lists.deviceList), QStringList{"FT232R USB UART (COM33)"});
    QCOMPARE(lists.deviceList.currentIndex(), 0);
    QCOMPARE(lists.portList.currentText(), QStringLiteral("COM33"));

    // With no devices left the port keeps COM33 from the pass before; it does not go back to COM4.
    // Picking the placeholder changes nothing either.
    source.setDevices({});
    runDiscoveryPass(source, &lists.deviceList, &lists.portList);
    QCOMPARE(itemsOf(lists.deviceList), QStringList{noDeviceText()});
    QCOMPARE(lists.deviceList.currentText(), noDeviceText());
    QCOMPARE(lists.portList.currentText(), QStringLiteral("COM33"));
    takePickedPort(&lists.deviceList, &lists.portList);
    QCOMPARE(lists.portList.currentText(), QStringLiteral("COM33"));
    // Covers all four passes above, and also the calls of selectIndex and setEditText, which must
    // not count as the operator's.
    QVERIFY(dialogs.entries.isEmpty());
    QCOMPARE(lists.changeSignals(), 0);
}

// A device change handled while the pass waits in its box runs a whole pass of its own.
void TestDiscovery::passInsideItsOwnBox()
{
    FakeDeviceSource source;
    source.result = DeviceEnumeration::setFailed(EACCES);
    RecordingDialogs dialogs;
    Lists lists;
    dialogs.inside = [&](const RecordingDialogs::Entry &entry) {
        // Only the first box starts the inner pass. The outer one goes on to its second box, and
        // without this check that would start yet another pass.
        if (entry.caption != QLatin1String("GetLastError"))
            return;
        source.setDevices({device("FTDI", "USB Serial Port (COM5)")});
        runDiscoveryPass(source, &lists.deviceList, &lists.portList);
    };

    runDiscoveryPass(source, &lists.deviceList, &lists.portList);

    // The inner pass succeeds and shows no box; the second text belongs to the outer pass, which
    // resumes where it waited.
    QCOMPARE(dialogs.texts(), (QStringList{QString::fromLocal8Bit(std::strerror(EACCES)),
                                           QStringLiteral("Normal")}));
    // The outer pass found nothing itself but must neither clear the inner one's entry nor add the
    // placeholder beside it.
    QCOMPARE(itemsOf(lists.deviceList), QStringList{"USB Serial Port (COM5)"});
    QCOMPARE(lists.deviceList.currentIndex(), 0);
    QCOMPARE(lists.portList.currentText(), QStringLiteral("COM5"));
}

void TestDiscovery::pickAfterPass()
{
    FakeDeviceSource source;
    source.setDevices(
        {device("FTDI", "USB Serial Port (COM3)"), device("FTDI", "A (x) Port (COM5)")});
    RecordingDialogs dialogs;
    Lists lists;
    // Joins the signal to the pick rule. The connection ends with the device list at the end of
    // the test, although this lives on.
    connect(&lists.deviceList, &ComboBox::changedByOperator, this,
            [&] { takePickedPort(&lists.deviceList, &lists.portList); });
    runDiscoveryPass(source, &lists.deviceList, &lists.portList);
    // The text holds a bracket before COM, so the pass leaves the closing one on the name. The
    // same entry picked by key further down gives COM5, which shows that the pick applies its own
    // rule.
    QCOMPARE(lists.portList.currentText(), QStringLiteral("COM5)"));

    lists.deviceList.setFocus();
    QTest::keyClick(&lists.deviceList, Qt::Key_Up);
    QCOMPARE(lists.deviceList.currentIndex(), 0);
    QCOMPARE(lists.portList.currentText(), QStringLiteral("COM3"));

    QTest::keyClick(&lists.deviceList, Qt::Key_Down);
    QCOMPARE(lists.deviceList.currentIndex(), 1);
    QCOMPARE(lists.portList.currentText(), QStringLiteral("COM5"));
    QCOMPARE(itemsOf(lists.portList), portItems);
}

void TestDiscovery::typingIntoTheDeviceList()
{
    FakeDeviceSource source;
    source.setDevices({device("FTDI", "USB Serial Port (COM3)")});
    RecordingDialogs dialogs;
    Lists lists;
    QStringList ports;
    connect(&lists.deviceList, &ComboBox::changedByOperator, this, [&] {
        takePickedPort(&lists.deviceList, &lists.portList);
        ports.append(lists.portList.currentText());
    });
    runDiscoveryPass(source, &lists.deviceList, &lists.portList);
    // The pass has set COM3. Another value is put in so that keys that change nothing can be told
    // from keys that write a port.
    lists.portList.setEditText(QStringLiteral("COM4"));

    lists.deviceList.setFocus();
    // With everything selected the first key replaces the old text, so the line holds just what
    // has been typed.
    lists.deviceList.lineEdit()->selectAll();
    QTest::keyClicks(lists.deviceList.lineEdit(), QStringLiteral("COM12"));

    // One value per key: C and CO hold no port name and leave COM4, then COM, COM1 and COM12 are
    // each taken over at once.
    QCOMPARE(ports, (QStringList{"COM4", "COM4", "COM", "COM1", "COM12"}));
    QCOMPARE(itemsOf(lists.deviceList), QStringList{"USB Serial Port (COM3)"});
}

void TestDiscovery::ttyOrder()
{
    // Mixed on purpose, with numbers that sort differently as text: ttyUSB10 would come before
    // ttyUSB2, and ttyUSB100 before ttyUSB40.
    QStringList names{"ttyUSB10", "ttyACM0",  "ttyUSB2",   "rfcomm1", "ttyUSB0",
                      "ttyS31",   "ttyUSB40", "ttyUSB100", "rfcomm0"};
    std::sort(names.begin(), names.end(), ttyNameLess);
    // Numbers are compared as numbers within a family, and the families have a fixed order that is
    // not alphabetical. High ttyUSB numbers leave their family: 40 and 100 come after the rfcomm
    // names, while 10 stays with 0 and 2.
    QCOMPARE(names, (QStringList{"ttyS31", "ttyUSB0", "ttyUSB2", "ttyUSB10", "ttyACM0", "rfcomm0",
                                 "rfcomm1", "ttyUSB40", "ttyUSB100"}));
}

PMETER_TEST_MAIN(TestDiscovery)

#include "test_discovery.moc"
