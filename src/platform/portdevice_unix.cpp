/*
 * Turns a port name into its device path, the settings override winning over the numbered default.
 */
#include "platform/portnames.h"

QString defaultDevicePath(int number)
{
    // Highest range first: 65 gives ttyACM0, 40 ttyUSB7, 4 ttyS3.
    if (number >= 65)
        return QStringLiteral("/dev/ttyACM%1").arg(number - 65);
    if (number >= 33)
        return QStringLiteral("/dev/ttyUSB%1").arg(number - 33);
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
}

QString devicePathFor(const QString &portName)
{
    const int number = portNumber(portName);
    const QString override = portOverride(number);
    return override.isEmpty() ? defaultDevicePath(number) : override;
}
