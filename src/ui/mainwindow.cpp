#include "ui/mainwindow.h"

#include "discovery/autodetect.h"
#include "discovery/devicemonitor.h"
#include "discovery/devicesource.h"
#include "log/logwindow.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "platform/timer.h"
#include "protocol/instrumentsettings.h"
#include "protocol/keepgoinglink.h"
#include "protocol/reading.h"
#include "ui/graphstatisticsdialog.h"
#include "ui/linkstatisticsdialog.h"
#include "ui/windowpublishing.h"
#include "widgets/checkbox.h"
#include "widgets/combobox.h"
#include "widgets/dialogs.h"
#include "widgets/handlerguard.h"
#include "widgets/performancegraph.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMoveEvent>
#include <QPushButton>
#include <QWindow>

#include <initializer_list>

void MainWindow::onCreate()
{
    rescanPorts();
    m_deviceMonitor = std::make_unique<DeviceMonitor>();
    connect(m_deviceMonitor.get(), &DeviceMonitor::devicesChanged, this,
            handler([this] { rescanPorts(); }));
    // A converter that comes back is looked for at once, not at the next look of the timer.
    connect(m_deviceMonitor.get(), &DeviceMonitor::devicesChanged, this, handler([this] {
                if (converterLookTimer->isActive())
                    lookForConverter();
            }));
}

// --- Reading -----------------------------------------------------------------------------------

void MainWindow::takeReading(ReadingSource source)
{
    const bool byTimer = source == ReadingSource::Timer;
    // A timer reading comes only once the one before has ended.
    if (byTimer && m_exchange->isRunning())
        return;
    if (byTimer && keepGoingAction->isChecked())
        return takeReadingKeepingOn();
    if (!byTimer && !prepareExchange())
        return;
    // A run that keeps going is not held up by the operator's reading either.
    if (!byTimer && keepsConnection())
        return takeManualReadingKeepingOn();
    if (byTimer)
        measurementTimer->setActive(false);
    try {
        m_openFailure.reset();
        if (m_link->connectPort()) {
            readWithPortOpen(source);
        } else if (byTimer && m_openFailure) {
            // The failure that ended the run.
            countFailure(portFailure(*m_openFailure));
        }
    } catch (const PortError &error) {
        if (byTimer)
            countFailure(portFailure(error));
        if (!byTimer && keepsConnection())
            return loseConverter(error);
        setLinkStatus(LinkStatus::State::Failed, error);
        throw;
    } catch (const ConversionError &error) {
        if (byTimer)
            countFailure({LinkStatistics::Failure::Malformed, error.message()});
        throw;
    }
    if (byTimer && continuousBox->isChecked())
        measurementTimer->setActive(true);
    refreshStatusLine();
}

// The reading's exchange with the port open, and what its reply shows.
void MainWindow::readWithPortOpen(ReadingSource source)
{
    ReplyBuffer buffer{};
    const int count = readingExchange(serialPort, buffer);
    takeReply(source, buffer, count);
    m_link->closePort();
}

// What a reading's reply shows, whichever way it was awaited.
void MainWindow::takeReply(ReadingSource source, const ReplyBuffer &buffer, int count)
{
    const bool byTimer = source == ReadingSource::Timer;
    if (count == 0) {
        if (byTimer)
            countFailure({LinkStatistics::Failure::TimedOut,
                          QStringLiteral("no reply from the instrument")});
        setLinkStatus(LinkStatus::State::Silent);
        // A run that keeps going is not ended by the operator's reading either.
        if (!keepsConnection()) {
            showErrorBox(QStringLiteral("Проверьте питание"), QStringLiteral("ERROR!"));
            setCheckedFromCode(continuousBox, false);
        }
    } else {
        setLinkStatus(LinkStatus::State::Connected);
        Reading reading = readingOf(checkReply(buffer, count), localClock().localNow());
        handOn(reading, source);
        if (byTimer)
            m_statistics.addAnswered(m_sessionClock.elapsed());
    }
}

bool MainWindow::keepsConnection() const
{
    return keepGoingAction->isChecked() && connectBox->isChecked();
}

bool MainWindow::prepareExchange()
{
    if (m_exchange->isRunning()) {
        refuse(LinkStatus::Refusal::ReplyAwaited);
        return false;
    }
    if (!keepsConnection())
        return true;
    if (m_keepGoing->isWaiting()) {
        refuse(LinkStatus::Refusal::ConverterAway);
        return false;
    }
    // Opened here, so that the link's connectPort() finds it open and a failure stays ours.
    try {
        serialPort.open();
    } catch (const PortError &error) {
        loseConverter(error);
        return false;
    }
    return true;
}

// A command or the operator's reading met a lost converter while the run keeps going: the link
// gives the port up and looks for it, and the exchange is not made.
void MainWindow::loseConverter(const PortError &error)
{
    m_keepGoing->portLost(error);
    waitForConverter();
    refuse(LinkStatus::Refusal::ConverterAway);
}

