// Port discovery on Windows as rules over what SetupAPI and the registry give, through a fake of
// those calls, and the messages that count as a device change.
#include "discovery/converters.h"
#include "discovery/windowsports.h"
#include "testmain.h"

#include <QTest>

namespace {

// Answers both calls from public fields that a test sets before it calls windowsPortDevices().
// Left alone, it stands for a system where SetupAPI works but lists nothing and the registry has
// no ports.
class FakePortCalls final : public WindowsPortCalls
{
public:
    std::optional<QList<WindowsPort>> setupApiPorts(int *error) override
    {
        *error = setupApiError;
        return setupApi;
    }
    QStringList serialCommPorts() override { return serialComm; }

    // Unset means that the call failed; an empty list means that it worked and found no port. The
    // tests rely on that difference.
    std::optional<QList<WindowsPort>> setupApi = QList<WindowsPort>();
    // Handed over whatever setupApi holds, so set it together with an unset list.
    int setupApiError = 0;
    QStringList serialComm;
};

// Filled by position: friendly name, manufacturer, hardware id, port name. Tests copy it and
// change single fields.
const WindowsPort kConverter{QStringLiteral("USB Serial Port (COM5)"), QStringLiteral("FTDI"),
                             QStringLiteral("FTDIBUS\\COMPORT&VID_0403&PID_6001"),
                             QStringLiteral("COM5")};

} // namespace

// No test here needs Windows or a device: the rules get their input from the fake or as plain
// values.
class TestWindowsPorts : public QObject
{
    Q_OBJECT

private slots:
    // The vendor id is the four hex digits after "VID_", whatever separator follows them. The
    // prefix is found in either case and the result is in upper case, so "vid_10c4" gives "10C4".
    // With no prefix, or fewer than four digits as in "VID_04", it is empty.
    void vendorId_data()
    {
        QTest::addColumn<QString>("hardwareId");
        QTest::addColumn<QByteArray>("vendor");
        QTest::newRow("ftdi bus") << "FTDIBUS\\COMPORT&VID_0403&PID_6001" << QByteArray("0403");
        QTest::newRow("usb, plus") << "FTDIBUS\\VID_0403+PID_6015+A12345" << QByteArray("0403");
        QTest::newRow("lower case") << "USB\\vid_10c4&pid_ea60" << QByteArray("10C4");
        QTest::newRow("built-in port") << "ACPI\\PNP0501" << QByteArray();
        QTest::newRow("too short") << "USB\\VID_04" << QByteArray();
        QTest::newRow("empty") << "" << QByteArray();
    }
    void vendorId()
    {
        QFETCH(QString, hardwareId);
        QFETCH(QByteArray, vendor);
        QCOMPARE(vendorIdOf(hardwareId), vendor);
    }

    // A converter as SetupAPI lists it passes the FTDI rules with its friendly name, and its
    // device is the port's own name.
    void setupApiConverter()
    {
        FakePortCalls calls;
        // Keeps the hardware id with VID_0403 while its name, maker and port change, so the vendor
        // id is all that marks it as FTDI's.
        WindowsPort ownMaker = kConverter;
        ownMaker.friendlyName = QStringLiteral("Power Meter (COM7)");
        ownMaker.manufacturer = QStringLiteral("Instruments Ltd");
        ownMaker.portName = QStringLiteral("COM7");
        const WindowsPort builtIn{QStringLiteral("Communications Port (COM1)"),
                                  QStringLiteral("(Standard port types)"),
                                  QStringLiteral("ACPI\\PNP0501"), QStringLiteral("COM1")};
        // Already in port order, COM1, COM5, COM7, so the indexes below match this list.
        calls.setupApi = QList<WindowsPort>{builtIn, kConverter, ownMaker};
        const DeviceEnumeration found = windowsPortDevices(calls);
        QCOMPARE(found.status, DeviceEnumeration::Status::Ok);
        QCOMPARE(found.devices.size(), 3);
        QCOMPARE(found.devices[1].maker, QByteArray("FTDI"));
        QCOMPARE(found.devices[1].friendlyName,
                 std::optional<QByteArray>("USB Serial Port (COM5)"));
        // Unescaped this is \\.\COM5, the device form that Windows also needs for ports above
        // COM9.
        QCOMPARE(found.devices[1].devicePath, QStringLiteral("\\\\.\\COM5"));
        QVERIFY(!isFtdiConverter(found.devices[0]));
        QVERIFY(isFtdiConverter(found.devices[1]));
        QVERIFY(isFtdiConverter(found.devices[2])); // by its vendor id
        // Closes the loop: the port taken back out of the listed name is the one the device was
        // given.
        QCOMPARE(portNameFromPass(QString::fromUtf8(*found.devices[1].friendlyName)),
                 std::optional<QString>(QStringLiteral("COM5")));
    }

