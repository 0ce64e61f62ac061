#pragma once

// The calls the device-change notification makes to register the COM port interface, so that
// tests can stand in for them (the system sends no WM_DEVICECHANGE under wine). In the system's
// own types: HANDLE, LPVOID and DWORD in, HDEVNOTIFY out; BOOL for the unregistration.
struct DeviceNotificationCalls
{
    void *(*registerNotification)(void *recipient, void *filter, unsigned long flags);
    int (*unregisterNotification)(void *notification);
};

// The calls in force; nullptr restores the system's.
void setDeviceNotificationCalls(const DeviceNotificationCalls *calls);
