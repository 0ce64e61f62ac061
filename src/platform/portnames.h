#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// Port names: the program keeps the form "COM" + 1..96, and maps each to a device.

// How a port name may be written.
enum class PortNameForm {
    // "COM" in any letter case and one or two digits: "COM4", "com33", "COM04".
    Listed,
    // Also the number alone, with a sign or with more digits: "4", "COM+4", "COM004".
    Loose,
};

// The number, 1..96, of a port name written in `form`; nothing for any other text.
std::optional<int> parsePortName(QStringView text, PortNameForm form = PortNameForm::Listed);

// The number of a name as the window takes it: parsePortName() in the loose form, 1 for a text
// that gives none.
int portNumber(const QString &name);
// "COM" + portNumber().
QString normalisePortName(const QString &name);
// "COM" + `number`.
QString portName(int number);

// The port the window starts on and the command line opens when discovery finds none.
QString defaultPortName();

// The device of a normalised port name: the [ports] override when there is one, else
// COM1-32 -> /dev/ttyS0-31, COM33-64 -> /dev/ttyUSB0-31, COM65-96 -> /dev/ttyACM0-31.
QString defaultDevicePath(int portNumber);
QString devicePathFor(const QString &portName);
// The settings file's [ports] line for port `portNumber` ("COM4=/dev/ttyUSB3"), trimmed; empty
// where it has none.
QString portOverride(int portNumber);

// The reverse of the default map, for discovery: "ttyUSB0" -> 33; nothing for other names.
std::optional<int> portNumberForDevice(const QString &deviceName);
