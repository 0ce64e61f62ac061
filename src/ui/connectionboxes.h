#pragma once

#include "protocol/link.h"

#include <functional>

class QAbstractButton;

// The main window's side of the link: "Установить связь" says whether the port is wanted. When
// the port cannot be opened, "Непрерывно" and then "Установить связь" are cleared (their handlers
// run), the failure is reported (the status line shows it) and the operator gets one plain
// message; the port's own text is not in it.
class ConnectionBoxes final : public InstrumentLink::Owner
{
public:
    ConnectionBoxes(QAbstractButton *connectBox, QAbstractButton *continuousBox);

    bool connectionWanted() const override;
    void connectionFailed(const PortError &error) override;

    // Runs once the boxes are cleared, before the message.
    void setFailureReport(std::function<void(const PortError &error)> report);

private:
    std::function<void(const PortError &error)> m_report;
    QAbstractButton *m_connectBox;
    QAbstractButton *m_continuousBox;
};
