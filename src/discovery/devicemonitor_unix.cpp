#include "discovery/devicemonitor.h"

#include "discovery/discoverylog.h"
#include "discovery/udevhandles.h"

#include <QSocketNotifier>

#include <libudev.h>

#include <cerrno>
#include <cstring>

struct DeviceMonitor::Watch
{
    UdevHandle<udev> context;
    UdevHandle<udev_monitor> monitor;
    // Declared last: it must stop watching the socket before the monitor closes it.
    std::unique_ptr<QSocketNotifier> notifier;
};

DeviceMonitor::DeviceMonitor(QObject *parent)
    : QObject(parent)
    , m_watch(std::make_unique<Watch>())
{
    errno = 0;
    m_watch->context.reset(udev_new());
    if (m_watch->context)
        m_watch->monitor.reset(udev_monitor_new_from_netlink(m_watch->context.get(), "udev"));
    if (!m_watch->monitor) {
        qCInfo(lcDiscovery) << "no device-change notifications:" << std::strerror(errno);
        return;
    }
    // Converters appear as ttys; any USB device counts as a change too.
    udev_monitor_filter_add_match_subsystem_devtype(m_watch->monitor.get(), "tty", nullptr);
    udev_monitor_filter_add_match_subsystem_devtype(m_watch->monitor.get(), "usb", nullptr);
    if (const int r = udev_monitor_enable_receiving(m_watch->monitor.get()); r < 0) {
        qCInfo(lcDiscovery) << "no device-change notifications:" << std::strerror(-r);
        m_watch->monitor.reset();
        return;
    }
    m_watch->notifier = std::make_unique<QSocketNotifier>(
        udev_monitor_get_fd(m_watch->monitor.get()), QSocketNotifier::Read);
    connect(m_watch->notifier.get(), &QSocketNotifier::activated, this, &DeviceMonitor::receive);
}

DeviceMonitor::~DeviceMonitor() = default;

bool DeviceMonitor::isActive() const
{
    return m_watch->notifier != nullptr;
}

void DeviceMonitor::receive()
{
    // Take everything queued first, so that a pass run from DeviceChange (and any box it
    // shows) is not followed by another pass for the same batch.
    int changes = 0;
    while (udev_device *device = udev_monitor_receive_device(m_watch->monitor.get())) {
        udev_device_unref(device);
        ++changes;
    }
    if (changes > 0)
        emit devicesChanged();
}
