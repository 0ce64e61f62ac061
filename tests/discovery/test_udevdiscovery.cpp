// The udev device source and the device monitor on fake devices. Runs under umockdev-wrapper,
// which redirects sysfs and the udev netlink socket to a test bed.

// GLib's headers go before Qt's, whose `signals` keyword they would otherwise trip over.
#include <umockdev.h>

#include "discovery/autodetect.h"
#include "discovery/devicemonitor.h"
#include "discovery/udevdevicesource.h"
#include "recordingdialogs.h"
#include "testmain.h"
#include "widgets/combobox.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Takes the item texts in row order, so that a list's whole content can be compared at once,
// placeholder item included.
QStringList itemsOf(const QComboBox &box)
{
    QStringList items;
    for (int i = 0; i < box.count(); ++i)
        items.append(box.itemText(i));
    return items;
}

// Makes one "maker|name" line per device, in the order given. A name that is not set becomes
// "<unreadable>", which keeps it apart from a name that was read but is empty.
QStringList describe(const QList<PortDevice> &devices)
{
    QStringList result;
    for (const PortDevice &device : devices)
        result.append(QString::fromUtf8(device.maker) + '|' +
                      (device.friendlyName ? QString::fromUtf8(*device.friendlyName)
                                           : QStringLiteral("<unreadable>")));
    return result;
}

// Takes over the string that umockdev allocates: the bytes are copied first, then the original is
// freed, so callers must not use the pointer again. A null pointer gives an empty array, as both
// calls accept null.
QByteArray takePath(gchar *path)
{
    const QByteArray result(path);
    g_free(path);
    return result;
}

// A USB-to-serial converter as sysfs shows it: USB device, its interface, the tty below.
struct Converter
{
    // The three members are sysfs paths. This one carries the maker, product, vendor id and serial
    // number.
    QByteArray usb;
    // Child of the USB device; the link to the bound driver hangs here, not on the USB device.
    QByteArray interface;
    // Child of the interface, and the device whose uevents the plug test sends.
    QByteArray tty;
};

} // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so every run
// starts with an empty test bed and can reuse names such as "1-1" and "ttyUSB0". The tests fill
// the bed through addConverter() and then compare what the source or a discovery pass makes of it.
class TestUdevDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void findsConverters();
    void findsConvertersByDriverOrVendor_data();
    void findsConvertersByDriverOrVendor();
    void followsPlugAndUnplug();
    void readsTheSerialNumber();

private:
    Converter
    addConverter(const char *usbName, const char *ttyName, const char *maker, const char *product);
    // The USB device's vendor id and its interface's driver, as sysfs shows them; empty: none.
    void identify(const Converter &converter, const char *vendorId, const char *driver);
    void removeConverter(const Converter &converter);

    // Owned reference, held from init() to cleanup(); the helpers below use it unchecked.
    UMockdevTestbed *m_testbed = nullptr;
};

void TestUdevDiscovery::init()
{
    m_testbed = umockdev_testbed_new();
    // Only meaningful once a test bed exists.
    if (!umockdev_in_mock_environment())
        QSKIP("umockdev's preload library is not active (run the test under umockdev-wrapper)");
}

void TestUdevDiscovery::cleanup()
{
    // g_object_unref() does not accept null, hence the check.
    if (m_testbed)
        g_object_unref(m_testbed);
    m_testbed = nullptr;
}

