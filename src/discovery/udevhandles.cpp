/*
 * Gives each libudev handle type its matching unref call, picked by overload when a UdevHandle
 * lets go of its pointer.
 */
#include "discovery/udevhandles.h"

#include <libudev.h>

void UdevUnref::operator()(udev *handle) const
{
    udev_unref(handle);
}

void UdevUnref::operator()(udev_device *handle) const
{
    udev_device_unref(handle);
}

void UdevUnref::operator()(udev_enumerate *handle) const
{
    udev_enumerate_unref(handle);
}

void UdevUnref::operator()(udev_monitor *handle) const
{
    udev_monitor_unref(handle);
}
