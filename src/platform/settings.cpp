#include "settings.h"

#include <QDir>
#include <QRegularExpression>
#include <QSettings>

QString settingsFilePath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/pmeter/pmeter.conf");
}

int portNumber(const QString &name)
{
    QString rest = name;
    if (rest.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        rest.remove(0, 3);
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+$"));
    if (!number.match(rest).hasMatch())
        return 1;
    bool ok = false;
    const int value = rest.toInt(&ok, 10);
    return ok && value >= 1 && value <= 96 ? value : 1;
}

QString normalisePortName(const QString &name)
{
    return QStringLiteral("COM%1").arg(portNumber(name));
}

QString defaultDevicePath(int number)
{
    if (number >= 65)
        return QStringLiteral("/dev/ttyACM%1").arg(number - 65);
    if (number >= 33)
        return QStringLiteral("/dev/ttyUSB%1").arg(number - 33);
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
}

QString devicePathFor(const QString &portName)
{
    const int number = portNumber(portName);
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    const QString override =
        settings.value(QStringLiteral("ports/COM%1").arg(number)).toString().trimmed();
    return override.isEmpty() ? defaultDevicePath(number) : override;
}

std::optional<int> portNumberForDevice(const QString &deviceName)
{
    static const QRegularExpression tty(QStringLiteral("^tty(S|USB|ACM)([0-9]{1,2})$"));
    const QRegularExpressionMatch match = tty.match(deviceName);
    if (!match.hasMatch())
        return std::nullopt;
    const int index = match.captured(2).toInt();
    if (index > 31)
        return std::nullopt;
    const QString kind = match.captured(1);
    const int first = kind == QLatin1String("S") ? 1 : kind == QLatin1String("USB") ? 33 : 65;
    return first + index;
}

std::uint8_t unlockByte()
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    const QString text =
        settings.value(QStringLiteral("instrument/unlock_byte")).toString().trimmed();
    bool ok = false;
    const uint value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                           ? text.mid(2).toUInt(&ok, 16)
                           : text.toUInt(&ok, 10);
    return ok && value <= 0xFF ? static_cast<std::uint8_t>(value) : 0;
}