// Builds the chain from the top down, because each child is added under the path its parent was
// just given. A null product leaves the attribute out, which is how a test gets an unreadable
// name; maker must not be null.
Converter TestUdevDiscovery::addConverter(const char *usbName,
                                          const char *ttyName,
                                          const char *maker,
                                          const char *product)
{
    Converter converter;
    // Null ends the attribute list in this variadic call, so it cannot be passed as the value of
    // "product"; the case without a product needs a call of its own. The second list, up to the
    // last null, holds udev properties.
    if (product) {
        converter.usb = takePath(umockdev_testbed_add_device(
            m_testbed, "usb", usbName, nullptr, "manufacturer", maker, "product", product, nullptr,
            "DEVTYPE", "usb_device", nullptr));
    } else {
        converter.usb =
            takePath(umockdev_testbed_add_device(m_testbed, "usb", usbName, nullptr, "manufacturer",
                                                 maker, nullptr, "DEVTYPE", "usb_device", nullptr));
    }
    // Sysfs names an interface after its device, configuration and number: "1-1" gives "1-1:1.0".
    const QByteArray interfaceName = QByteArray(usbName) + ":1.0";
    converter.interface = takePath(umockdev_testbed_add_device(
        m_testbed, "usb", interfaceName.constData(), converter.usb.constData(), "bInterfaceNumber",
        "00", nullptr, "DEVTYPE", "usb_interface", nullptr));
    // The null straight after the parent path is an empty attribute list; DEVNAME is a property.
    // The source has to climb two levels from here to reach the maker and product.
    converter.tty = takePath(umockdev_testbed_add_device(m_testbed, "tty", ttyName,
                                                         converter.interface.constData(), nullptr,
                                                         "DEVNAME", ttyName, nullptr));
    return converter;
}

// An empty string leaves that item unset, but null is not allowed, since the first character is
// read to decide. Call it before enumerating.
void TestUdevDiscovery::identify(const Converter &converter,
                                 const char *vendorId,
                                 const char *driver)
{
    if (*vendorId)
        umockdev_testbed_set_attribute(m_testbed, converter.usb.constData(), "idVendor", vendorId);
    if (*driver) {
        // The driver's name is the last part of the link target: a target ending in
        // "drivers/ftdi_sio" is expected back as "ftdi_sio".
        const QByteArray target = QByteArray("../../../../bus/usb/drivers/") + driver;
        umockdev_testbed_set_attribute_link(m_testbed, converter.interface.constData(), "driver",
                                            target.constData());
    }
}

// Goes from child to parent, the reverse of addConverter(), so that each path still exists when
// its turn comes.
void TestUdevDiscovery::removeConverter(const Converter &converter)
{
    umockdev_testbed_remove_device(m_testbed, converter.tty.constData());
    umockdev_testbed_remove_device(m_testbed, converter.interface.constData());
    umockdev_testbed_remove_device(m_testbed, converter.usb.constData());
}

