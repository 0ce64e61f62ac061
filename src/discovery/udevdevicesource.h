#pragma once

#include "discovery/devicesource.h"

#include <QString>

// The present serial ports as udev sees them in sysfs (no udev daemon needed). A port on a USB
// device has that device's `manufacturer` as its maker, "<product> (COMn)" as its friendly name,
// its `idVendor` and the driver of its USB interface; ttys on other buses are not converters and
// are left out.
class UdevDeviceSource final : public DeviceSource
{
public:
    DeviceEnumeration enumerate() override;
};

// The listing order of tty names: by port number (ttyS0 = COM1, ttyUSB0 = COM33, ...), then
// names without one, with the digits in them compared as numbers (ttyUSB40 before ttyUSB100).
bool ttyNameLess(const QString &left, const QString &right);