void MainWindow::refuse(LinkStatus::Refusal refusal)
{
    m_linkStatus.refusal = refusal;
    refreshStatusLine();
}

// A window stop while a reply is awaited: the wait ends at once and its reading is dropped.
void MainWindow::cancelExchange()
{
    if (!m_exchange->isRunning())
        return;
    m_exchange->cancel();
    if (m_linkStatus.refusal == LinkStatus::Refusal::ReplyAwaited)
        m_linkStatus.refusal = LinkStatus::Refusal::None;
    emit exchangeEnded();
}

void MainWindow::countFailure(LinkStatistics::LastFailure failure)
{
    failure.time = localClock().localNow();
    m_statistics.addFailure(failure);
}

// --- Connect toggle ----------------------------------------------------------------------------

void MainWindow::toggleConnection()
{
    cancelExchange();
    trendGraph->addPoint(Qt::black, 2);
    trendGraph->endStep();
    // The port is resolved and locked once for the whole connection; every exchange still opens
    // and closes it.
    const bool wanted = connectBox->isChecked();
    if (wanted) {
        serialPort.setPortName(portList->currentText());
        serialPort.beginConnection();
    }
    // Nothing lost is waited for any more: the operator has connected anew, or let go.
    m_keepGoing->restart();
    converterLookTimer->setActive(false);
    if (!m_link->connectPort()) {
        serialPort.endConnection();
        measurementTimer->setActive(false);
        // A failed open has said why, from inside connectPort().
        if (!wanted)
            setLinkStatus(LinkStatus::State::NotConnected);
        setCheckedFromCode(continuousBox, false);
        return;
    }
    setLinkStatus(LinkStatus::State::Connected);
    if (keepGoingAction->isChecked())
        noteMeter();
    statusButton->setEnabled(true);
    serialPort.close();
    queryStatus();
    powerButton->setEnabled(true);
    resetButton->setEnabled(true);
    referenceList->setEnabled(true);
    serialPort.close();
    for (QWidget *control :
         std::initializer_list<QWidget *>{frequencyList, unitsList, averagingList, offsetList,
                                          continuousBox, lightBox, preaveragingBox, peakHoldBox})
        control->setEnabled(true);
}

// --- Status query and settings commands --------------------------------------------------------

void MainWindow::queryStatus()
{
    if (!prepareExchange()) {
        refreshThresholdUnits();
        return;
    }
    if (m_link->connectPort())
        takeStatus(m_link->statusExchange());
    refreshThresholdUnits();
}

// What the status reply shows, with the port open; it is closed then.
void MainWindow::takeStatus(int count)
{
    if (count > 0) {
        applyStatus(count);
    } else {
        const QString device = serialPort.devicePath();
        setCheckedFromCode(connectBox, false);
        if (connectBox->isChecked())
            serialPort.open();
        else
            serialPort.close();
        setLinkStatus(LinkStatus::State::Silent);
        m_linkStatus.device = device;
        refreshStatusLine();
        const QString port = serialPort.portName();
        showErrorBox(port == QLatin1String("COM1") || port == QLatin1String("COM2")
                         ? QStringLiteral("COM1 и COM2 - чаще всего физические порты. "
                                          "Проверьте питание")
                         : QStringLiteral("Проверьте питание"),
                     QStringLiteral("ERROR!"));
    }
    m_link->closePort();
}

void MainWindow::applyStatus(int count)
{
    // Only the positions that arrived: the rest of the buffer still holds the request.
    const auto &reply = m_link->commandBuffer;
    if (count > 0)
        frequencyList->selectIndex(reply[0]);
    if (count > 2)
        unitsList->selectIndex(reply[2]);
    if (count > 1)
        averagingList->selectIndex(averagingIndex(reply[1]));
    if (count > 3)
        offsetList->selectIndex(reply[3]);
}

void MainWindow::sendCommand(CommandLetters letters, std::uint8_t argument)
{
    if (!prepareExchange())
        return;
    try {
        m_link->sendCommand(letters, argument);
    } catch (const PortError &error) {
        if (!keepsConnection())
            throw;
        loseConverter(error);
    }
}

int MainWindow::settingState(Setting setting) const
{
    switch (setting) {
    case Setting::FrequencyCorrection:
        return frequencyList->currentIndex();
    case Setting::Units:
        return unitsList->currentIndex();
    case Setting::Averaging:
        return averagingList->currentIndex();
    case Setting::AttenuationOffset:
        return offsetList->currentIndex();
    case Setting::Reference:
        return referenceList->currentIndex();
    case Setting::Light:
        return lightBox->isChecked();
    case Setting::PreAveraging:
        return preaveragingBox->isChecked();
    case Setting::PeakHold:
        return peakHoldBox->isChecked();
    }
    return -1;
}

void MainWindow::sendSetting(Setting setting)
{
    const InstrumentSetting &command = instrumentSetting(setting);
    if (const std::optional<std::uint8_t> argument =
            settingArgument(command.rule, settingState(setting)))
        sendCommand(command.letters, *argument);
}

