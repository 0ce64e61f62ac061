#include "platform/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>

#include <optional>

QString settingsFilePath()
{
    QString base = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/AppData/Roaming");
    return base + QStringLiteral("/pmeter/pmeter.ini");
}

std::optional<QByteArray> settingsFileBytes(const QString &path)
{
    // Only a file is read: a device name (COM1, NUL) is never opened.
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || info.size() > maxSettingsFileSize)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.read(maxSettingsFileSize + 1);
    if (bytes.size() > maxSettingsFileSize || file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// QSettings keeps a file it has parsed, by its path, and takes it again unread while its size and
// modification time stay the same: each parse reads a copy under a name of its own.
SettingsGroups settingsFromText(const QByteArray &bytes)
{
    QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/pmeter-settings-XXXXXX.ini"));
    if (!copy.open() || copy.write(bytes) != bytes.size() || !copy.flush())
        return {};
    copy.close();
    return groupsOfIniFile(copy.fileName());
}

bool writeSettings(const QString &group, const SettingsGroup &values)
{
    const QString path = settingsFilePath();
    const QFileInfo info(path);
    // What is there is read first; anything that is no settings file stays as it is.
    if (info.exists() && !settingsFileBytes(path))
        return false;
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    // QSettings writes a new file that then takes the old one's place whole; no stale parse of
    // it can stand for the new one (see settingsFromText).
    QSettings settings(path, QSettings::IniFormat);
    for (auto value = values.begin(); value != values.end(); ++value)
        settings.setValue(group + QLatin1Char('/') + value.key(), value.value());
    settings.sync();
    return settings.status() == QSettings::NoError;
}
