#pragma once

#include "log/measurementlog.h"
#include "platform/comport.h"
#include "protocol/backgroundexchange.h"
#include "protocol/commands.h"
#include "protocol/keepgoinglink.h"
#include "protocol/link.h"
#include "protocol/linkstatistics.h"
#include "protocol/readingsink.h"
#include "ui/connectionboxes.h"
#include "ui/language.h"
#include "widgets/captions.h"
#include "widgets/readingseries.h"

#include <QElapsedTimer>
#include <QMainWindow>

#include <functional>
#include <memory>
#include <vector>

class CheckBox;
class ComboBox;
struct CheckedReply;
class DeviceMonitor;
class GraphStatisticsDialog;
class LinkStatisticsDialog;
class LogWindow;
class PerformanceGraph;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class Timer;
class WindowPublishing;

// The main window: the operator's console for one instrument. It hosts the handlers of the
// reading, the settings commands, the status query, the connect toggle, continuous measurement,
// port discovery and the language switch (mainwindow.cpp); its layout and the wiring of its
// controls to those handlers are built apart (mainwindowlayout.cpp). The work below the handlers
// is done by the protocol, log and discovery layers. The log window is built before it and
// reached through the reference it is given. Its controls are its own: others find them by their
// object names.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(LogWindow &logWindow);
    ~MainWindow() override;

    // Creation handler: one discovery pass.
    void onCreate();

    // Handlers.
    void takeReading(ReadingSource source);
    void queryStatus();
    // The status button's query: the same, not blocking while the run keeps going.
    void askStatus();
    void resetInstrument();
    void toggleContinuous();
    void toggleConnection();
    // Sends the setting its control now shows.
    void sendSetting(Setting setting);
    void storeToMemory(int slot);
    void takePortFromDeviceList();
    void rescanPorts();
    void switchLanguage();
    void toggleLogWindow();
    void titleBarMoveStarted(const QPoint &start);
    void titleBarMoveEnded(const QPoint &end);
    // The main window's place at the start of the last title-bar move.
    QPoint titleBarMoveStart() const { return {dockStartLeft, dockStartTop}; }
    // The log window's threshold unit labels follow the units list.
    void refreshThresholdUnits();
    // Keeping continuous measurement going after faults: the menu's choice, stored.
    void toggleKeepGoing();
    // A lost converter is looked for, and the run goes on as soon as it is back.
    void lookForConverter();
    void showLinkStatistics();
    // The "График" menu: the trend graph's statistics, export, picture and its return to the
    // scrolling trace.
    void showGraphStatistics();
    void exportGraphData();
    void saveGraphPicture();
    void graphBackToLive();

    // The instrument's port, for the whole session.
    ComPort &port() { return serialPort; }
    InstrumentLink &link() { return *m_link; }
    MeasurementLog &measurementLog() { return *m_log; }
    LogWindow &logWindow() { return m_logWindow; }
    DeviceMonitor *deviceMonitor() const { return m_deviceMonitor.get(); }
    const LinkStatistics &linkStatistics() const { return m_statistics; }
    const LinkStatus &linkStatus() const { return m_linkStatus; }
    LinkStatisticsDialog *linkStatisticsDialog() const { return m_statisticsDialog; }
    // Every reading of the session, as the trend graph's views, statistics and export read it.
    const ReadingSeries &readingSeries() const { return m_series; }
    // A reading of a run that keeps going is awaited on a thread of its own; the window goes on.
    bool awaitsReply() const { return m_exchange->isRunning(); }

    // A part that wants each reading the window takes, once it is recorded; not owned.
    void addReadingSink(ReadingSink *sink);

signals:
    // A reading awaited without blocking has been dealt with (or cancelled).
    void exchangeEnded();

