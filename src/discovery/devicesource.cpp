/*
 * Holds the choice of device source for the whole program and builds the failed results of an
 * enumeration, pairing each code with the system's text.
 */
#include "discovery/devicesource.h"

#include "discovery/discoverylog.h"
#include "platform/messagetext.h"

Q_LOGGING_CATEGORY(lcDiscovery, "pmeter.discovery", QtWarningMsg)

namespace {

DeviceSource *g_source = nullptr; // the system's

} // namespace

DeviceEnumeration DeviceEnumeration::setFailed(int code)
{
    DeviceEnumeration result;
    result.status = Status::SetFailed;
    result.errorCode = code;
    result.errorText = systemError(code);
    return result;
}

DeviceEnumeration DeviceEnumeration::endedWithError(QList<PortDevice> devices, int code)
{
    DeviceEnumeration result;
    result.devices = std::move(devices);
    result.status = Status::EndedWithError;
    result.errorCode = code;
    result.errorText = systemError(code);
    return result;
}

DeviceSource &deviceSource()
{
    // Decided anew at each call, so a replacement takes effect at once. It is not owned and must
    // stay alive while installed.
    return g_source ? *g_source : systemDeviceSource();
}

void setDeviceSource(DeviceSource *replacement)
{
    g_source = replacement;
}