void TestUdevDiscovery::findsConverters()
{
    // Added out of port order: sysfs lists ttyUSB10 before ttyUSB2.
    addConverter("1-1", "ttyUSB0", "FTDI", "FT232R USB UART");
    addConverter("1-2", "ttyUSB1", "Prolific", "USB-Serial Controller");
    addConverter("1-3", "ttyUSB10", "FTDI", "FT231X USB UART");
    // Without a product the device must still be listed, with its name unset.
    addConverter("1-4", "ttyUSB2", "FTDI", nullptr);
    addConverter("1-5", "ttyUSB32", "FTDI", "FT2232H");
    // A port on the mainboard is no converter.
    g_free(umockdev_testbed_add_device(m_testbed, "tty", "ttyS0", nullptr, nullptr, nullptr));

    UdevDeviceSource source;
    const DeviceEnumeration found = source.enumerate();

    // One unreadable product does not turn the whole enumeration into a failure.
    QCOMPARE(found.status, DeviceEnumeration::Status::Ok);
    // The order is by port number: 0, 1, 2, 10, 32. The COM number is the tty number plus 33, so
    // ttyUSB10 reads as COM43. ttyUSB32 would come to 65 and gets no COM suffix, yet it stays in
    // the list.
    QCOMPARE(describe(found.devices), (QStringList{
                                          "FTDI|FT232R USB UART (COM33)",
                                          "Prolific|USB-Serial Controller (COM34)",
                                          "FTDI|<unreadable>",
                                          "FTDI|FT231X USB UART (COM43)",
                                          "FTDI|FT2232H",
                                      }));
    // For pmeter-cli's list: the device node and the USB product text, empty when unreadable.
    QCOMPARE(found.devices.at(0).devicePath, QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(found.devices.at(0).product, QByteArray("FT232R USB UART"));
    QCOMPARE(found.devices.at(2).devicePath, QStringLiteral("/dev/ttyUSB2"));
    QCOMPARE(found.devices.at(2).product, QByteArray());
}

// udev's own property where its database has one, else the USB device's sysfs attribute.
void TestUdevDiscovery::readsTheSerialNumber()
{
    const Converter byProperty = addConverter("1-1", "ttyUSB0", "FTDI", "FT232R USB UART");
    umockdev_testbed_set_property(m_testbed, byProperty.usb.constData(), "ID_SERIAL_SHORT",
                                  "A10K1234");
    // Differs from the property on purpose, so the result shows which of the two wins.
    umockdev_testbed_set_attribute(m_testbed, byProperty.usb.constData(), "serial", "other");
    const Converter byAttribute = addConverter("1-2", "ttyUSB1", "FTDI", "FT231X USB UART");
    // The line break at the end must not reach the serial number.
    umockdev_testbed_set_attribute(m_testbed, byAttribute.usb.constData(), "serial", "DN05XYZ\n");
    // Has neither property nor attribute, so an empty serial number is expected.
    addConverter("1-3", "ttyUSB2", "FTDI", "FT2232H");

    UdevDeviceSource source;
    const DeviceEnumeration found = source.enumerate();
    QCOMPARE(found.devices.size(), 3);
    QCOMPARE(found.devices.at(0).serialNumber, QByteArray("A10K1234"));
    QCOMPARE(found.devices.at(1).serialNumber, QByteArray("DN05XYZ"));
    QCOMPARE(found.devices.at(2).serialNumber, QByteArray());
}

void TestUdevDiscovery::findsConvertersByDriverOrVendor_data()
{
    // The first four columns describe the converter on ttyUSB0; the last two are what the device
    // list and the port field must show after a pass.
    QTest::addColumn<QByteArray>("maker");
    QTest::addColumn<QByteArray>("product"); // empty: none readable
    QTest::addColumn<QByteArray>("vendorId");
    QTest::addColumn<QByteArray>("driver");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("port");

    const QStringList listed{"Power Meter M3 (COM33)"};
    // When no device qualifies, the list holds this one placeholder item rather than nothing.
    const QStringList none{noDeviceText()};
    QTest::newRow("instrument with a built-in FTDI chip")
        << QByteArray("Acme Instruments") << QByteArray("Power Meter M3") << QByteArray("0403")
        << QByteArray("ftdi_sio") << listed << "COM33";
    QTest::newRow("own vendor id, bound to the FTDI driver")
        << QByteArray("Acme Instruments") << QByteArray("Power Meter M3") << QByteArray("1234")
        << QByteArray("ftdi_sio") << listed << "COM33";
    QTest::newRow("FTDI's vendor id, no driver bound")
        << QByteArray("Acme Instruments") << QByteArray("Power Meter M3") << QByteArray("0403")
        << QByteArray() << listed << "COM33";
    // The maker text "FTDI" is enough by itself: neither the vendor id nor the driver points to
    // FTDI here.
    QTest::newRow("maker FTDI on another driver")
        << QByteArray("FTDI") << QByteArray("Power Meter M3") << QByteArray("1234")
        << QByteArray("usbserial_generic") << listed << "COM33";
    // The name is read into the buffer that holds the driver's maker text.
    QTest::newRow("built-in chip, product unreadable")
        << QByteArray("Acme Instruments") << QByteArray() << QByteArray("0403")
        << QByteArray("ftdi_sio") << QStringList{"FTDI"} << "COM4";
    QTest::newRow("Silicon Labs converter")
        << QByteArray("Silicon Labs") << QByteArray("CP2102") << QByteArray("10c4")
        << QByteArray("cp210x") << none << "COM4";
    // The maker has to match as a whole. "FTDI Ltd" merely starts with the right text, and with no
    // other sign the converter is not listed.
    QTest::newRow("maker FTDI Ltd without FTDI's driver or vendor id")
        << QByteArray("FTDI Ltd") << QByteArray("Power Meter M3") << QByteArray("1234")
        << QByteArray("cp210x") << none << "COM4";
}

void TestUdevDiscovery::findsConvertersByDriverOrVendor()
{
    QFETCH(QByteArray, maker);
    QFETCH(QByteArray, product);
    QFETCH(QByteArray, vendorId);
    QFETCH(QByteArray, driver);
    QFETCH(QStringList, items);
    QFETCH(QString, port);

    // An empty product column becomes null, which addConverter() takes as no attribute at all.
    identify(addConverter("1-1", "ttyUSB0", maker.constData(),
                          product.isEmpty() ? nullptr : product.constData()),
             vendorId.constData(), driver.constData());
    // Beside it, always, a converter that is none of FTDI's.
    identify(addConverter("1-2", "ttyUSB1", "Prolific", "USB-Serial Controller"), "067b", "pl2303");

    UdevDeviceSource source;
    const DeviceEnumeration found = source.enumerate();
    // The source reports both converters; picking out FTDI's is the pass's work further down.
    QCOMPARE(found.devices.size(), 2);
    QCOMPARE(found.devices.at(0).vendorId, vendorId);
    QCOMPARE(found.devices.at(0).driver, driver);
    QCOMPARE(found.devices.at(1).driver, QByteArray("pl2303"));

    RecordingDialogs dialogs;
    ComboBox deviceList;
    ComboBox portList;
    // A port the pass has to replace or leave alone. It stays where no device is listed, and also
    // where the listed name, a bare "FTDI", holds no port.
    portList.setEditText("COM4");
    runDiscoveryPass(source, &deviceList, &portList);
    QCOMPARE(itemsOf(deviceList), items);
    QCOMPARE(portList.currentText(), port);
    QVERIFY(dialogs.entries.isEmpty());
}

void TestUdevDiscovery::followsPlugAndUnplug()
{
    // Present throughout, so the list must show the placeholder although a converter is plugged
    // in.
    addConverter("1-2", "ttyUSB1", "Prolific", "USB-Serial Controller");
    // Created after the test bed, so that its netlink socket is the test bed's.
    DeviceMonitor monitor;
    QVERIFY(monitor.isActive());

    RecordingDialogs dialogs;
    UdevDeviceSource source;
    ComboBox deviceList;
    ComboBox portList;
    portList.addItems({"COM1", "COM2", "COM3", "COM4"});
    portList.selectIndex(3);
    int passes = 0;
    // Connected before the spy, so this handler is called first for each signal. It captures
    // locals by reference, which is fine only while they outlive the monitor's signals in this
    // function.
    connect(&monitor, &DeviceMonitor::devicesChanged, this, [&] {
        ++passes;
        runDiscoveryPass(source, &deviceList, &portList);
    });
    // Called directly and therefore not counted: passes stays 0 until the monitor signals.
    runDiscoveryPass(source, &deviceList, &portList);
    QCOMPARE(itemsOf(deviceList), QStringList{noDeviceText()});

    QSignalSpy changes(&monitor, &DeviceMonitor::devicesChanged);
    const Converter ftdi = addConverter("1-1", "ttyUSB0", "FTDI", "FT232R USB UART");
    // Sent once all three devices exist, so the pass it sets off finds a complete converter.
    umockdev_testbed_uevent(m_testbed, ftdi.tty.constData(), "add");
    QVERIFY(changes.wait(30000));
    QCOMPARE(passes, 1);
    QCOMPARE(itemsOf(deviceList), QStringList{"FT232R USB UART (COM33)"});
    QCOMPARE(deviceList.currentIndex(), 0);
    // COM33 is none of the four items added above; the pass has to set it all the same.
    QCOMPARE(portList.currentText(), QStringLiteral("COM33"));

    // The event goes out while the tty still has its path. The devices are then removed before
    // wait() runs the event loop, so the second pass no longer finds them.
    umockdev_testbed_uevent(m_testbed, ftdi.tty.constData(), "remove");
    removeConverter(ftdi);
    QVERIFY(changes.wait(30000));
    QCOMPARE(passes, 2);
    QCOMPARE(itemsOf(deviceList), QStringList{noDeviceText()});
    QCOMPARE(deviceList.currentText(), noDeviceText());
    // Unplugging does not bring COM4 back: a pass that finds no device leaves the port as it was.
    QCOMPARE(portList.currentText(), QStringLiteral("COM33"));
    QVERIFY(dialogs.entries.isEmpty());
}

PMETER_TEST_MAIN(TestUdevDiscovery)

#include "test_udevdiscovery.moc"
