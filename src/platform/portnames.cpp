#include "portnames.h"

#include "settings.h"

#include <QRegularExpression>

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
    const QString override = readSettingsFile(settingsFilePath())
                                 .value(QStringLiteral("ports"))
                                 .value(QStringLiteral("COM%1").arg(number))
                                 .trimmed();
    return override.isEmpty() ? defaultDevicePath(number) : override;
}

std::optional<int> portNumberForDevice(const QString &deviceName)
{
    // The kernel writes no leading zeros: "ttyUSB05" is no name of /dev/ttyUSB5.
    static const QRegularExpression tty(QStringLiteral("^tty(S|USB|ACM)(0|[1-9][0-9]?)$"));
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
