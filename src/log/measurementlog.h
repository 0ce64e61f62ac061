#pragma once

#include "platform/logfile.h"
#include "protocol/reading.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

class InstrumentLink;
class LogWindow;
class QAbstractButton;
class Timer;

// Where a reading came from: the operator's "Мощность" button or the measurement timer.
enum class ReadingSource { PowerButton, Timer };

// What a record made of its reading: its number (0 with numbering off) and the threshold it
// crossed with Min/Max on.
struct RecordOutcome
{
    qint32 number = 0;
    std::optional<bool> upperCrossed; // true: above the upper threshold, false: below the lower
    bool numbered = false;            // numbering on
    bool thresholds = false;          // Min/Max on
};

// Continuous measurement and the log: the start and stop behind the main window's "Непрерывно",
// the log file with its header, and the record that ends every answered reading. Settings are
// read from the log window at the moment they are used.
class MeasurementLog
{
public:
    MeasurementLog(InstrumentLink &link,
                   LogWindow &window,
                   Timer *timer,
                   QAbstractButton *continuousBox);
    MeasurementLog(const MeasurementLog &) = delete;
    MeasurementLog &operator=(const MeasurementLog &) = delete;

    // The record step of a reading whose reply arrived. Only timer readings reach the file, each
    // with one write as it is taken. While the log window is expanded the memo gets the record: a
    // timer record with the memo's next flush (the stop flushes too), a manual one at once.
    // Raises ConversionError for a threshold or value that is no number, and
    // Exception("Не удалось записать в файл") after stopping the run when the file refuses the
    // record; one that was deleted or renamed (looked at about once a second) adds that it was.
    // `now` is the reading's time; the clock's present time when invalid.
    RecordOutcome addRecord(const QString &valueText,
                            const QString &unitText,
                            ReadingSource source,
                            const QDateTime &now = QDateTime());

    // The record of `reading`, as addRecord() makes it, whose number and alarm it fills in.
    void record(Reading &reading, ReadingSource source);

    // Runs on every change of "Непрерывно": start when checked, stop when not.
    void setContinuous(bool checked);

    LogFile file;
    // What the log file's header was given, read at the start of the run; nothing without.
    std::optional<QByteArray> identification;
    qint32 recordCount = 0;
    QString fileName;

private:
    void start();
    void stop();
    void writeHeader();

    InstrumentLink &m_link;
    LogWindow &m_window;
    Timer *m_timer = nullptr;
    QAbstractButton *m_continuous = nullptr;
};
