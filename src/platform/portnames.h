#pragma once

#include <QString>

#include <optional>

// Port names: the program keeps the form "COM" + 1..96, and maps each to a device.

// "COM" + 1..96: a leading "COM" in any letter case is dropped, the rest read as a decimal
// number; no number, or one outside 1..96, gives 1.
int portNumber(const QString &name);
QString normalisePortName(const QString &name);

// The device of a normalised port name: the [ports] override when there is one, else
// COM1-32 -> /dev/ttyS0-31, COM33-64 -> /dev/ttyUSB0-31, COM65-96 -> /dev/ttyACM0-31.
QString defaultDevicePath(int portNumber);
QString devicePathFor(const QString &portName);

// The reverse of the default map, for discovery: "ttyUSB0" -> 33; nothing for other names.
std::optional<int> portNumberForDevice(const QString &deviceName);
