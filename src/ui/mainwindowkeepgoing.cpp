// A run that keeps going after faults: its exchanges awaited on the worker, so the window answers
// meanwhile; a lost converter looked for, and the meter found behind it held to the one the run
// began with before anything more is recorded.
#include "ui/mainwindow.h"

#include "discovery/converters.h"
#include "discovery/devicesource.h"
#include "platform/clock.h"
#include "platform/comport.h"
#include "platform/timer.h"
#include "protocol/reading.h"
#include "widgets/checkbox.h"
#include "widgets/handlerguard.h"

// A timer reading when the run keeps going after faults: a failed one is counted and shown in
// the status line, no box, and the next tick comes as usual; a lost converter is looked for. The
// reply is awaited on a worker thread, so the window answers meanwhile.
void MainWindow::takeReadingKeepingOn()
{
    measurementTimer->setActive(false);
    if (m_keepGoing->isWaiting())
        return waitForConverter();
    awaitReading(
        [this](const KeepGoingLink::PortReading &reading) { finishReadingKeepingOn(reading); });
}

// The operator's reading while the run keeps going: the same handling of its reply as a blocking
// one, but awaited on the worker, so the window answers meanwhile. Its port was opened by
// prepareExchange().
void MainWindow::takeManualReadingKeepingOn()
{
    awaitReading([this](const KeepGoingLink::PortReading &reading) {
        if (reading.error)
            return portFailedByHand(*reading.error);
        takeReply(ReadingSource::PowerButton, reading.buffer, reading.count);
    });
}

void MainWindow::awaitReading(std::function<void(const KeepGoingLink::PortReading &)> finish)
{
    auto reading = std::make_shared<KeepGoingLink::PortReading>();
    awaitExchange([this, reading] { *reading = KeepGoingLink::exchange(serialPort); },
                  [reading, finish = std::move(finish)] { finish(*reading); });
}

void MainWindow::awaitExchange(std::function<void()> work, std::function<void()> finish)
{
    m_exchange->start(std::move(work),
                      [this, finish = std::move(finish)](std::exception_ptr failure) {
                          runHandler([&] {
                              if (m_linkStatus.refusal == LinkStatus::Refusal::ReplyAwaited)
                                  m_linkStatus.refusal = LinkStatus::Refusal::None;
                              if (failure)
                                  std::rethrow_exception(failure);
                              finish();
                          });
                          emit exchangeEnded();
                      });
}

void MainWindow::finishReadingKeepingOn(const KeepGoingLink::PortReading &reading)
{
    CheckedReply reply;
    const KeepGoingLink::Outcome outcome = m_keepGoing->settle(reading, reply);
    if (outcome != KeepGoingLink::Outcome::PortLost)
        setLinkStatus(reading.count == 0 ? LinkStatus::State::Silent
                                         : LinkStatus::State::Connected);
    if (outcome == KeepGoingLink::Outcome::Answered) {
        Reading answered = readingOf(reply, localClock().localNow());
        handOn(answered, ReadingSource::Timer);
    }
    if (m_keepGoing->isWaiting())
        waitForConverter();
    else if (continuousBox->isChecked())
        measurementTimer->setActive(true);
    refreshStatusLine();
}

void MainWindow::waitForConverter()
{
    measurementTimer->setActive(false);
    setLinkStatus(LinkStatus::State::Waiting);
    converterLookTimer->setActive(connectBox->isChecked());
}

// The operator's "Состояние": while the run keeps going its reply is awaited on the worker, so
// the window answers meanwhile.
void MainWindow::askStatus()
{
    if (!keepsConnection() || m_exchange->isRunning())
        return queryStatus();
    if (!prepareExchange()) {
        refreshThresholdUnits();
        return;
    }
    auto count = std::make_shared<int>(0);
    auto lost = std::make_shared<std::optional<PortError>>();
    awaitExchange(
        [this, count, lost] {
            try {
                *count = m_link->statusExchange();
            } catch (const PortError &error) {
                *lost = error;
            }
        },
        [this, count, lost] {
            if (*lost)
                portFailedByHand(**lost);
            else
                takeStatus(*count);
            refreshThresholdUnits();
        });
}

// The port failed under an exchange the operator started and awaited without blocking: looked for
// while the run keeps going, as a blocking exchange's failure otherwise (keep going was unticked
// meanwhile).
void MainWindow::portFailedByHand(const PortError &error)
{
    if (keepsConnection())
        return loseConverter(error);
    setLinkStatus(LinkStatus::State::Failed, error);
    throw error;
}

void MainWindow::lookForConverter()
{
    // Looked for while the connection is wanted: commands wait for it too.
    if (!m_keepGoing->isWaiting() || !connectBox->isChecked()) {
        converterLookTimer->setActive(false);
        return;
    }
    // An identification read for the look is under way.
    if (m_exchange->isRunning())
        return;
    if (m_log->identification && !m_lookIdentification &&
        deviceExists(serialPort.currentDevicePath()))
        return readIdentificationForLook();
    const bool back = m_keepGoing->look();
    m_lookIdentification.reset();
    if (!back) {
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

// The identification of the meter behind a port that is back, read on the worker before the look
// that compares it: a silent instrument takes the read's whole time-out, and the window goes on
// meanwhile. The port is the worker's until then.
void MainWindow::readIdentificationForLook()
{
    auto found = std::make_shared<std::optional<QByteArray>>();
    awaitExchange(
        [this, found] {
            try {
                serialPort.beginConnection();
                serialPort.open();
                *found = m_link->readIdentification();
                serialPort.close();
            } catch (const PortError &) {
                // Not there yet, or refused: the look finds out and says so.
                serialPort.endConnection();
                *found = std::nullopt;
            }
        },
        [this, found] {
            m_lookIdentification = *found;
            lookForConverter();
        });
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
    // Only a converter that had a serial number is asked for it again.
    if (!m_meterSerial.isEmpty()) {
        const QByteArray now = serialNumberOf(deviceSource(), serialPort.currentDevicePath());
        if (std::optional<QString> other = otherConverter(place, m_meterSerial, now)) {
            m_otherMeter = LinkStatus::OtherMeter{QString::fromLatin1(now),
                                                  QString::fromLatin1(m_meterSerial)};
            return other;
        }
    }
    // The identification the run's log file began with, when it did.
    if (const std::optional<QByteArray> &first = m_log->identification) {
        // Read ahead of the look where it could be; here only when the port was not there then.
        QByteArray now;
        if (m_lookIdentification && *m_lookIdentification) {
            now = **m_lookIdentification;
        } else {
            serialPort.open();
            now = m_link->readIdentification();
            serialPort.close();
        }
        if (std::optional<QString> other = otherIdentification(place, *first, now)) {
            m_otherMeter = LinkStatus::OtherMeter{};
            return other;
        }
    }
    return std::nullopt;
}
