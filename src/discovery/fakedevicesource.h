#pragma once

#include "discovery/devicesource.h"

// An in-memory device source for tests. It installs itself as the device source for its
// lifetime, and every enumeration gives `result` as it stands.
class FakeDeviceSource final : public DeviceSource
{
public:
    FakeDeviceSource() { setDeviceSource(this); }
    ~FakeDeviceSource() override { setDeviceSource(nullptr); }

    DeviceEnumeration enumerate() override
    {
        ++enumerations;
        return result;
    }

    static PortDevice ftdi(const QByteArray &friendlyName)
    {
        return {QByteArrayLiteral("FTDI"), friendlyName};
    }

    void setDevices(QList<PortDevice> devices)
    {
        result = {};
        result.devices = std::move(devices);
    }

    DeviceEnumeration result;
    int enumerations = 0;
};
