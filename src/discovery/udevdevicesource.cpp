/*
 * Lists the ttys that hang on USB devices by scanning udev's "tty" subsystem. Each scanned path is
 * opened as a device, usbPortOf() climbs to its USB parent and copies the texts, and
 * sortedDevices() puts the ports in order and attaches the error that cut the scan short, if there
 * was one. Strings and parent devices belong to the tty's handle, so everything kept is copied
 * before that handle is dropped at the end of each round.
 */
#include "discovery/udevdevicesource.h"

#include "discovery/discoverylog.h"
#include "discovery/udevhandles.h"
#include "platform/portnames.h"

#include <QRegularExpression>

#include <libudev.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Name split into its text and trailing number, so that ttyUSB2 sorts before ttyUSB10.
std::pair<QString, qulonglong> nameAndNumber(const QString &name)
{
    // The lazy first group leaves all trailing digits to the second: "ttyUSB10" gives "ttyUSB" and
    // 10, where a greedy one would give "ttyUSB1" and 0.
    static const QRegularExpression trailingDigits(QStringLiteral("^(.*?)([0-9]+)$"));
    const QRegularExpressionMatch match = trailingDigits.match(name);
    if (!match.hasMatch())
        return {name, 0};
    // A number too large for the type becomes 0; ttyNameLess() then falls back on the whole names.
    return {match.captured(1), match.captured(2).toULongLong()};
}

// Gives an empty text both for a missing attribute and for an empty one; `found` tells them apart.
QByteArray sysattr(udev_device *device, const char *name, bool *found = nullptr)
{
    const char *value = udev_device_get_sysattr_value(device, name);
    if (found)
        *found = value != nullptr;
    return value ? QByteArray(value) : QByteArray();
}

// For calls that may fail without setting errno. The caller must zero errno before the call, or an
// older error would be reported.
int errnoOr(int fallback)
{
    return errno != 0 ? errno : fallback;
}

} // namespace

bool ttyNameLess(const QString &left, const QString &right)
{
    const std::optional<int> leftPort = portNumberForDevice(left);
    const std::optional<int> rightPort = portNumberForDevice(right);
    if (leftPort && rightPort)
        return *leftPort < *rightPort;
    // Just one of the two has a port number, and that one goes first.
    if (leftPort || rightPort)
        return leftPort.has_value();
    const auto leftKey = nameAndNumber(left);
    const auto rightKey = nameAndNumber(right);
    if (leftKey != rightKey)
        return leftKey < rightKey;
    // Reached when text and number agree but the spelling may not, as in "ttyX1" and "ttyX01".
    // Comparing the names keeps different names from counting as equal.
    return left < right;
}

namespace {

// A tty on a USB device, with the name it sorts by.
struct UsbPort
{
    QString name;
    PortDevice device;
};

// The USB interface's kernel driver ("ftdi_sio"); empty when the tty has none.
QByteArray interfaceDriver(udev_device *tty)
{
    // A borrowed parent, as in usbPortOf(): it must not be released here.
    udev_device *interface =
        udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_interface");
    const char *driver = interface ? udev_device_get_driver(interface) : nullptr;
    return driver ? QByteArray(driver) : QByteArray();
}

QByteArray serialNumberOf(udev_device *usb)
{
    // The udev property may be absent, for instance where no udev daemon has filled its database;
    // the sysfs attribute then serves.
    if (const char *serial = udev_device_get_property_value(usb, "ID_SERIAL_SHORT"))
        return serial;
    return sysattr(usb, "serial").trimmed();
}

// "<product> (COMn)" for a tty that is a COM port, else the product alone.
QByteArray friendlyNameOf(const QByteArray &product, const QString &ttyName)
{
    // With the product "USB Serial" and the tty ttyUSB0, which is COM33, this gives "USB Serial
    // (COM33)".
    if (const std::optional<int> port = portNumberForDevice(ttyName))
        return product + " (COM" + QByteArray::number(*port) + ')';
    return product;
}

// The tty as a port of the USB device it hangs on; nothing for a tty on another bus.
std::optional<UsbPort> usbPortOf(udev_device *tty)
{
    // Owned by the tty's handle.
    udev_device *usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
    if (!usb)
        return std::nullopt;
    UsbPort port;
    port.name = QString::fromLocal8Bit(udev_device_get_sysname(tty));
    PortDevice &device = port.device;
    device.maker = sysattr(usb, "manufacturer");
    device.vendorId = sysattr(usb, "idVendor").trimmed();
    device.driver = interfaceDriver(tty);
    bool hasProduct = false;
    device.product = sysattr(usb, "product", &hasProduct);
    if (const char *node = udev_device_get_devnode(tty))
        device.devicePath = QString::fromLocal8Bit(node);
    device.serialNumber = serialNumberOf(usb);
    // Without a product attribute the friendly name stays unset, which differs from empty. A
    // product that is present but empty still gives " (COM33)" for ttyUSB0.
    if (hasProduct)
        device.friendlyName = friendlyNameOf(device.product, port.name);
    return port;
}

// The devices in listing order, with the error that ended the look, if any.
DeviceEnumeration sortedDevices(std::vector<UsbPort> ports, int endError)
{
    std::stable_sort(ports.begin(), ports.end(), [](const UsbPort &left, const UsbPort &right) {
        return ttyNameLess(left.name, right.name);
    });
    QList<PortDevice> devices;
    devices.reserve(static_cast<qsizetype>(ports.size()));
    for (UsbPort &port : ports)
        devices.append(std::move(port.device));
    // The ports read before the error are kept and sorted like a full list; 0 stands for no error.
    if (endError != 0)
        return DeviceEnumeration::endedWithError(std::move(devices), endError);
    DeviceEnumeration result;
    result.devices = std::move(devices);
    return result;
}

} // namespace

DeviceEnumeration UdevDeviceSource::enumerate()
{
    errno = 0;
    const UdevHandle<udev> context(udev_new());
    if (!context)
        return DeviceEnumeration::setFailed(errnoOr(ENOMEM));
    errno = 0;
    const UdevHandle<udev_enumerate> scan(udev_enumerate_new(context.get()));
    if (!scan)
        return DeviceEnumeration::setFailed(errnoOr(ENOMEM));
    // These calls return a negative errno-style code, so the sign is turned and errno is not
    // consulted.
    if (const int r = udev_enumerate_add_match_subsystem(scan.get(), "tty"); r < 0)
        return DeviceEnumeration::setFailed(-r);
    if (const int r = udev_enumerate_scan_devices(scan.get()); r < 0)
        return DeviceEnumeration::setFailed(-r);

    std::vector<UsbPort> ports;
    int endError = 0;
    udev_list_entry *entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(scan.get()))
    {
        const char *syspath = udev_list_entry_get_name(entry);
        // Zeroed for each device, so that the test below sees this call's error and not one left
        // by an earlier round.
        errno = 0;
        const UdevHandle<udev_device> tty(udev_device_new_from_syspath(context.get(), syspath));
        if (!tty) {
            // A device unplugged since the scan is simply no longer present.
            if (errno == 0 || errno == ENOENT || errno == ENODEV)
                continue;
            // Cannot be 0 here, since that case was skipped above; sortedDevices() would take 0
            // for a complete scan.
            endError = errno;
            qCInfo(lcDiscovery) << "cannot read" << syspath << ":" << std::strerror(endError);
            break;
        }
        if (std::optional<UsbPort> port = usbPortOf(tty.get()))
            ports.push_back(std::move(*port));
    }
    return sortedDevices(std::move(ports), endError);
}

DeviceSource &systemDeviceSource()
{
    static UdevDeviceSource source;
    return source;
}