void MainWindow::storeToMemory(int slot)
{
    sendCommand(Command::Reference, static_cast<std::uint8_t>(Command::StoreBase + slot));
}

void MainWindow::resetInstrument()
{
    // The reset ends the run; one that cannot reach the instrument leaves it going.
    if (!prepareExchange())
        return;
    measurementTimer->setActive(false);
    setCheckedFromCode(continuousBox, false);
    sendCommand(Command::Reset, Command::ResetArgument);
}

// --- Continuous measurement --------------------------------------------------------------------

void MainWindow::toggleContinuous()
{
    const bool running = continuousBox->isChecked();
    if (running)
        m_statistics.startRun();
    else
        cancelExchange();
    refreshStatusLine();
    m_log->setContinuous(running);
}

// --- Unattended runs ---------------------------------------------------------------------------

void MainWindow::toggleKeepGoing()
{
    // Without the settings file the choice holds for this session.
    setKeepGoingAfterFaults(keepGoingAction->isChecked());
    if (keepsConnection() && !m_keepGoing->isWaiting())
        noteMeter();
}

void MainWindow::showLinkStatistics()
{
    m_statisticsDialog->refresh();
    m_statisticsDialog->show();
    m_statisticsDialog->raise();
}

void MainWindow::setLinkStatus(LinkStatus::State state, const std::optional<PortError> &error)
{
    // A refusal is said until the state changes.
    if (state != m_linkStatus.state)
        m_linkStatus.refusal = LinkStatus::Refusal::None;
    m_linkStatus.state = state;
    m_linkStatus.port = serialPort.portName();
    m_linkStatus.device = serialPort.devicePath();
    m_linkStatus.error = error;
    m_linkStatus.otherMeter.reset();
    refreshStatusLine();
}

void MainWindow::refreshStatusLine()
{
    linkStateLabel->setText(linkStatusText(m_linkStatus, m_language));
    // Answered / failed while a run goes on.
    linkCountsLabel->setText(continuousBox->isChecked() ? linkCountsText(m_statistics) : QString());
    if (m_statisticsDialog->isVisible())
        m_statisticsDialog->refresh();
}

// --- Port discovery ----------------------------------------------------------------------------

void MainWindow::rescanPorts()
{
    runDiscoveryPass(deviceSource(), deviceList, portList);
}

void MainWindow::takePortFromDeviceList()
{
    takePickedPort(deviceList, portList);
}

// --- Interface language ------------------------------------------------------------------------

void MainWindow::switchLanguage()
{
    // The lists keep their selections by position; their texts stay while the items change.
    ComboBox *const lists[] = {referenceList, unitsList, frequencyList};
    int remembered[3];
    for (int i = 0; i < 3; ++i) {
        remembered[i] = lists[i]->currentIndex();
        lists[i]->clearItems();
    }

    const Language target = m_language == Language::Russian ? Language::English : Language::Russian;
    sendCommand(Command::Language, target == Language::Russian ? 0 : 1);

    referenceList->addItems(settingItems(Setting::Reference, target));
    frequencyList->addItems(settingItems(Setting::FrequencyCorrection, target));
    unitsList->addItems(settingItems(Setting::Units, target));

    applyCaptions(this, mainWindowCaptions(), target);
    m_language = target;
    m_logWindow.setLanguage(target);
    m_statisticsDialog->setLanguage(target);
    m_graphStatistics->setLanguage(target);
    m_publishing->setLanguage(target);
    refreshStatusLine();

    for (int i = 0; i < 3; ++i)
        lists[i]->selectIndex(remembered[i]);
    refreshThresholdUnits();
}

// --- Log window --------------------------------------------------------------------------------

void MainWindow::toggleLogWindow()
{
    m_logWindow.setVisible(!m_logWindow.isVisible());
}

void MainWindow::refreshThresholdUnits()
{
    m_logWindow.setThresholdUnits(unitsList->currentText());
}

void MainWindow::titleBarMoveStarted(const QPoint &start)
{
    dockStartLeft = start.x();
    dockStartTop = start.y();
}

void MainWindow::titleBarMoveEnded(const QPoint &end)
{
    m_logWindow.move(m_logWindow.x() + (end.x() - dockStartLeft),
                     m_logWindow.y() + (end.y() - dockStartTop));
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (QWindow *window = windowHandle())
        window->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The window manager places the window before it is first exposed; that is not a move.
    if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed())
        m_tracksMoves = true;
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    // The window manager moves the window and reports the end of the move only: each move of
    // the shown window counts as one finished title-bar move.
    if (!m_tracksMoves || !isVisible())
        return;
    // Both ends as the event gives them, so the frame offset cancels out.
    titleBarMoveStarted(event->oldPos());
    titleBarMoveEnded(event->pos());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Closing the main window ends the program, whatever else is open.
    cancelExchange();
    event->accept();
    QCoreApplication::exit(0);
}
