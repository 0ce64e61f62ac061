#pragma once

#include "discovery/devicesource.h"

#include <QList>
#include <QString>

#include <optional>

// The port name a discovery pass takes from a friendly name: from the first "COM" to the end,
// cut at the first ")" only when that ")" comes after the "COM". Nothing without a "COM".
std::optional<QString> portNameFromPass(const QString &friendlyName);
// The port name taken from a picked or typed entry: from the first "COM" up to the first ")"
// after it, or to the end. Nothing without a "COM".
std::optional<QString> portNameFromPick(const QString &text);

// One FTDI converter as a discovery pass lists it.
struct ListedConverter
{
    // The list item: the friendly name, or the maker text when the name could not be read.
    QString name;
    std::optional<QString> portName; // by the pass's rule; nothing when the name holds no "COM"
    QString devicePath;              // empty when unknown
    QString product;                 // the USB product text; empty when unknown
};

struct ConverterListing
{
    QList<ListedConverter> converters; // in the order of enumeration
    DeviceEnumeration::Status status = DeviceEnumeration::Status::Ok;
    QString errorText; // the system's text when the status is not Ok; may be empty
};

// A device the pass lists: maker text exactly "FTDI", or driven by FTDI's kernel driver
// (ftdi_sio), or carrying FTDI's USB vendor id 0403. An instrument with a built-in FTDI chip
// reports its own maker text, which the driver would have replaced on the original platform.
bool isFtdiConverter(const PortDevice &device);

// The serial number of the USB device behind a device path (links followed), where the system
// knows it; empty otherwise.
QByteArray serialNumberOf(DeviceSource &source, const QString &devicePath);

// The FTDI converters among the present serial-port devices. With no device set there are none;
// an enumeration that ended with an error keeps the converters listed before it.
ConverterListing listConverters(DeviceSource &source);