protected:
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildLayout();
    void buildMenu();
    void buildStatusLine();
    void connectHandlers();
    void readWithPortOpen(ReadingSource source);
    void takeReply(ReadingSource source, const ReplyBuffer &buffer, int count);
    void takeReadingKeepingOn();
    void takeManualReadingKeepingOn();
    // Runs the reading's port part on the worker, then `finish` back on the window's thread.
    void awaitReading(std::function<void(const KeepGoingLink::PortReading &)> finish);
    // Runs `work` (the port's part of an exchange) on the worker, then `finish` back here.
    void awaitExchange(std::function<void()> work, std::function<void()> finish);
    void takeStatus(int count);
    void finishReadingKeepingOn(const KeepGoingLink::PortReading &reading);
    void waitForConverter();
    // The converter's serial number, taken at the connect with keep going on (or at its tick),
    // for the run's meter.
    void noteMeter();
    // Why the meter found behind the port is not the run's; nothing when it is.
    std::optional<QString> otherMeter();
    void readIdentificationForLook();
    // An exchange the operator starts: none while a reply is awaited, and with keep going on none
    // that would end the run or the connection. Opens the port for it then; false when it must not
    // go ahead (the status line says why).
    bool prepareExchange();
    bool keepsConnection() const;
    void loseConverter(const PortError &error);
    void portFailedByHand(const PortError &error);
    void refuse(LinkStatus::Refusal refusal);
    void cancelExchange();
    void countFailure(LinkStatistics::LastFailure failure);
    void setLinkStatus(LinkStatus::State state, const std::optional<PortError> &error = {});
    void refreshStatusLine();
    void sendCommand(CommandLetters letters, std::uint8_t argument);
    void applyStatus(int count);
    int settingState(Setting setting) const;
    // A reading taken: shown on the display and the trace, recorded, then handed to each sink.
    // Raises ConversionError for a value of a unit of the table that is no number.
    void handOn(Reading &reading, ReadingSource source);

    // The controls, each named as its object name: the caption table and the tests find them
    // by that name.
    QLabel *frequencyLabel = nullptr;
    QLabel *unitsLabel = nullptr;
    QLabel *averagingLabel = nullptr;
    QLabel *offsetLabel = nullptr;
    QLabel *referenceLabel = nullptr;
    QLabel *blankLabel = nullptr;
    PerformanceGraph *trendGraph = nullptr;
    QPushButton *statusButton = nullptr;
    QPushButton *powerButton = nullptr;
    QPushButton *resetButton = nullptr;
    QLineEdit *readingDisplay = nullptr;
    CheckBox *continuousBox = nullptr;
    CheckBox *connectBox = nullptr;
    CheckBox *lightBox = nullptr;
    CheckBox *preaveragingBox = nullptr;
    CheckBox *peakHoldBox = nullptr;
    ComboBox *frequencyList = nullptr;
    ComboBox *unitsList = nullptr;
    ComboBox *averagingList = nullptr;
    ComboBox *offsetList = nullptr;
    ComboBox *portList = nullptr;
    ComboBox *deviceList = nullptr;
    ComboBox *referenceList = nullptr;
    Timer *measurementTimer = nullptr;
    QAction *autoDetectAction = nullptr;
    QAction *languageAction = nullptr;
    QAction *logWindowAction = nullptr;
    QMenu *memoryMenu = nullptr;
    QMenu *storeMenu = nullptr;
    QAction *storeSlot1Action = nullptr;
    QAction *storeSlot2Action = nullptr;
    QAction *storeSlot3Action = nullptr;
    QMenu *linkMenu = nullptr;
    QAction *keepGoingAction = nullptr;
    QAction *linkStatisticsAction = nullptr;
    QAction *publishingAction = nullptr;
    QMenu *graphMenu = nullptr;
    QAction *graphStatisticsAction = nullptr;
    QAction *exportDataAction = nullptr;
    QAction *savePictureAction = nullptr;
    QAction *backToLiveAction = nullptr;
    // The status line under the trend graph: the link's state, and answered / failed in a run.
    QLabel *linkStateLabel = nullptr;
    QLabel *linkCountsLabel = nullptr;
    Timer *converterLookTimer = nullptr;

    ComPort serialPort;
    // The main window's place at the start of the last title-bar move.
    int dockStartLeft = 0;
    int dockStartTop = 0;

    LogWindow &m_logWindow;
    std::unique_ptr<ConnectionBoxes> m_connection;
    std::unique_ptr<InstrumentLink> m_link;
    std::unique_ptr<MeasurementLog> m_log;
    std::unique_ptr<DeviceMonitor> m_deviceMonitor;
    LinkStatistics m_statistics; // of continuous measurement, for the session
    QElapsedTimer m_sessionClock;
    std::unique_ptr<KeepGoingLink> m_keepGoing;
    std::unique_ptr<BackgroundExchange> m_exchange;
    std::optional<PortError> m_openFailure; // of the last connectPort()
    LinkStatus m_linkStatus;
    QByteArray m_meterSerial; // of the run's converter; empty when unknown
    std::optional<LinkStatus::OtherMeter> m_otherMeter; // found at the last look
    // Read on the worker for the next look: set once the read has ended, empty inside when the
    // port could not be read.
    std::optional<std::optional<QByteArray>> m_lookIdentification;
    LinkStatisticsDialog *m_statisticsDialog = nullptr;
    ReadingSeries m_series;
    std::unique_ptr<ReadingSink> m_displaySink;
    std::unique_ptr<ReadingSink> m_traceSink;
    std::unique_ptr<ReadingSink> m_seriesSink;
    // What takes each recorded reading, in order.
    std::vector<ReadingSink *> m_readingSinks;
    GraphStatisticsDialog *m_graphStatistics = nullptr;
    std::unique_ptr<WindowPublishing> m_publishing;
    bool m_tracksMoves = false;              // set once the window manager has placed the window
    Language m_language = Language::Russian; // the captions' language
};
