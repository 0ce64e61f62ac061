/*
 * Reads and stores the program's choices as typed values over the text groups of the settings
 * file. Each getter reads the file again, so a change made by another program shows at the next
 * call. Missing groups and keys come back as empty text, which each getter turns into its default.
 * The setters hand all their keys to writeSettings() in one call.
 */
#include "platform/settings.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

// The rules over the settings file's groups; reading and writing the file is the system's part
// (settings_unix.cpp, settings_win.cpp).

SettingsGroups readSettingsFile(const QString &path)
{
    const std::optional<QByteArray> bytes = settingsFileBytes(path);
    return bytes ? settingsFromText(*bytes) : SettingsGroups();
}

SettingsGroups groupsOfIniFile(const QString &path)
{
    SettingsGroups groups;
    const QSettings settings(path, QSettings::IniFormat);
    const QStringList keys = settings.allKeys();
    for (const QString &key : keys) {
        const QVariant value = settings.value(key);
        // QSettings turns an unquoted comma list into a QStringList, so such a value is skipped
        // here.
        if (value.typeId() != QMetaType::QString && value.typeId() != QMetaType::QByteArray)
            continue;
        // The last slash parts group from key: "a/b/c" gives group "a/b", key "c". Without a slash
        // the index is -1, so the group is empty and sliced(0) keeps the whole key.
        const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
        groups[slash < 0 ? QString() : key.first(slash)].insert(key.sliced(slash + 1),
                                                                value.toString());
    }
    return groups;
}

std::uint8_t unlockByte()
{
    const QString text = readSettingsFile(settingsFilePath())
                             .value(QStringLiteral("instrument"))
                             .value(QStringLiteral("unlock_byte"))
                             .trimmed();
    bool ok = false;
    // "0x1F" and "31" both give 31. A leading zero does not mean octal: "010" is 10.
    const uint value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                           ? text.mid(2).toUInt(&ok, 16)
                           : text.toUInt(&ok, 10);
    // The range is checked before the cast, which would otherwise turn 257 into 1.
    return ok && value <= 0xFF ? static_cast<std::uint8_t>(value) : 0;
}

namespace {

// Readers and writers share these names, so that a stored value is found again.
const QString kLinkGroup = QStringLiteral("link");
const QString kKeepGoingKey = QStringLiteral("keep_going");
const QString kPublishGroup = QStringLiteral("publish");
const QString kUrlKey = QStringLiteral("url");
const QString kQosKey = QStringLiteral("qos");
const QString kCaFileKey = QStringLiteral("cafile");
const QString kMeterKey = QStringLiteral("meter");

} // namespace

bool keepGoingAfterFaults()
{
    return readSettingsFile(settingsFilePath())
               .value(kLinkGroup)
               .value(kKeepGoingKey)
               .trimmed()
               .compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

bool setKeepGoingAfterFaults(bool on)
{
    return writeSettings(kLinkGroup,
                         {{kKeepGoingKey, on ? QStringLiteral("true") : QStringLiteral("false")}});
}

PublishSettings publishSettings()
{
    const SettingsGroup group = readSettingsFile(settingsFilePath()).value(kPublishGroup);
    PublishSettings settings;
    settings.url = group.value(kUrlKey).trimmed();
    bool ok = false;
    const int qos = group.value(kQosKey).trimmed().toInt(&ok);
    // Text that is no number, or a 3, leaves the struct's initial value in place.
    if (ok && qos >= 0 && qos <= 2)
        settings.qos = qos;
    // Taken untrimmed, unlike the other values, so blanks at either end of the path survive.
    settings.caFile = group.value(kCaFileKey);
    settings.meter = group.value(kMeterKey).trimmed();
    return settings;
}

bool setPublishSettings(const PublishSettings &settings)
{
    return writeSettings(kPublishGroup, {{kUrlKey, settings.url},
                                         {kQosKey, QString::number(settings.qos)},
                                         {kCaFileKey, settings.caFile},
                                         {kMeterKey, settings.meter}});
}
