#pragma once

#include <memory>

struct udev;
struct udev_device;
struct udev_enumerate;
struct udev_monitor;

// libudev handles that drop their reference when they go out of scope.
struct UdevUnref
{
    void operator()(udev *handle) const;
    void operator()(udev_device *handle) const;
    void operator()(udev_enumerate *handle) const;
    void operator()(udev_monitor *handle) const;
};

template<typename T>
using UdevHandle = std::unique_ptr<T, UdevUnref>;