    // An empty friendly name from SetupAPI must come out as not set, not as an empty text, and the
    // port stays in the list.
    void unreadableNameStaysUnread()
    {
        FakePortCalls calls;
        WindowsPort nameless = kConverter;
        nameless.friendlyName.clear();
        calls.setupApi = QList<WindowsPort>{nameless};
        const DeviceEnumeration found = windowsPortDevices(calls);
        QCOMPARE(found.devices.size(), 1);
        QVERIFY(!found.devices[0].friendlyName);
    }

    // Without SetupAPI's ports, the registry's list names the ports, in port order, as no
    // converter: a port without a maker passes no FTDI rule.
    void serialCommWhenSetupApiGivesNone_data()
    {
        // Both ways of getting no ports from SetupAPI have to end in the same fallback.
        QTest::addColumn<bool>("setFailed");
        QTest::newRow("empty set") << false;
        QTest::newRow("no set") << true;
    }
    void serialCommWhenSetupApiGivesNone()
    {
        QFETCH(bool, setFailed);
        FakePortCalls calls;
        if (setFailed)
            calls.setupApi.reset();
        // Given in the wrong order on purpose. Sorting as text would leave COM12 first; by number
        // COM3 comes first.
        calls.serialComm = {QStringLiteral("COM12"), QStringLiteral("COM3")};
        const DeviceEnumeration found = windowsPortDevices(calls);
        QCOMPARE(found.status, DeviceEnumeration::Status::Ok);
        QCOMPARE(found.devices.size(), 2);
        QCOMPARE(found.devices[0].friendlyName, std::optional<QByteArray>("COM3"));
        QCOMPARE(found.devices[0].devicePath, QStringLiteral("\\\\.\\COM3"));
        QCOMPARE(found.devices[1].friendlyName, std::optional<QByteArray>("COM12"));
        QVERIFY(!isFtdiConverter(found.devices[0]));
    }

    // Only a failed SetupAPI call together with an empty registry list counts as a failure. The
    // error code must then arrive unchanged, here 13.
    void noSetAndNoListFails()
    {
        FakePortCalls calls;
        calls.setupApi.reset();
        calls.setupApiError = 13;
        const DeviceEnumeration found = windowsPortDevices(calls);
        QCOMPARE(found.status, DeviceEnumeration::Status::SetFailed);
        QCOMPARE(found.errorCode, 13);
        QVERIFY(found.devices.isEmpty());
    }

    // A change needs both parts to fit: event 0x8000 or 0x8004, and device type 3 or 5. A volume
    // arriving (0x8000, type 2) fails on the type, a removal query (0x8001, type 5) on the event.
    void portChange_data()
    {
        // Row values must have exactly the column's type, hence the ull suffix on the events.
        QTest::addColumn<qulonglong>("event");
        QTest::addColumn<int>("deviceType");
        QTest::addColumn<bool>("change");
        QTest::newRow("port arrival") << 0x8000ull << 3 << true;
        QTest::newRow("interface arrival") << 0x8000ull << 5 << true;
        QTest::newRow("port removal") << 0x8004ull << 3 << true;
        QTest::newRow("interface removal") << 0x8004ull << 5 << true;
        QTest::newRow("volume arrival") << 0x8000ull << 2 << false;
        QTest::newRow("query remove") << 0x8001ull << 5 << false;
        // The -1 stands in for the device type when the message brings no header to read it from.
        QTest::newRow("nodes changed, no header") << 0x0007ull << -1 << false;
    }
    void portChange()
    {
        QFETCH(qulonglong, event);
        QFETCH(int, deviceType);
        QFETCH(bool, change);
        QCOMPARE(isPortChange(event, deviceType), change);
    }
};

PMETER_TEST_MAIN(TestWindowsPorts)
#include "test_windowsports.moc"
