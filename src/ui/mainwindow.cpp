#include "ui/mainwindow.h"

#include "discovery/autodetect.h"
#include "discovery/devicemonitor.h"
#include "discovery/devicesource.h"
#include "log/logwindow.h"
#include "platform/clock.h"
#include "platform/cp1251.h"
#include "platform/numconv.h"
#include "platform/settings.h"
#include "platform/timer.h"
#include "protocol/keepgoinglink.h"
#include "protocol/reading.h"
#include "ui/language.h"
#include "ui/linkstatisticsdialog.h"
#include "widgets/accentbutton.h"
#include "widgets/captionfit.h"
#include "widgets/checkbox.h"
#include "widgets/combobox.h"
#include "widgets/dialogs.h"
#include "widgets/handlerguard.h"
#include "widgets/pathlabel.h"
#include "widgets/performancegraph.h"
#include "widgets/windowlayout.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMoveEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QWindow>

#include <initializer_list>

namespace {

QStringList numberItems(int first, int last)
{
    QStringList items;
    for (int i = first; i <= last; ++i)
        items.append(QString::number(i));
    return items;
}

} // namespace

MainWindow::MainWindow(LogWindow &logWindow)
    : QMainWindow(nullptr, windowWithoutMaximise())
    , m_logWindow(logWindow)
{
    setObjectName(QStringLiteral("mainWindow"));
    setFont(sansFont(11));
    buildLayout();
    buildMenu();
    buildStatusLine();
    applyCaptions(this, mainWindowCaptions(), Language::Russian, CaptionTime::Construction);
    keepGoingAction->setChecked(keepGoingAfterFaults());

    measurementTimer = new Timer(this);
    measurementTimer->setObjectName(QStringLiteral("measurementTimer"));
    converterLookTimer = new Timer(this);
    converterLookTimer->setObjectName(QStringLiteral("converterLookTimer"));
    converterLookTimer->setInterval(KeepGoingLink::kLookIntervalMs);
    m_connection = std::make_unique<ConnectionBoxes>(connectBox, continuousBox);
    m_connection->setFailureReport([this](const PortError &error) {
        m_openFailure = error;
        setLinkStatus(LinkStatus::State::Failed, error);
    });
    m_link = std::make_unique<InstrumentLink>(serialPort, *m_connection);
    m_log = std::make_unique<MeasurementLog>(*m_link, m_logWindow, measurementTimer, continuousBox);
    m_sessionClock.start();
    m_keepGoing = std::make_unique<KeepGoingLink>(serialPort, m_statistics,
                                                  [this] { return m_sessionClock.elapsed(); });
    m_exchange = std::make_unique<BackgroundExchange>(serialPort);
    m_statisticsDialog = new LinkStatisticsDialog(m_statistics, this);
    connectHandlers();
    refreshStatusLine();

    // Fixed size: the client area under the menu bar is exactly the layout's 273 x 457; the
    // status line adds its own height below it.
    setFixedSize(273, 457 + menuBar()->sizeHint().height() + statusBar()->height());
    move(174, 271);
}

MainWindow::~MainWindow() = default;

