#pragma once

#include "discovery/devicesource.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Port discovery on Windows, as rules over what the system's calls give, so that they are tested
// anywhere and the calls themselves through a fake.

// One port of the device class "Ports" as SetupAPI describes it.
struct WindowsPort
{
    QString friendlyName; // "USB Serial Port (COM5)"
    QString manufacturer; // "FTDI"
    QString hardwareId;   // the first hardware id: "FTDIBUS\\COMPORT&VID_0403&PID_6001"
    QString portName;     // the device's PortName value: "COM5"; empty when it has none
};

// The few system calls a look at the ports makes.
class WindowsPortCalls
{
public:
    virtual ~WindowsPortCalls() = default;
    // The ports SetupAPI lists; nothing, with `error` set, when it gives no device set.
    virtual std::optional<QList<WindowsPort>> setupApiPorts(int *error) = 0;
    // The port names listed under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM.
    virtual QStringList serialCommPorts() = 0;
};

// The USB vendor id in a hardware id ("...VID_0403&..." or "...VID_0403+..."), as four hex
// digits; empty when it names none.
QByteArray vendorIdOf(const QString &hardwareId);

// The devices of one look: SetupAPI's ports, each with its device path \\.\COMn; when SetupAPI
// gives none, the SERIALCOMM list, each port named by itself ("COM5") with no maker.
DeviceEnumeration windowsPortDevices(WindowsPortCalls &calls);

// Whether a WM_DEVICECHANGE message tells of a port or device interface that came or went:
// `event` is its wParam, `deviceType` the dbch_devicetype of the header its lParam points to
// (-1 when there is none).
bool isPortChange(unsigned long long event, long deviceType);
