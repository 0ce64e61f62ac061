#include "platform/portnames.h"

QString defaultDevicePath(int number)
{
    return QStringLiteral("\\\\.\\COM%1").arg(number);
}

QString devicePathFor(const QString &portName)
{
    const int number = portNumber(portName);
    const QString override = portOverride(number);
    if (override.isEmpty())
        return defaultDevicePath(number);
    // A line may name another port ("COM4=COM7") or a device path.
    if (const std::optional<int> other = parsePortName(override))
        return defaultDevicePath(*other);
    return override;
}
