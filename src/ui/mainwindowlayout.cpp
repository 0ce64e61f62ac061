/*
 * Builds the main window and wires it to the objects that run the instrument link. The constructor
 * creates the controls, the menu and the status line first, then the timers, link, log and sinks
 * that are given pointers or references to those controls, and connects the signals after that.
 * Readings leave through sinks registered with addReadingSink(), while the operator's clicks and
 * the timers' ticks come in through the handlers set up in connectHandlers(). The order of
 * construction matters: several steps dereference members made by earlier ones, and initial values
 * are set while no handler is listening.
 */
#include "ui/mainwindow.h"

#include "discovery/devicemonitor.h"
#include "log/logwindow.h"
#include "platform/settings.h"
#include "platform/timer.h"
#include "protocol/keepgoinglink.h"
#include "ui/graphstatisticsdialog.h"
#include "ui/linkstatisticsdialog.h"
#include "ui/readingsinks.h"
#include "ui/windowpublishing.h"
#include "widgets/accentbutton.h"
#include "widgets/captionfit.h"
#include "widgets/checkbox.h"
#include "widgets/combobox.h"
#include "widgets/handlerguard.h"
#include "widgets/pathlabel.h"
#include "widgets/performancegraph.h"
#include "widgets/windowlayout.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>

#include <initializer_list>

// The three build functions fill the control pointers that everything after them uses, so none of
// them may move below the objects made here. Nothing opens the port or starts a timer in this
// body; both timers are only created and named.
MainWindow::MainWindow(LogWindow &logWindow)
    : QMainWindow(nullptr, windowWithoutMaximise())
    , m_logWindow(logWindow)
{
    setObjectName(QStringLiteral("mainWindow"));
    // Children inherit this font unless they are given their own, as the reading display, the
    // power button and the port list are.
    setFont(sansFont(11));
    buildLayout();
    buildMenu();
    buildStatusLine();
    applyCaptions(this, mainWindowCaptions(), Language::Russian, CaptionTime::Construction);
    // Restored before connectHandlers() runs, so setting the stored state does not call
    // toggleKeepGoing().
    keepGoingAction->setChecked(keepGoingAfterFaults());

    measurementTimer = new Timer(this);
    measurementTimer->setObjectName(QStringLiteral("measurementTimer"));
    converterLookTimer = new Timer(this);
    converterLookTimer->setObjectName(QStringLiteral("converterLookTimer"));
    // Only the interval is set here. waitForConverter() switches the timer on while the connect
    // box is ticked, and lookForConverter() switches it off once the converter is back or no
    // longer wanted.
    converterLookTimer->setInterval(KeepGoingLink::kLookIntervalMs);
    m_connection = std::make_unique<ConnectionBoxes>(connectBox, continuousBox);
    // A failure reported by the connection boxes is kept in m_openFailure as well as put in the
    // link status, so it can still be read after the status has moved on.
    m_connection->setFailureReport([this](const PortError &error) {
        m_openFailure = error;
        setLinkStatus(LinkStatus::State::Failed, error);
    });
    // The link takes the connection by reference and the log takes the link the same way, so the
    // three must be made in this order: connection, link, log.
    m_link = std::make_unique<InstrumentLink>(serialPort, *m_connection);
    m_log = std::make_unique<MeasurementLog>(*m_link, m_logWindow, measurementTimer, continuousBox);
    // Started before the keep-going link gets the lambda that reads it, so each elapsed time is
    // counted from the window's construction.
    m_sessionClock.start();
    m_keepGoing = std::make_unique<KeepGoingLink>(serialPort, m_statistics,
                                                  [this] { return m_sessionClock.elapsed(); });
    // otherMeter() answers with a text when the converter's serial number or the meter's
    // identification differs from the run's first one, and with nothing when neither does. The
    // hook is set before any look can take place.
    m_keepGoing->checkMeter = [this] {
        return otherMeter();
    };
    // Runs the exchanges passed to awaitExchange() off the window's thread. askStatus() and
    // lookForConverter() test isRunning() on it before they start one of their own.
    m_exchange = std::make_unique<BackgroundExchange>(serialPort);
    m_statisticsDialog = new LinkStatisticsDialog(m_statistics, this);
    // Needs trendGraph from buildLayout(), which is dereferenced here. recordInSeries() and the
    // series sink use this dialog too, so it is made before the sink.
    m_graphStatistics = new GraphStatisticsDialog(m_series, *trendGraph, this);
    m_displaySink = std::make_unique<ReadingDisplaySink>(readingDisplay);
    m_traceSink = std::make_unique<TrendTraceSink>(trendGraph);
    m_seriesSink = std::make_unique<SeriesSink>(m_series, m_graphStatistics);
    // The window hands over a bare pointer and keeps ownership in m_seriesSink, so the sink must
    // not be replaced or released while it is registered.
    addReadingSink(m_seriesSink.get());
    connectHandlers();
    // After the handlers: it follows the connect box once the connection is made.
    m_publishing =
        std::make_unique<WindowPublishing>(serialPort, connectBox, m_statistics, statusBar(), this);
    addReadingSink(m_publishing.get());
    refreshStatusLine();

    // Fixed size: the client area under the menu bar is exactly the layout's 273 x 457; the
    // status line adds its own height below it.
    setFixedSize(273, 457 + menuBar()->sizeHint().height() + statusBar()->height());
    move(174, 271);
}

