#pragma once

#include "checkbox.h"
#include "combobox.h"
#include "comport.h"
#include "fakedevicesource.h"
#include "forms.h"
#include "logwindow.h"
#include "mainwindow.h"
#include "numconv.h"
#include "recordingdialogs.h"
#include "scratchconfig.h"
#include "virtualinstrument.h"

#include <QTemporaryDir>
#include <QTest>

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

    ProgramFixture()
        : m_previousLocks(ComPort::lockDirectory())
    {
        ComPort::setLockDirectory(m_locks.path());
        setDecimalSeparator(QLatin1Char(','));
        QString error;
        if (!sim.start(&error) || !sim.mapPort(QStringLiteral("COM4")))
            qFatal("virtual instrument: %s", qPrintable(error));
        CreateForms();
        fVarnel->ComPort1.setTimeouts(shortTimeouts());
    }

    ~ProgramFixture()
    {
        DestroyForms();
        sim.stop();
        ComPort::setLockDirectory(m_previousLocks);
    }

    // Ticks "Установить связь" as the operator would.
    void connect() { fVarnel->CheckBox2->setChecked(true); }

    // The operator picks an item of a list.
    static void pick(ComboBox *list, int index)
    {
        list->setCurrentIndex(index);
        emit list->activated(index);
    }

    static void click(QWidget *widget) { QTest::mouseClick(widget, Qt::LeftButton); }

    // Steps of the trend graph that hold a point of `colour` (COLORREF).
    static int stepsWith(unsigned colour);

    ScratchConfig config;
    RecordingDialogs dialogs;
    FixedClock clock;
    CountingBeeper beeper;
    FakeDeviceSource devices;
    VirtualInstrument sim;

private:
    QTemporaryDir m_locks;
    QString m_previousLocks;
};

#include "performancegraph.h"

inline int ProgramFixture::stepsWith(unsigned colour)
{
    const QRgb wanted = qRgb(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    int count = 0;
    for (const auto &step : fVarnel->PerformanceGraph1->steps()) {
        for (const PerformanceGraph::Point &point : step) {
            if ((point.colour & 0xFFFFFF) == (wanted & 0xFFFFFF)) {
                ++count;
                break;
            }
        }
    }
    return count;
}
