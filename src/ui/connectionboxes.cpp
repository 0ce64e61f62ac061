#include "connectionboxes.h"

#include "dialogs.h"
#include "handlerguard.h"

#include <QAbstractButton>

ConnectionBoxes::ConnectionBoxes(QAbstractButton *connectBox, QAbstractButton *continuousBox)
    : m_connectBox(connectBox)
    , m_continuousBox(continuousBox)
{}

bool ConnectionBoxes::connectionWanted() const
{
    return m_connectBox->isChecked();
}

void ConnectionBoxes::connectionFailed(const PortError &)
{
    setCheckedFromCode(m_continuousBox, false);
    setCheckedFromCode(m_connectBox, false);
    showErrorBox(QStringLiteral("Устройство не подключено"), QStringLiteral("Error"));
}
