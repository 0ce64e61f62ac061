/*
 * Ties the link to two check boxes: the link asks whether the connect box is checked, and a failed
 * connection clears both boxes before anyone is told.
 */
#include "ui/connectionboxes.h"

#include "widgets/dialogs.h"
#include "widgets/handlerguard.h"

#include <QAbstractButton>

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): its callers name both boxes by role
ConnectionBoxes::ConnectionBoxes(QAbstractButton *connectBox, QAbstractButton *continuousBox)
    : m_connectBox(connectBox)
    , m_continuousBox(continuousBox)
{}

bool ConnectionBoxes::connectionWanted() const
{
    return m_connectBox->isChecked();
}

void ConnectionBoxes::setFailureReport(std::function<void(const PortError &)> report)
{
    m_report = std::move(report);
}

void ConnectionBoxes::connectionFailed(const PortError &error)
{
    setCheckedFromCode(m_continuousBox, false);
    setCheckedFromCode(m_connectBox, false);
    // The report is optional; without one the operator still gets the message box.
    if (m_report)
        m_report(error);
    showErrorBox(QStringLiteral("Устройство не подключено"), QStringLiteral("Error"));
}
