/*
 * Reads the serial ports from SetupAPI and the registry and hands them on as raw texts.
 * WindowsDeviceSource::enumerate() passes these calls to windowsPortDevices(), which decides which
 * of the two lists is used. A text that cannot be read becomes empty and does not drop its port;
 * only a missing device set is reported as an error.
 */
#include "discovery/windowsdevicesource.h"

#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

namespace {

QString registryText(HDEVINFO set, SP_DEVINFO_DATA &device, DWORD property)
{
    // Zeroed, with one character held back from the size passed, so the text is terminated even if
    // the stored value is not. A value that does not fit makes the call fail and gives an empty
    // text.
    wchar_t buffer[512] = {};
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                             reinterpret_cast<BYTE *>(buffer),
                                             sizeof buffer - sizeof(wchar_t), nullptr))
        return QString();
    // A multi-string (the hardware ids) gives its first entry.
    return QString::fromWCharArray(buffer);
}

QString portNameOf(HDEVINFO set, SP_DEVINFO_DATA &device)
{
    // This call reports failure as INVALID_HANDLE_VALUE, not as a null key.
    const HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return QString();
    wchar_t buffer[64] = {};
    DWORD size = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    const LONG result = ::RegQueryValueExW(key, L"PortName", nullptr, &type,
                                           reinterpret_cast<BYTE *>(buffer), &size);
    ::RegCloseKey(key);
    return result == ERROR_SUCCESS && type == REG_SZ ? QString::fromWCharArray(buffer) : QString();
}

} // namespace

std::optional<QList<WindowsPort>> SystemPortCalls::setupApiPorts(int *error)
{
    // DIGCF_PRESENT leaves out ports that Windows remembers but that are not plugged in.
    const HDEVINFO set =
        ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        *error = int(::GetLastError());
        return std::nullopt;
    }
    QList<WindowsPort> ports;
    SP_DEVINFO_DATA device{};
    // SetupAPI checks the size field, so it must be set before the first call.
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        WindowsPort port;
        port.friendlyName = registryText(set, device, SPDRP_FRIENDLYNAME);
        port.manufacturer = registryText(set, device, SPDRP_MFG);
        port.hardwareId = registryText(set, device, SPDRP_HARDWAREID);
        port.portName = portNameOf(set, device);
        ports.append(port);
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return ports;
}

QStringList SystemPortCalls::serialCommPorts()
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &key) != ERROR_SUCCESS)
        return {};
    QStringList names;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        // Both lengths are overwritten by each call, so they are set afresh every round. This one
        // counts characters, while `size` counts bytes.
        DWORD nameLength = 256;
        wchar_t value[64] = {};
        DWORD size = sizeof value - sizeof(wchar_t);
        DWORD type = 0;
        if (::RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                            reinterpret_cast<BYTE *>(value), &size) != ERROR_SUCCESS)
            break;
        if (type == REG_SZ)
            names.append(QString::fromWCharArray(value));
    }
    ::RegCloseKey(key);
    return names;
}

// Without calls given, the object's own m_system is used; calls passed in are not owned and must
// outlive the source.
WindowsDeviceSource::WindowsDeviceSource(WindowsPortCalls *calls)
    : m_calls(calls ? calls : &m_system)
{}

DeviceEnumeration WindowsDeviceSource::enumerate()
{
    return windowsPortDevices(*m_calls);
}

DeviceSource &systemDeviceSource()
{
    static WindowsDeviceSource source;
    return source;
}
