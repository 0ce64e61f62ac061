#pragma once

#include <QString>

#include <optional>

class DeviceSource;
class ComboBox;
struct PortDevice;

// The only item of the device list when no converter was found.
QString noDeviceText();

// The port name a discovery pass takes from a friendly name: from the first "COM" to the end,
// cut at the first ")" only when that ")" comes after the "COM". Nothing without a "COM".
std::optional<QString> portNameFromPass(const QString &friendlyName);
// The port name taken from a picked or typed entry: from the first "COM" up to the first ")"
// after it, or to the end. Nothing without a "COM".
std::optional<QString> portNameFromPick(const QString &text);

// A device the pass lists: maker text exactly "FTDI", or driven by FTDI's kernel driver
// (ftdi_sio), or carrying FTDI's USB vendor id 0403. An instrument with a built-in FTDI chip
// reports its own maker text, which the driver would have replaced on the original platform.
bool isFtdiConverter(const PortDevice &device);

// One discovery pass (AutoDetect1Click): lists the FTDI converters of the source by friendly
// name in the device list, selects the last one and writes its port name into the port list's
// text; the placeholder when there is none. Runs no change handler of either list.
void AutoDetectPass(DeviceSource &source, ComboBox *ComboBox6, ComboBox *ComboBox5);

// ComboBox6Change: the port name of the device list's text goes into the port list's text.
void PickedEntryPort(ComboBox *ComboBox6, ComboBox *ComboBox5);
