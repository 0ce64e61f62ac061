#pragma once

#include "discovery/udevhandles.h"

#include <QObject>

#include <memory>

class QSocketNotifier;

// Tells when serial or USB devices come or go: a udev monitor on the netlink socket. Where no
// monitor can be had (no netlink in a container) it stays silent and inactive.
class DeviceMonitor : public QObject
{
    Q_OBJECT

public:
    explicit DeviceMonitor(QObject *parent = nullptr);
    ~DeviceMonitor() override;

    bool isActive() const;

signals:
    // Once for each batch of changes that arrived together.
    void devicesChanged();

private:
    void receive();

    UdevHandle<udev> m_context;
    UdevHandle<udev_monitor> m_monitor;
    // Declared last: it must stop watching the socket before the monitor closes it.
    std::unique_ptr<QSocketNotifier> m_notifier;
};
