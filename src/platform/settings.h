#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

// The settings file: $XDG_CONFIG_HOME/pmeter/pmeter.conf (default ~/.config/pmeter/pmeter.conf),
// INI format. Other tools (the virtual instrument, test harnesses) write it too. It holds
// [ports] overrides, the [instrument] unlock byte, the window's [link] keep_going choice and its
// [publish] broker, nothing else: never a password.
QString settingsFilePath();

// A settings file as QSettings (IniFormat) reads it: group -> key -> text. Keys of the [General]
// group, and those before the first group, sit in the group "". Key names are case-sensitive, as
// QSettings has them on Linux. A value that QSettings gives back as anything but text (a list,
// "@Invalid()", "@Rect(...)", ...) leaves its key unset.
using SettingsGroup = QMap<QString, QString>;
using SettingsGroups = QMap<QString, SettingsGroup>;

// Settings files larger than this count as no settings.
constexpr qint64 maxSettingsFileSize = 1 << 20;

// The groups of the settings file at `path`. Opened without blocking: anything but a regular
// file (a FIFO, a device, a folder), a file that cannot be read and one over the size limit give
// no settings at all.
SettingsGroups readSettingsFile(const QString &path);

// The bytes of the settings file at `path`, read as readSettingsFile() reads them; nothing where
// it finds no settings.
std::optional<QByteArray> settingsFileBytes(const QString &path);
// The groups of a settings file that holds `text`.
SettingsGroups settingsFromText(const QByteArray &text);
// The groups QSettings reads from the INI file at `path`, as settingsFromText() gives them; the
// file is taken as it is, with no look at its kind or size.
SettingsGroups groupsOfIniFile(const QString &path);

// The byte that follows "B", "L" in the unlock frame: [instrument] unlock_byte, decimal or
// 0x-hex, default 0. A value that is no byte counts as the default.
std::uint8_t unlockByte();

// Whether continuous measurement keeps going after faults: [link] keep_going, "true" or "false";
// off when unset or anything else.
bool keepGoingAfterFaults();
// Stores the choice. False when the settings file cannot be written, or is no regular file (it is
// then left alone): the choice holds for this session only.
bool setKeepGoingAfterFaults(bool on);

// Where the window publishes its readings: [publish] url, qos, cafile and meter. An empty URL
// publishes nothing. The broker's password is never among them.
struct PublishSettings
{
    QString url;
    int qos = 1; // a value that is not 0, 1 or 2 reads as 1
    QString caFile;
    QString meter; // empty: the device's name
    bool operator==(const PublishSettings &other) const
    {
        return url == other.url && qos == other.qos && caFile == other.caFile &&
               meter == other.meter;
    }
};
PublishSettings publishSettings();
// Stores them, as setKeepGoingAfterFaults() stores its choice.
bool setPublishSettings(const PublishSettings &settings);

// Sets the keys of `group` to the values given, the rest of the file as it was. False when the
// settings file cannot be written, or is no regular file (it is then left alone).
bool writeSettings(const QString &group, const SettingsGroup &values);
