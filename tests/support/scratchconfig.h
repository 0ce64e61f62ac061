#pragma once

#include "platform/settings.h"

#include <QByteArray>
#include <QDir>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

// A settings folder of the test's own (XDG_CONFIG_HOME, and APPDATA for the Windows build), so
// that tests never touch the user's settings file and can write the [ports] map themselves.
class ScratchConfig
{
public:
    ScratchConfig()
        : m_previous(qgetenv("XDG_CONFIG_HOME"))
        , m_previousAppData(qgetenv("APPDATA"))
    {
        qputenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit());
        qputenv("APPDATA", m_dir.path().toLocal8Bit());
        QDir(m_dir.path()).mkpath(QStringLiteral("pmeter"));
    }
    ~ScratchConfig()
    {
        restore("XDG_CONFIG_HOME", m_previous);
        restore("APPDATA", m_previousAppData);
    }

    QString filePath() const { return settingsFilePath(); }
    QString folder() const { return m_dir.path(); }

    void set(const QString &key, const QString &value)
    {
        QSettings settings(filePath(), QSettings::IniFormat);
        settings.setValue(key, value);
        settings.sync();
    }

private:
    static void restore(const char *name, const QByteArray &value)
    {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

    QTemporaryDir m_dir;
    QByteArray m_previous;
    QByteArray m_previousAppData;
};
