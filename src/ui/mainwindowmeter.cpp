// The run's meter while a run keeps going after faults: a lost converter looked for, and the
// meter found behind it held to the one the run began with before anything more is recorded.
#include "ui/mainwindow.h"

#include "discovery/converters.h"
#include "discovery/devicesource.h"
#include "platform/comport.h"
#include "platform/messagetext.h"
#include "platform/timer.h"
#include "protocol/reading.h"
#include "widgets/checkbox.h"

void MainWindow::lookForConverter()
{
    // Looked for while the connection is wanted: commands wait for it too.
    if (!m_keepGoing->isWaiting() || !connectBox->isChecked()) {
        converterLookTimer->setActive(false);
        return;
    }
    if (!m_keepGoing->look()) {
        setLinkStatus(LinkStatus::State::Waiting, m_keepGoing->refusal());
        // Another meter is said in the waiting state's place while it stays.
        if (m_keepGoing->otherMeter())
            m_linkStatus.otherMeter = m_otherMeter;
        refreshStatusLine();
        return;
    }
    converterLookTimer->setActive(false);
    setLinkStatus(LinkStatus::State::Connected);
    // The first reading at once: the run has waited long enough.
    if (continuousBox->isChecked())
        takeReadingKeepingOn();
}

void MainWindow::noteMeter()
{
    m_meterSerial = serialNumberOf(deviceSource(), serialPort.currentDevicePath());
}

std::optional<QString> MainWindow::otherMeter()
{
    m_otherMeter.reset();
    const QString place =
        QStringLiteral("%1 (%2)").arg(serialPort.portName(), serialPort.currentDevicePath());
    if (!m_meterSerial.isEmpty()) {
        const QByteArray now = serialNumberOf(deviceSource(), serialPort.currentDevicePath());
        if (!now.isEmpty() && now != m_meterSerial) {
            m_otherMeter = LinkStatus::OtherMeter{QString::fromLatin1(now),
                                                  QString::fromLatin1(m_meterSerial)};
            return QStringLiteral("another converter on %1: serial number %2, not %3")
                .arg(place, quoted(m_otherMeter->serialNumber),
                     quoted(m_otherMeter->expectedSerialNumber));
        }
    }
    // The identification the run's log file began with, when it did.
    if (const std::optional<QByteArray> &first = m_log->identification) {
        serialPort.open();
        const QByteArray now = m_link->readIdentification();
        serialPort.close();
        if (now != *first) {
            m_otherMeter = LinkStatus::OtherMeter{};
            return QStringLiteral("another meter on %1: its identification is %2, not %3")
                .arg(place, quoted(recordFieldText(now)), quoted(recordFieldText(*first)));
        }
    }
    return std::nullopt;
}
