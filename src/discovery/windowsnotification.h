#pragma once

#include <windows.h>

// The calls the device-change notification makes to register the COM port interface, so that
// tests can stand in for them (the system sends no WM_DEVICECHANGE under wine).
struct DeviceNotificationCalls
{
    HDEVNOTIFY(WINAPI *registerNotification)(HANDLE recipient, LPVOID filter, DWORD flags);
    BOOL(WINAPI *unregisterNotification)(HDEVNOTIFY handle);
};

// The calls in force; nullptr restores the system's.
void setDeviceNotificationCalls(const DeviceNotificationCalls *calls);
