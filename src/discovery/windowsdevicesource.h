#pragma once

#include "discovery/devicesource.h"
#include "discovery/windowsports.h"

// The system's calls behind a look at the ports: SetupAPI over the device class "Ports" and the
// SERIALCOMM list in the registry.
class SystemPortCalls final : public WindowsPortCalls
{
public:
    std::optional<QList<WindowsPort>> setupApiPorts(int *error) override;
    QStringList serialCommPorts() override;
};

// The present serial ports as Windows lists them (windowsPortDevices() over the calls given, the
// system's by default).
class WindowsDeviceSource final : public DeviceSource
{
public:
    explicit WindowsDeviceSource(WindowsPortCalls *calls = nullptr);
    DeviceEnumeration enumerate() override;

private:
    SystemPortCalls m_system;
    WindowsPortCalls *m_calls;
};
