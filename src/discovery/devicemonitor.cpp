#include "discovery/devicemonitor.h"

#include "discovery/discoverylog.h"

#include <QSocketNotifier>

#include <libudev.h>

#include <cerrno>
#include <cstring>

DeviceMonitor::DeviceMonitor(QObject *parent)
    : QObject(parent)
{
    errno = 0;
    m_context.reset(udev_new());
    if (m_context)
        m_monitor.reset(udev_monitor_new_from_netlink(m_context.get(), "udev"));
    if (!m_monitor) {
        qCInfo(lcDiscovery) << "no device-change notifications:" << std::strerror(errno);
        return;
    }
    // Converters appear as ttys; any USB device counts as a change too.
    udev_monitor_filter_add_match_subsystem_devtype(m_monitor.get(), "tty", nullptr);
    udev_monitor_filter_add_match_subsystem_devtype(m_monitor.get(), "usb", nullptr);
    if (const int r = udev_monitor_enable_receiving(m_monitor.get()); r < 0) {
        qCInfo(lcDiscovery) << "no device-change notifications:" << std::strerror(-r);
        m_monitor.reset();
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(m_monitor.get()),
                                                   QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &DeviceMonitor::receive);
}

DeviceMonitor::~DeviceMonitor() = default;

bool DeviceMonitor::isActive() const
{
    return m_notifier != nullptr;
}

void DeviceMonitor::receive()
{
    // Take everything queued first, so that a pass run from DeviceChange (and any box it
    // shows) is not followed by another pass for the same batch.
    int changes = 0;
    while (udev_device *device = udev_monitor_receive_device(m_monitor.get())) {
        udev_device_unref(device);
        ++changes;
    }
    if (changes > 0)
        emit devicesChanged();
}
