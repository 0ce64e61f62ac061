#pragma once

#include <QByteArray>
#include <QDir>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

// A settings folder of the test's own (XDG_CONFIG_HOME), so that tests never touch the user's
// settings file and can write the [ports] map themselves.
class ScratchConfig
{
public:
    ScratchConfig()
        : m_previous(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit());
        QDir(m_dir.path()).mkpath(QStringLiteral("pmeter"));
    }
    ~ScratchConfig()
    {
        if (m_previous.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", m_previous);
    }

    QString filePath() const { return m_dir.path() + QStringLiteral("/pmeter/pmeter.conf"); }
    QString folder() const { return m_dir.path(); }

    void set(const QString &key, const QString &value)
    {
        QSettings settings(filePath(), QSettings::IniFormat);
        settings.setValue(key, value);
        settings.sync();
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
};
