#pragma once

#include "link.h"

class QAbstractButton;

// The main window's side of the link: "Установить связь" says whether the port is wanted. When
// the port cannot be opened, "Непрерывно" and then "Установить связь" are cleared (their handlers
// run) and the operator gets one plain message; the port's own text is not shown.
class ConnectionBoxes final : public InstrumentLink::Owner
{
public:
    ConnectionBoxes(QAbstractButton *connectBox, QAbstractButton *continuousBox);

    bool connectionWanted() const override;
    void connectionFailed(const PortError &error) override;

private:
    QAbstractButton *m_connectBox;
    QAbstractButton *m_continuousBox;
};
