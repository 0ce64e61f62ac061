#pragma once

#include <QByteArrayView>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

// The settings file: $XDG_CONFIG_HOME/pmeter/pmeter.conf (default ~/.config/pmeter/pmeter.conf),
// INI format. Other tools (the virtual instrument, test harnesses) write it too. It holds
// [ports] overrides, the [instrument] unlock byte and the window's [link] keep_going choice,
// nothing else.
QString settingsFilePath();

// A settings file as QSettings (IniFormat) reads it back: group -> key -> value. Keys of the
// [General] group, and those before the first group, sit in the group "". Key names are
// case-sensitive, as QSettings has them on Linux.
using SettingsGroup = QMap<QString, QString>;
using SettingsGroups = QMap<QString, SettingsGroup>;

// The settings reader: pure, any bytes in. It reads what QSettings' INI writer produces for
// plain text values ([group], key=value, %-escaped names, quoted values with backslash escapes,
// "@@" for a leading "@", UTF-8, LF or CR LF) and skips blank lines, lines that are no
// key=value pair and comment lines that begin with ";" or "#". Where a key appears twice the
// later one counts. A value that QSettings would give back as a list (an unquoted comma) or as
// a value of another type ("@Invalid()", "@Variant(...)", ...) leaves its key unset.
SettingsGroups parseSettings(QByteArrayView bytes);

// Settings files larger than this count as no settings.
constexpr qint64 maxSettingsFileSize = 1 << 20;

// The groups of the settings file at `path`. Opened without blocking: anything but a regular
// file (a FIFO, a device, a folder), a file that cannot be read and one over the size limit give
// no settings at all.
SettingsGroups readSettingsFile(const QString &path);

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

// The byte that follows "B", "L" in the unlock frame: [instrument] unlock_byte, decimal or
// 0x-hex, default 0. A value that is no byte counts as the default.
std::uint8_t unlockByte();

// Whether continuous measurement keeps going after faults: [link] keep_going, "true" or "false";
// off when unset or anything else.
bool keepGoingAfterFaults();
// Stores the choice. False when the settings file cannot be written, or is no regular file (it is
// then left alone): the choice holds for this session only.
bool setKeepGoingAfterFaults(bool on);
