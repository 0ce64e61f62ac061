// The program's start: the main window is shown and painted first, and its creation handler (one
// discovery pass) and then the log window's (it collapses) run right after, before anything the
// operator does reaches either window.
#include "app/programwindows.h"
#include "discovery/devicemonitor.h"
#include "discovery/fakedevicesource.h"
#include "log/logwindow.h"
#include "mainwindowcontrols.h"
#include "platform/exception.h"
#include "recordingdialogs.h"
#include "scratchconfig.h"
#include "testmain.h"
#include "ui/mainwindow.h"
#include "widgets/combobox.h"

#include <QMenuBar>
#include <QPushButton>
#include <QTest>

namespace {

const QString kCollapsed = QStringLiteral("Развернуть");

// Notes, at each pass, whether the main window had been painted and the log window had its
// controls.
class WatchingDeviceSource final : public DeviceSource
{
public:
    WatchingDeviceSource() { setDeviceSource(this); }
    ~WatchingDeviceSource() override { setDeviceSource(nullptr); }

    DeviceEnumeration enumerate() override
    {
        passes.append({paints > 0, windows && windows->log().collapseButton});
        if (fails)
            throw Exception(QStringLiteral("no devices here"));
        DeviceEnumeration found;
        found.devices = {FakeDeviceSource::ftdi("USB Serial Port (COM7)")};
        return found;
    }

    struct Pass
    {
        bool mainPainted;
        bool logBuilt;
    };
    QList<Pass> passes;
    ProgramWindows *windows = nullptr;
    int paints = 0;
    bool fails = false;
};

class PaintCounter final : public QObject
{
public:
    PaintCounter(QWidget *widget, int &count)
        : m_count(count)
    {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++m_count;
        return false;
    }

private:
    int &m_count;
};

void clickMenuItem(MainWindow &window, QAction *item)
{
    QMenuBar *bar = window.menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(item).center());
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void handlersRunAfterTheFirstPaint_data();
    void handlersRunAfterTheFirstPaint();
    void operatorInputRunsTheStartFirst();
    void inputDuringTheStartIsDropped();

private:
    std::unique_ptr<ScratchConfig> m_config;
    std::unique_ptr<RecordingDialogs> m_dialogs;
    std::unique_ptr<WatchingDeviceSource> m_devices;
};

void TestStartup::init()
{
    m_config = std::make_unique<ScratchConfig>();
    m_dialogs = std::make_unique<RecordingDialogs>();
    m_devices = std::make_unique<WatchingDeviceSource>();
}

void TestStartup::cleanup()
{
    m_devices.reset();
    m_dialogs.reset();
    m_config.reset();
}

void TestStartup::handlersRunAfterTheFirstPaint_data()
{
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("converter found") << false << QStringList();
    QTest::newRow("pass fails") << true << QStringList{"no devices here."};
}

void TestStartup::handlersRunAfterTheFirstPaint()
{
    QFETCH(bool, fails);
    QFETCH(QStringList, boxes);
    m_devices->fails = fails;
    ProgramWindows windows(ProgramWindows::Start::AfterFirstPaint);
    m_devices->windows = &windows;
    PaintCounter painted(&windows.main(), m_devices->paints);

    // Built, nothing run yet; the hidden log window without its controls.
    QVERIFY(!windows.started());
    QVERIFY(!windows.log().collapseButton);
    QVERIFY(m_devices->passes.isEmpty());
    QVERIFY(!windows.main().deviceMonitor());

    windows.main().show();
    QVERIFY(QTest::qWaitForWindowExposed(&windows.main()));
    for (int i = 0; i < 10 && !windows.started(); ++i)
        QCoreApplication::processEvents();

    QVERIFY(windows.started());
    QCOMPARE(m_devices->passes.size(), 1);
    QVERIFY(m_devices->passes[0].mainPainted);
    // The main window's handler before the log window is built and collapses.
    QVERIFY(!m_devices->passes[0].logBuilt);
    QCOMPARE(windows.log().collapseButton->text(), kCollapsed);
    QVERIFY(!windows.log().isVisible());
    QCOMPARE(m_dialogs->texts(), boxes);
    if (!fails) {
        QCOMPARE(MainWindowControls(windows.main()).deviceList->currentText(),
                 QStringLiteral("USB Serial Port (COM7)"));
        QCOMPARE(MainWindowControls(windows.main()).portList->currentText(),
                 QStringLiteral("COM7"));
        QVERIFY(windows.main().deviceMonitor());
    }

    // Once only.
    windows.main().repaint();
    QCoreApplication::processEvents();
    QCOMPARE(m_devices->passes.size(), 1);
}

void TestStartup::operatorInputRunsTheStartFirst()
{
    ProgramWindows windows(ProgramWindows::Start::AfterFirstPaint);
    m_devices->windows = &windows;
    windows.main().show();
    QVERIFY(!windows.started());

    // "Протокол" before the start came round: the start runs first, so the log window shows
    // collapsed, as the operator always first sees it.
    clickMenuItem(windows.main(), MainWindowControls(windows.main()).logWindowAction);
    QCOMPARE(m_devices->passes.size(), 1);
    QVERIFY(windows.log().isVisible());
    QCOMPARE(windows.log().collapseButton->text(), kCollapsed);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(m_devices->passes.size(), 1);
}

void TestStartup::inputDuringTheStartIsDropped()
{
    m_devices->fails = true;
    ProgramWindows windows(ProgramWindows::Start::AfterFirstPaint);
    m_devices->windows = &windows;
    windows.main().show();
    // While the pass's box waits for the operator, a click on the main window goes nowhere, as
    // it did when the box came before the window was on the screen.
    m_dialogs->inside = [&](const RecordingDialogs::Entry &) {
        clickMenuItem(windows.main(), MainWindowControls(windows.main()).logWindowAction);
    };
    windows.finishStart();
    QCOMPARE(m_dialogs->entries.size(), 1);
    QVERIFY(!windows.log().isVisible());
    QCOMPARE(windows.log().collapseButton->text(), kCollapsed);

    m_dialogs->inside = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    clickMenuItem(windows.main(), MainWindowControls(windows.main()).logWindowAction);
    QVERIFY(windows.log().isVisible());
    QCOMPARE(m_dialogs->entries.size(), 1);
}

PMETER_TEST_MAIN(TestStartup)
#include "test_startup.moc"