// Defaulted here, not in the class: destroying a unique_ptr needs the complete type it holds,
// which make_unique above requires of this file anyway.
MainWindow::~MainWindow() = default;

// Places each control at fixed pixel coordinates inside a 273 x 457 client area; the four numbers
// are left, top, width and height. No layout manager moves anything, so a new or wider control has
// to be checked against its neighbours by hand. Selections made here reach no handler, as none is
// connected yet.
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
        // At most eight rows drop down at once; the port list, with ten entries, has to scroll.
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
    // The graph gets the same series that addToSeries() fills and that the statistics dialog and
    // the data export read.
    trendGraph->setSeries(&m_series);

    referenceLabel = label("referenceLabel", 184, 88, 75, 13);

    statusButton = button("statusButton", 184, 61, 75, 25);
    // Held in a local of its own type because the accent colour belongs to AccentButton;
    // powerButton is assigned once that is set.
    auto *accent = place(new AccentButton(client), "powerButton", 168, 184, 97, 33);
    accent->setFont(sansFont(16, true));
    accent->setAccentColour(Qt::red);
    powerButton = accent;

    // The text is a fixed starting content, not a measured value.
    readingDisplay = place(new QLineEdit(QStringLiteral("989,9мкВт"), client), "readingDisplay", 16,
                           32, 161, 45);
    readingDisplay->setFont(sansFont(32));
    {
        // A copy of the current palette is changed and set back, so roles other than background
        // and text keep their colours.
        QPalette palette = readingDisplay->palette();
        palette.setColor(QPalette::Base, Qt::black);
        palette.setColor(QPalette::Text, Qt::red);
        readingDisplay->setPalette(palette);
    }

    // Left 184 plus width 89 is 273, exactly the client's right edge, so the box cannot grow wider
    // where it stands. The two boxes above it share these limits.
    continuousBox = checkBox("continuousBox", 184, 160, 89, 17);

    frequencyList =
        list("frequencyList", settingItems(Setting::FrequencyCorrection, Language::Russian), 112,
             80, 65, 21);
    frequencyList->selectIndex(0);
    unitsList =
        list("unitsList", settingItems(Setting::Units, Language::Russian), 120, 128, 57, 21);
    unitsList->selectIndex(0);
    averagingList = list("averagingList", settingItems(Setting::Averaging, Language::Russian), 120,
                         104, 57, 21);
    // The design shows the text "1" with no item selected.
    averagingList->selectIndex(-1);
    // Comes after the index is cleared, since a change of index in an editable combo box replaces
    // the edit text.
    averagingList->setEditText(QStringLiteral("1"));
    offsetList = list("offsetList", settingItems(Setting::AttenuationOffset, Language::Russian),
                      120, 152, 57, 21);
    offsetList->selectIndex(0);
    QStringList ports;
    for (int i = 1; i <= 9; ++i)
        ports.append(QStringLiteral("COM%1").arg(i));
    ports.append(QString());
    portList = list("portList", ports, 16, 184, 57, 21);
    // COM1 to COM9 take indexes 0 to 8 and the empty entry 9, so a default of COM3 selects index
    // 2. A default that is not in the list gives -1, which leaves no item selected.
    portList->selectIndex(int(ports.indexOf(defaultPortName())));
    // Every port name from COM1 to COM96 shows whole; COM33 and up are the USB converters.
    portList->setFont(narrowFont(11));
    fitText(portList, QStringLiteral("COM96"), captionRoom(portList));

    // Stays enabled, like the port and device lists, when the instrument's controls are locked
    // below; otherwise the operator could not make the first connection that unlocks them.
    connectBox = checkBox("connectBox", 16, 208, 121, 17);
    resetButton = button("resetButton", 184, 32, 75, 25);
    lightBox = checkBox("lightBox", 16, 8, 49, 17);
    preaveragingBox = checkBox("preaveragingBox", 184, 144, 89, 17);
    preaveragingBox->setToolTip(QStringLiteral("Считывание С Предварительным Усреднением"));
    peakHoldBox = checkBox("peakHoldBox", 184, 128, 89, 17);
    deviceList = list("deviceList", {}, 88, 5, 169, 21);
    referenceList = list("referenceList", settingItems(Setting::Reference, Language::Russian), 184,
                         104, 73, 21);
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
    // Each call links one control to the one before it, so the loop starts at 1 and makes 15 links
    // for 16 controls. The calls must run in list order, as each extends the chain left by the
    // previous one.
    for (int i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

// Lays out the bar as three plain actions followed by the memory and link menus, with the store
// menu nested in the first and the graph menu in the second. Titles and texts stay empty until the
// constructor applies the captions, which is why it does so after this call.
void MainWindow::buildMenu()
{
    QMenuBar *bar = menuBar();
    // The window is the parent and so deletes the action; the action shows nowhere until it is
    // added to the bar or a menu.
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
    // Without this the action would have no checked state, and the toggled signal that
    // toggleKeepGoing() is connected to would not come.
    keepGoingAction->setCheckable(true);
    linkStatisticsAction = action("linkStatisticsAction");
    linkMenu->addAction(keepGoingAction);
    linkMenu->addAction(linkStatisticsAction);
    publishingAction = action("publishingAction");
    linkMenu->addAction(publishingAction);
    // The bar has no room for a sixth menu in this narrow window: the graph's menu follows the
    // link's items inside it.
    linkMenu->addSeparator();
    graphMenu = linkMenu->addMenu(QString());
    graphMenu->setObjectName(QStringLiteral("graphMenu"));
    graphMenu->menuAction()->setObjectName(QStringLiteral("graphMenuAction"));
    graphStatisticsAction = action("graphStatisticsAction");
    exportDataAction = action("exportDataAction");
    savePictureAction = action("savePictureAction");
    backToLiveAction = action("backToLiveAction");
    for (QAction *item :
         {graphStatisticsAction, exportDataAction, savePictureAction, backToLiveAction})
        graphMenu->addAction(item);
}

// Gives the state text the room on the left and the counts a permanent place on the right. The
// height is fixed for three lines of state text, so a longer message does not resize the line. The
// constructor adds this height to the window's fixed size and so must call this first.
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
    // The stretch of 1 gives this label the width that the counts leave over.
    line->addWidget(linkStateLabel, 1);
    line->addPermanentWidget(linkCountsLabel);
    // Taken after both labels are in, so the hint covers them.
    line->setFixedHeight(line->sizeHint().height());
}

