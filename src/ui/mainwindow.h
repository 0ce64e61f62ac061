#pragma once

#include "commands.h"
#include "comport.h"
#include "link.h"
#include "measurementlog.h"

#include <QMainWindow>

#include <memory>

class CheckBox;
class ComboBox;
class DeviceMonitor;
class PerformanceGraph;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class Timer;

// The main window: the operator's console for one instrument. It hosts the handlers of the
// reading, the settings commands, the status query, the connect toggle, continuous measurement,
// port discovery and the language switch; the work below them is done by the protocol, log and
// discovery layers.
class TfVarnel : public QMainWindow
{
    Q_OBJECT

public:
    explicit TfVarnel(QWidget *parent = nullptr);
    ~TfVarnel() override;

    // Creation handler: one discovery pass.
    void FormCreate();

    // Handlers, named after their control and event.
    void Button1Click();                // status query "Состояние"
    void Button2Click(QObject *Sender); // one reading, from Button2 or Timer1
    void Button3Click();                // reset "Сброс"
    void CheckBox1Click();              // continuous measurement on and off
    void CheckBox2Click();              // connect toggle
    void CheckBox3Click();
    void CheckBox4Click();
    void CheckBox5Click();
    void ComboBox1Change();
    void ComboBox2Change();
    void ComboBox3Change();
    void ComboBox4Change();
    void ComboBox5Change() {}
    void ComboBox6Change();
    void ComboBox7Change();
    void N11Click(QObject *Sender);
    void N1Click();
    void AutoDetect1Click();
    void English1Click();
    void WMDeviceChange();
    void FormStartDock(const QPoint &start);
    void FormEndDock(const QPoint &end);
    void RefreshThresholdUnits();

    // Controls, named after the window layout.
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    PerformanceGraph *PerformanceGraph1 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button3 = nullptr;
    QLineEdit *Edit1 = nullptr;
    CheckBox *CheckBox1 = nullptr;
    CheckBox *CheckBox2 = nullptr;
    CheckBox *CheckBox3 = nullptr;
    CheckBox *CheckBox4 = nullptr;
    CheckBox *CheckBox5 = nullptr;
    ComboBox *ComboBox1 = nullptr;
    ComboBox *ComboBox2 = nullptr;
    ComboBox *ComboBox3 = nullptr;
    ComboBox *ComboBox4 = nullptr;
    ComboBox *ComboBox5 = nullptr;
    ComboBox *ComboBox6 = nullptr;
    ComboBox *ComboBox7 = nullptr;
    Timer *Timer1 = nullptr;
    QAction *AutoDetect1 = nullptr;
    QAction *English1 = nullptr;
    QAction *N1 = nullptr;
    QMenu *N2 = nullptr;
    QMenu *N3 = nullptr;
    QAction *N11 = nullptr;
    QAction *N21 = nullptr;
    QAction *N31 = nullptr;

    ComPort ComPort1;
    InstrumentLink &link() { return *m_link; }
    MeasurementLog &log() { return *m_log; }
    DeviceMonitor *deviceMonitor() const { return m_deviceMonitor.get(); }

    // The main window's place at the start of the last title-bar move.
    int DockStartLeft = 0;
    int DockStartTop = 0;

protected:
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildLayout();
    void buildMenu();
    void connectHandlers();
    void sendCommand(CommandLetters letters, int argument);
    void applyStatus(int count);

    std::unique_ptr<InstrumentLink> m_link;
    std::unique_ptr<MeasurementLog> m_log;
    std::unique_ptr<DeviceMonitor> m_deviceMonitor;
    bool m_tracksMoves = false; // set once the window manager has placed the window
};

// The main window, set at start-up before its creation handler runs.
extern TfVarnel *fVarnel;
