#pragma once

#include "logfile.h"

#include <QString>

class InstrumentLink;
class QAbstractButton;
class Timer;

// Continuous measurement and the log: the start and stop behind the main window's "Непрерывно"
// (CheckBox1), the log file with its header, and the record that ends every answered reading.
// Settings are read from the log window Form1 at the moment they are used.
class MeasurementLog
{
public:
    MeasurementLog(InstrumentLink &link, Timer *Timer1, QAbstractButton *CheckBox1);
    MeasurementLog(const MeasurementLog &) = delete;
    MeasurementLog &operator=(const MeasurementLog &) = delete;

    // The record step of a reading whose reply arrived; `manual` for the "Мощность" button,
    // false for a timer tick. Raises EConvertError for a threshold or value that is no number,
    // and Exception("Не удалось записать в файл") after stopping the run when the file refuses
    // the record.
    void AddLogRecord(const QString &valueText, const QString &unitText, bool manual);

    // Runs on every change of "Непрерывно": start when checked, stop when not.
    void CheckBox1Click(bool checked);

    LogFile LogFileHandle;
    qint32 LogRecordCount = 0;
    QString LogFileName;

private:
    void start();
    void stop();
    void writeHeader();

    InstrumentLink &m_link;
    Timer *m_timer = nullptr;
    QAbstractButton *m_continuous = nullptr;
};
