#pragma once

#include <QByteArrayView>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

// The settings file: $XDG_CONFIG_HOME/pmeter/pmeter.conf (default ~/.config/pmeter/pmeter.conf),
// INI format. Other tools (the virtual instrument, test harnesses) write it too. It holds
// [ports] overrides and the [instrument] unlock byte, nothing else.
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

// The byte that follows "B", "L" in the unlock frame: [instrument] unlock_byte, decimal or
// 0x-hex, default 0. A value that is no byte counts as the default.
std::uint8_t unlockByte();
