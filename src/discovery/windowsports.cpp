#include "discovery/windowsports.h"

#include "platform/portnames.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// The values of <dbt.h>, which only Windows has.
constexpr unsigned long long kDeviceArrival = 0x8000;
constexpr unsigned long long kDeviceRemoveComplete = 0x8004;
constexpr long kTypePort = 3;
constexpr long kTypeInterface = 5;

QString devicePathOf(const QString &portName)
{
    return QStringLiteral("\\\\.\\") + portName;
}

} // namespace

QByteArray vendorIdOf(const QString &hardwareId)
{
    static const QRegularExpression vid(QStringLiteral("VID_([0-9A-F]{4})"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = vid.match(hardwareId);
    return match.hasMatch() ? match.captured(1).toLatin1().toUpper() : QByteArray();
}

DeviceEnumeration windowsPortDevices(WindowsPortCalls &calls)
{
    int error = 0;
    const std::optional<QList<WindowsPort>> ports = calls.setupApiPorts(&error);
    DeviceEnumeration result;
    if (ports && !ports->isEmpty()) {
        for (const WindowsPort &port : *ports) {
            PortDevice device(port.manufacturer.toUtf8(),
                              port.friendlyName.isEmpty()
                                  ? std::nullopt
                                  : std::optional<QByteArray>(port.friendlyName.toUtf8()),
                              QByteArray(), vendorIdOf(port.hardwareId));
            if (!port.portName.isEmpty())
                device.devicePath = devicePathOf(port.portName);
            result.devices.append(device);
        }
        return result;
    }
    const QStringList names = calls.serialCommPorts();
    if (!ports && names.isEmpty())
        return DeviceEnumeration::setFailed(error);
    for (const QString &name : names) {
        PortDevice device(QByteArray(), name.toUtf8());
        device.devicePath = devicePathOf(name);
        result.devices.append(device);
    }
    // In port order, as the other sources list them.
    std::stable_sort(result.devices.begin(), result.devices.end(),
                     [](const PortDevice &a, const PortDevice &b) {
                         return parsePortName(QString::fromUtf8(*a.friendlyName)).value_or(999) <
                                parsePortName(QString::fromUtf8(*b.friendlyName)).value_or(999);
                     });
    return result;
}

bool isPortChange(unsigned long long event, long deviceType)
{
    return (event == kDeviceArrival || event == kDeviceRemoveComplete) &&
           (deviceType == kTypePort || deviceType == kTypeInterface);
}
