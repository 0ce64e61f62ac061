#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// One present serial-port device as the system describes it. Texts are the system's 8-bit
// texts (UTF-8 on Linux).
struct PortDevice
{
    PortDevice() = default;
    // Maker and name alone, as most sources and tests give them.
    PortDevice(QByteArray maker,
               std::optional<QByteArray> friendlyName,
               QByteArray driver = {},
               QByteArray vendorId = {})
        : maker(std::move(maker))
        , friendlyName(std::move(friendlyName))
        , driver(std::move(driver))
        , vendorId(std::move(vendorId))
    {}

    QByteArray maker;                       // empty when it could not be read
    std::optional<QByteArray> friendlyName; // nothing when it could not be read
    // Where known: the kernel driver of the USB interface ("ftdi_sio") and the USB vendor id as
    // four hex digits ("0403"). A chip maker's driver runs devices that carry their own maker.
    QByteArray driver;
    QByteArray vendorId;
    QString devicePath{}; // the device node, e.g. /dev/ttyUSB0; empty if unknown
    QByteArray product{}; // the USB product text; empty if unknown
    // The USB device's serial number (udev's ID_SERIAL_SHORT, else its sysfs "serial"); empty if
    // unknown.
    QByteArray serialNumber{};
};

// What one look at the present devices gave.
struct DeviceEnumeration
{
    enum class Status {
        Ok,             // every present device is listed
        SetFailed,      // the set of devices could not be obtained; no devices
        EndedWithError, // the devices listed, then an error ended the enumeration
    };

    // The set could not be obtained: errno-style code with the system's text for it.
    static DeviceEnumeration setFailed(int code);
    static DeviceEnumeration endedWithError(QList<PortDevice> devices, int code);

    QList<PortDevice> devices;
    Status status = Status::Ok;
    int errorCode = 0;
    QString errorText; // the system's text for errorCode; empty when it has none
};

// The present serial-port devices, in a stable order.
class DeviceSource
{
public:
    virtual ~DeviceSource() = default;
    virtual DeviceEnumeration enumerate() = 0;
};

// The device source in force: the system's unless a test installed another.
DeviceSource &deviceSource();
void setDeviceSource(DeviceSource *replacement); // nullptr restores the system's source
// The system's own: udev on Linux, SetupAPI on Windows.
DeviceSource &systemDeviceSource();
