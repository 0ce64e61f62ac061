#pragma once

#include "app/programwindows.h"
#include "discovery/fakedevicesource.h"
#include "log/logwindow.h"
#include "mainwindowcontrols.h"
#include "platform/comport.h"
#include "platform/numconv.h"
#include "recordingdialogs.h"
#include "scratchconfig.h"
#include "scratchinstrument.h"
#include "ui/mainwindow.h"
#include "virtualinstrument.h"
#include "widgets/checkbox.h"
#include "widgets/combobox.h"
#include "widgets/performancegraph.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>

// The whole program on the offscreen platform against the virtual instrument on COM4, with
// recorded dialogs, a fixed clock, a counting beep, no real devices, its own settings and lock
// folders, and short read time-outs so that a silent instrument costs a fraction of a second.
class ProgramFixture
{
public:
    static ComTimeouts shortTimeouts()
    {
        ComTimeouts timeouts;
        timeouts.readTotalConstant = 400;
        timeouts.readTotalPerByte = 0;
        return timeouts;
    }

    // `options` configure the virtual instrument (unlock byte, identification text).
    explicit ProgramFixture(VirtualInstrument::Options options = {})
        : instrument(std::move(options))
    {
        m_windows = std::make_unique<ProgramWindows>();
        m_controls = std::make_unique<MainWindowControls>(mainWindow());
        mainWindow().port().setTimeouts(shortTimeouts());
    }

    ~ProgramFixture()
    {
        m_controls.reset();
        m_windows.reset();
    }

    // Ticks "Установить связь" as the operator would.
    void connect() { controls().connectBox->setChecked(true); }

    // The operator picks an item of a list.
    static void pick(ComboBox *list, int index)
    {
        list->setCurrentIndex(index);
        emit list->activated(index);
    }

    static void click(QWidget *widget) { QTest::mouseClick(widget, Qt::LeftButton); }

    // The operator clicks into the list, empties its text and types `text`: the keys go to the
    // focused line edit of the active window, as at the keyboard.
    static void typeInto(ComboBox *list, const QString &text)
    {
        QWidget *window = list->window();
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        list->lineEdit()->setFocus();
        QVERIFY(list->lineEdit()->hasFocus());
        list->lineEdit()->clear();
        QTest::keyClicks(list->lineEdit(), text);
    }

    // Everything the instrument has received since its list was last cleared, and clears it. A
    // status request of our own goes out behind the program's frames on the same line: once its
    // reply is back, every earlier frame is listed, so "nothing sent" needs no waiting. The
    // program's port must be closed meanwhile.
    QList<QByteArray> takeFrames()
    {
        const QByteArray statusRequest("ST\0", 3);
        ComPort probe;
        probe.setDeviceResolver([this](const QString &) { return sim.slavePath(); });
        probe.open();
        probe.clear(ComPort::Direction::Input);
        probe.write(statusRequest.constData(), 3);
        std::uint8_t reply[4];
        const bool answered = probe.read(reply, 4) == 4;
        probe.close();

        QList<QByteArray> frames = sim.frames();
        sim.clearFrames();
        if (answered && !frames.isEmpty() && frames.constLast() == statusRequest)
            frames.removeLast();
        else
            frames.append("<the probe got no reply>");
        return frames;
    }

    // Lets the event loop run until an exchange awaited on the window's worker thread has been
    // dealt with, and any that its end started in turn (a look's identification, then its
    // reading); at once when none is.
    bool finishExchange(int timeoutMs = 10000)
    {
        while (mainWindow().awaitsReply()) {
            QSignalSpy ended(&mainWindow(), &MainWindow::exchangeEnded);
            if (!ended.wait(timeoutMs))
                return false;
        }
        return true;
    }

    // Steps of the trend graph that hold a point of `colour`.
    int stepsWith(const QColor &colour);

    MainWindow &mainWindow() { return m_windows->main(); }
    const MainWindowControls &controls() const { return *m_controls; }
    LogWindow &logWindow() { return m_windows->log(); }

    ScratchConfig config;
    RecordingDialogs dialogs;
    FixedClock clock;
    CountingBeeper beeper;
    FakeDeviceSource devices;
    ScratchInstrument instrument; // after the settings folder: it writes the port map there
    VirtualInstrument &sim = instrument.sim;

private:
    std::unique_ptr<ProgramWindows> m_windows;
    std::unique_ptr<MainWindowControls> m_controls;
};

inline int ProgramFixture::stepsWith(const QColor &colour)
{
    int count = 0;
    for (const auto &step : controls().trendGraph->steps()) {
        for (const PerformanceGraph::Point &point : step) {
            if (point.colour == colour) {
                ++count;
                break;
            }
        }
    }
    return count;
}
