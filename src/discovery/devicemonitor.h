#pragma once

#include <QObject>

#include <memory>

// Tells when serial or USB devices come or go: a udev monitor on the netlink socket on Linux,
// WM_DEVICECHANGE for ports and the COM port interface on Windows. Where no monitor can be had
// (no netlink in a container) it stays silent and inactive.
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

    struct Watch; // the system's own: the udev monitor, or the notification window
    std::unique_ptr<Watch> m_watch;
};