void MainWindow::buildLayout()
{
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->setFixedSize(273, 457);
    setCentralWidget(client);

    // Captions come from the language table once every control is there.
    auto label = [client](const char *name, int l, int t, int w, int h) {
        auto *widget = place(new QLabel(client), name, l, t, w, h);
        widget->setWordWrap(false);
        return widget;
    };
    auto checkBox = [client](const char *name, int l, int t, int w, int h) {
        return place(new CheckBox(client), name, l, t, w, h);
    };
    auto button = [client](const char *name, int l, int t, int w, int h) {
        return place(new QPushButton(client), name, l, t, w, h);
    };
    auto list = [client](const char *name, const QStringList &items, int l, int t, int w, int h) {
        auto *widget = place(new ComboBox(client), name, l, t, w, h);
        widget->addItems(items);
        widget->setMaxVisibleItems(8);
        return widget;
    };

    frequencyLabel = label("frequencyLabel", 8, 88, 90, 13);
    unitsLabel = label("unitsLabel", 8, 136, 77, 13);
    averagingLabel = label("averagingLabel", 8, 112, 96, 13);
    offsetLabel = label("offsetLabel", 8, 160, 111, 13);
    blankLabel = label("blankLabel", 136, 200, 3, 13);

    trendGraph = place(new PerformanceGraph(client), "trendGraph", 8, 232, 257, 217);
    trendGraph->setGradient(100);
    trendGraph->setPenWidth(1);

    referenceLabel = label("referenceLabel", 184, 88, 75, 13);

    statusButton = button("statusButton", 184, 61, 75, 25);
    auto *accent = place(new AccentButton(client), "powerButton", 168, 184, 97, 33);
    accent->setFont(sansFont(16, true));
    accent->setAccentColour(Qt::red);
    powerButton = accent;

    readingDisplay = place(new QLineEdit(QStringLiteral("989,9мкВт"), client), "readingDisplay", 16,
                           32, 161, 45);
    readingDisplay->setFont(sansFont(32));
    {
        QPalette palette = readingDisplay->palette();
        palette.setColor(QPalette::Base, Qt::black);
        palette.setColor(QPalette::Text, Qt::red);
        readingDisplay->setPalette(palette);
    }

    continuousBox = checkBox("continuousBox", 184, 160, 89, 17);

    frequencyList = list("frequencyList", frequencyItems(Language::Russian), 112, 80, 65, 21);
    frequencyList->selectIndex(0);
    unitsList = list("unitsList", unitItems(Language::Russian), 120, 128, 57, 21);
    unitsList->selectIndex(0);
    averagingList =
        list("averagingList",
             {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("4"), QStringLiteral("8"),
              QStringLiteral("16"), QStringLiteral("32"), QStringLiteral("64")},
             120, 104, 57, 21);
    // The design shows the text "1" with no item selected.
    averagingList->selectIndex(-1);
    averagingList->setEditText(QStringLiteral("1"));
    offsetList = list("offsetList", numberItems(0, 60), 120, 152, 57, 21);
    offsetList->selectIndex(0);
    QStringList ports;
    for (int i = 1; i <= 9; ++i)
        ports.append(QStringLiteral("COM%1").arg(i));
    ports.append(QString());
    portList = list("portList", ports, 16, 184, 57, 21);
    portList->selectIndex(int(ports.indexOf(defaultPortName())));
    // Every port name from COM1 to COM96 shows whole; COM33 and up are the USB converters.
    portList->setFont(narrowFont(11));
    fitText(portList, QStringLiteral("COM96"), captionRoom(portList));

    connectBox = checkBox("connectBox", 16, 208, 121, 17);
    resetButton = button("resetButton", 184, 32, 75, 25);
    lightBox = checkBox("lightBox", 16, 8, 49, 17);
    preaveragingBox = checkBox("preaveragingBox", 184, 144, 89, 17);
    preaveragingBox->setToolTip(QStringLiteral("Считывание С Предварительным Усреднением"));
    peakHoldBox = checkBox("peakHoldBox", 184, 128, 89, 17);
    deviceList = list("deviceList", {}, 88, 5, 169, 21);
    referenceList = list("referenceList", referenceItems(Language::Russian), 184, 104, 73, 21);
    referenceList->selectIndex(0);

    // Locked until the first connect that opens the port.
    for (QWidget *control : std::initializer_list<QWidget *>{
             statusButton, powerButton, resetButton, continuousBox, lightBox, preaveragingBox,
             peakHoldBox, frequencyList, unitsList, averagingList, offsetList, referenceList})
        control->setEnabled(false);

    const QList<QWidget *> tabOrder{statusButton,    powerButton, readingDisplay, continuousBox,
                                    frequencyList,   unitsList,   averagingList,  offsetList,
                                    portList,        connectBox,  resetButton,    lightBox,
                                    preaveragingBox, peakHoldBox, deviceList,     referenceList};
    for (int i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

void MainWindow::buildMenu()
{
    QMenuBar *bar = menuBar();
    auto action = [this](const char *name) {
        auto *item = new QAction(this);
        item->setObjectName(QLatin1String(name));
        return item;
    };
    autoDetectAction = action("autoDetectAction");
    languageAction = action("languageAction");
    logWindowAction = action("logWindowAction");
    bar->addAction(autoDetectAction);
    bar->addAction(languageAction);
    bar->addAction(logWindowAction);
    memoryMenu = bar->addMenu(QString());
    memoryMenu->setObjectName(QStringLiteral("memoryMenu"));
    memoryMenu->menuAction()->setObjectName(QStringLiteral("memoryMenuAction"));
    storeMenu = memoryMenu->addMenu(QString());
    storeMenu->setObjectName(QStringLiteral("storeMenu"));
    storeMenu->menuAction()->setObjectName(QStringLiteral("storeMenuAction"));
    storeSlot1Action = action("storeSlot1Action");
    storeSlot2Action = action("storeSlot2Action");
    storeSlot3Action = action("storeSlot3Action");
    storeMenu->addAction(storeSlot1Action);
    storeMenu->addAction(storeSlot2Action);
    storeMenu->addAction(storeSlot3Action);
    linkMenu = bar->addMenu(QString());
    linkMenu->setObjectName(QStringLiteral("linkMenu"));
    linkMenu->menuAction()->setObjectName(QStringLiteral("linkMenuAction"));
    keepGoingAction = action("keepGoingAction");
    keepGoingAction->setCheckable(true);
    linkStatisticsAction = action("linkStatisticsAction");
    linkMenu->addAction(keepGoingAction);
    linkMenu->addAction(linkStatisticsAction);
}

void MainWindow::buildStatusLine()
{
    QStatusBar *line = statusBar();
    line->setObjectName(QStringLiteral("statusLine"));
    line->setSizeGripEnabled(false);
    line->setFont(sansFont(11));
    linkStateLabel = new PathLabel(line);
    linkStateLabel->setObjectName(QStringLiteral("linkStateLabel"));
    // Neither side's text touches the window's edge.
    linkStateLabel->setContentsMargins(4, 0, 0, 0);
    // A reason with a device path takes two or three lines in this narrow window.
    linkStateLabel->setWordWrap(true);
    linkStateLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    linkCountsLabel = new QLabel(line);
    linkCountsLabel->setObjectName(QStringLiteral("linkCountsLabel"));
    linkCountsLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    linkCountsLabel->setContentsMargins(4, 0, 6, 0);
    // Three lines, as the label lays them out; set before the bar takes the label, which sizes
    // itself by the heights its widgets have then.
    linkStateLabel->setFixedHeight(
        linkStateLabel->fontMetrics()
            .boundingRect(QRect(0, 0, 1000, 1000), 0, QStringLiteral("1\n2\n3"))
            .height());
    line->addWidget(linkStateLabel, 1);
    line->addPermanentWidget(linkCountsLabel);
    line->setFixedHeight(line->sizeHint().height());
}

void MainWindow::connectHandlers()
{
    connect(statusButton, &QPushButton::clicked, this, handler([this] { queryStatus(); }));
    connect(powerButton, &QPushButton::clicked, this,
            handler([this] { takeReading(ReadingSource::PowerButton); }));
    connect(resetButton, &QPushButton::clicked, this, handler([this] { resetInstrument(); }));
    connect(measurementTimer, &Timer::ticked, this,
            handler([this] { takeReading(ReadingSource::Timer); }));

    connect(continuousBox, &QCheckBox::toggled, this, handler([this] { toggleContinuous(); }));
    connect(connectBox, &QCheckBox::toggled, this, handler([this] { toggleConnection(); }));

    // Controls that only send their setting; the units and the reference have a follow-up.
    const auto sends = [this](auto *control, auto signal, Setting setting) {
        connect(control, signal, this, handler([this, setting] { sendSetting(setting); }));
    };
    sends(lightBox, &QCheckBox::toggled, Setting::Light);
    sends(preaveragingBox, &QCheckBox::toggled, Setting::PreAveraging);
    sends(peakHoldBox, &QCheckBox::toggled, Setting::PeakHold);
    sends(frequencyList, &ComboBox::changedByOperator, Setting::FrequencyCorrection);
    sends(averagingList, &ComboBox::changedByOperator, Setting::Averaging);
    sends(offsetList, &ComboBox::changedByOperator, Setting::AttenuationOffset);
    connect(unitsList, &ComboBox::changedByOperator, this, handler([this] {
                sendSetting(Setting::Units);
                refreshThresholdUnits();
            }));
    connect(referenceList, &ComboBox::changedByOperator, this, handler([this] {
                sendSetting(Setting::Reference);
                unitsList->selectIndex(0);
            }));
    // The port list's text is read at the next connect; a change of it does nothing.
    connect(deviceList, &ComboBox::changedByOperator, this,
            handler([this] { takePortFromDeviceList(); }));

    connect(autoDetectAction, &QAction::triggered, this, handler([this] { rescanPorts(); }));
    connect(languageAction, &QAction::triggered, this, handler([this] { switchLanguage(); }));
    connect(logWindowAction, &QAction::triggered, this, handler([this] { toggleLogWindow(); }));
    connect(keepGoingAction, &QAction::toggled, this, handler([this] { toggleKeepGoing(); }));
    connect(linkStatisticsAction, &QAction::triggered, this,
            handler([this] { showLinkStatistics(); }));
    connect(converterLookTimer, &Timer::ticked, this, handler([this] { lookForConverter(); }));
    const QAction *const storeActions[] = {storeSlot1Action, storeSlot2Action, storeSlot3Action};
    for (int slot = 1; slot <= 3; ++slot) {
        connect(storeActions[slot - 1], &QAction::triggered, this,
                handler([this, slot] { storeToMemory(slot); }));
    }
}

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
    if (byTimer)
        measurementTimer->setActive(false);
    try {
        m_openFailure.reset();
        if (m_link->connectPort()) {
            ReplyBuffer buffer{};
            const int count = readingExchange(serialPort, buffer);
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
                const ReplyTexts texts = splitReply(buffer);
                readingDisplay->setText(fromCp1251(texts.display));
                const QString value =
                    normaliseValueText(recordFieldText(texts.value), decimalSeparator());
                if (const std::optional<GraphUnit> unit = graphUnitOf(texts.unit))
                    trendGraph->addPoint(Qt::red, graphValue(*unit, parseDecimal(value)));
                trendGraph->endStep();
                m_log->addRecord(value, recordFieldText(texts.unit), source);
                if (byTimer)
                    m_statistics.addAnswered(m_sessionClock.elapsed());
            }
            m_link->closePort();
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

// A timer reading when the run keeps going after faults: a failed one is counted and shown in
// the status line, no box, and the next tick comes as usual; a lost converter is looked for. The
// reply is awaited on a worker thread, so the window answers meanwhile.
void MainWindow::takeReadingKeepingOn()
{
    measurementTimer->setActive(false);
    if (m_keepGoing->isWaiting())
        return waitForConverter();
    auto reading = std::make_shared<KeepGoingLink::PortReading>();
    m_exchange->start(
        this, [this, reading] { *reading = KeepGoingLink::exchange(serialPort); },
        [this, reading](std::exception_ptr failure) {
            runHandler([&] {
                if (failure)
                    std::rethrow_exception(failure);
                finishReadingKeepingOn(*reading);
            });
            emit exchangeEnded();
        });
}

void MainWindow::finishReadingKeepingOn(const KeepGoingLink::PortReading &reading)
{
    if (m_linkStatus.refusal == LinkStatus::Refusal::ReplyAwaited)
        m_linkStatus.refusal = LinkStatus::Refusal::None;
    CheckedReply reply;
    const KeepGoingLink::Outcome outcome = m_keepGoing->settle(reading, reply);
    if (outcome != KeepGoingLink::Outcome::PortLost)
        setLinkStatus(reading.count == 0 ? LinkStatus::State::Silent
                                         : LinkStatus::State::Connected);
    if (outcome == KeepGoingLink::Outcome::Answered)
        showReading(reply);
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

void MainWindow::showReading(const CheckedReply &reply)
{
    readingDisplay->setText(fromCp1251(reply.texts.display));
    trendGraph->addPoint(Qt::red, graphValue(*reply.unitKind, reply.number));
    trendGraph->endStep();
    m_log->addRecord(reply.value, reply.unit, ReadingSource::Timer);
}

void MainWindow::lookForConverter()
{
    // Looked for while the connection is wanted: commands wait for it too.
    if (!m_keepGoing->isWaiting() || !connectBox->isChecked()) {
        converterLookTimer->setActive(false);
        return;
    }
    if (!m_keepGoing->look()) {
        setLinkStatus(LinkStatus::State::Waiting, m_keepGoing->refusal());
        refreshStatusLine();
        return;
    }
    converterLookTimer->setActive(false);
    setLinkStatus(LinkStatus::State::Connected);
    // The first reading at once: the run has waited long enough.
    if (continuousBox->isChecked())
        takeReadingKeepingOn();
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
    if (m_link->connectPort()) {
        const int count = m_link->statusExchange();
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
    refreshThresholdUnits();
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
        m_link->sendCommand(letters.first, letters.second, argument);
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
    const SettingCommand command = settingCommand(setting);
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

    referenceList->addItems(referenceItems(target));
    frequencyList->addItems(frequencyItems(target));
    unitsList->addItems(unitItems(target));

    applyCaptions(this, mainWindowCaptions(), target);
    m_language = target;
    m_logWindow.setLanguage(target);
    m_statisticsDialog->setLanguage(target);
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