// Connects each signal through handler(), so all slots pass the same guard. It must run once,
// after the controls, menu actions and timers exist: a second call would connect the lambdas again
// and make every click act twice.
void MainWindow::connectHandlers()
{
    connect(statusButton, &QPushButton::clicked, this, handler([this] { askStatus(); }));
    // The button and the measurement timer share takeReading(); the source passed is what tells an
    // operator's reading from a timed one.
    connect(powerButton, &QPushButton::clicked, this,
            handler([this] { takeReading(ReadingSource::PowerButton); }));
    connect(resetButton, &QPushButton::clicked, this, handler([this] { resetInstrument(); }));
    connect(measurementTimer, &Timer::ticked, this,
            handler([this] { takeReading(ReadingSource::Timer); }));

    connect(continuousBox, &QCheckBox::toggled, this, handler([this] { toggleContinuous(); }));
    connect(connectBox, &QCheckBox::toggled, this, handler([this] { toggleConnection(); }));

    // Controls that only send their setting; the units and the reference have a follow-up.
    const auto sends = [this](auto *control, auto signal, Setting setting) {
        // The parameter types are left open because check boxes and lists offer different signals.
        // The setting is captured by value, as the lambda outlives this call.
        connect(control, signal, this, handler([this, setting] { sendSetting(setting); }));
    };
    sends(lightBox, &QCheckBox::toggled, Setting::Light);
    sends(preaveragingBox, &QCheckBox::toggled, Setting::PreAveraging);
    sends(peakHoldBox, &QCheckBox::toggled, Setting::PeakHold);
    sends(frequencyList, &ComboBox::changedByOperator, Setting::FrequencyCorrection);
    sends(averagingList, &ComboBox::changedByOperator, Setting::Averaging);
    sends(offsetList, &ComboBox::changedByOperator, Setting::AttenuationOffset);
    // The follow-up runs after the setting is sent; if sending throws, it is skipped.
    connect(unitsList, &ComboBox::changedByOperator, this, handler([this] {
                sendSetting(Setting::Units);
                refreshThresholdUnits();
            }));
    // Once the reference is sent, the units list goes back to its first item. This handler itself
    // sends only the reference.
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
    // Connected to toggled, which also comes when the program changes the check mark, not just on
    // a click.
    connect(keepGoingAction, &QAction::toggled, this, handler([this] { toggleKeepGoing(); }));
    connect(linkStatisticsAction, &QAction::triggered, this,
            handler([this] { showLinkStatistics(); }));
    // m_publishing is still empty when this connection is made. The lambda reaches it through the
    // window at the time of the click, when the constructor has filled it.
    connect(publishingAction, &QAction::triggered, this,
            handler([this] { m_publishing->editSettings(); }));
    connect(graphStatisticsAction, &QAction::triggered, this,
            handler([this] { showGraphStatistics(); }));
    connect(exportDataAction, &QAction::triggered, this, handler([this] { exportGraphData(); }));
    connect(savePictureAction, &QAction::triggered, this, handler([this] { saveGraphPicture(); }));
    connect(backToLiveAction, &QAction::triggered, this, handler([this] { graphBackToLive(); }));
    connect(converterLookTimer, &Timer::ticked, this, handler([this] { lookForConverter(); }));
    const QAction *const storeActions[] = {storeSlot1Action, storeSlot2Action, storeSlot3Action};
    for (int slot = 1; slot <= 3; ++slot) {
        // Slots count from 1 and the array from 0, so slot 3 uses storeActions[2]. Capturing the
        // slot by value gives each action its own number after the loop has ended.
        connect(storeActions[slot - 1], &QAction::triggered, this,
                handler([this, slot] { storeToMemory(slot); }));
    }
}
