/*
 * Turns the raw port lists of Windows into PortDevice entries and judges which device messages
 * matter. SetupAPI's list is preferred because it carries maker and hardware id; the SERIALCOMM
 * names serve when it is empty or could not be had.
 */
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
    // Upper case gives one spelling per vendor: "vid_1a86" and "VID_1A86" both yield "1A86".
    return match.hasMatch() ? match.captured(1).toLatin1().toUpper() : QByteArray();
}

DeviceEnumeration windowsPortDevices(WindowsPortCalls &calls)
{
    int error = 0;
    const std::optional<QList<WindowsPort>> ports = calls.setupApiPorts(&error);
    DeviceEnumeration result;
    if (ports && !ports->isEmpty()) {
        for (const WindowsPort &port : *ports) {
            PortDevice device;
            device.maker = port.manufacturer.toUtf8();
            if (!port.friendlyName.isEmpty())
                device.friendlyName = port.friendlyName.toUtf8();
            device.vendorId = vendorIdOf(port.hardwareId);
            if (!port.portName.isEmpty())
                device.devicePath = devicePathOf(port.portName);
            result.devices.append(device);
        }
        return result;
    }
    QStringList names = calls.serialCommPorts();
    // A failure needs both sources to come up empty-handed. An empty SetupAPI set with no names is
    // a good result without devices.
    if (!ports && names.isEmpty())
        return DeviceEnumeration::setFailed(error);
    // In port order, as the other sources list them.
    std::stable_sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        // Compared by number, since as text COM10 would come before COM9. A name that does not
        // parse counts as 999.
        return parsePortName(a).value_or(999) < parsePortName(b).value_or(999);
    });
    for (const QString &name : std::as_const(names)) {
        PortDevice device(QByteArray(), name.toUtf8());
        device.devicePath = devicePathOf(name);
        result.devices.append(device);
    }
    return result;
}

bool isPortChange(unsigned long long event, long deviceType)
{
    return (event == kDeviceArrival || event == kDeviceRemoveComplete) &&
           (deviceType == kTypePort || deviceType == kTypeInterface);
}
