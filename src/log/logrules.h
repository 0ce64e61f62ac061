#pragma once

#include <QByteArray>
#include <QChar>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The five field switches of the log window, in the order of a record's fields.
struct RecordFields
{
    bool numbering = false; // "Нумерация"
    bool value = true;      // "Мощность": value and unit
    bool minMax = false;    // "Min/Max": threshold markers and alarms
    bool time = false;      // "Время"
    bool date = false;      // "Дата"

    bool any() const { return numbering || value || minMax || time || date; }
};

// Everything a record takes from the log window, read at the moment of the record.
struct RecordSettings
{
    RecordFields fields;
    QString upperThreshold = QStringLiteral("16");  // "Если >"
    QString upperMarker = QStringLiteral("Max");    // marker above it
    bool upperAlarm = false;                        // the upper "Тревога"
    QString lowerThreshold = QStringLiteral("-70"); // "Если <"
    QString lowerMarker = QStringLiteral("Min");    // marker below it
    bool lowerAlarm = false;                        // the lower "Тревога"
};

enum class Bound { Upper, Lower };

struct RecordLine
{
    QString text;         // TAB-ended fields and CR LF; empty when every field is off
    QList<Bound> alarms;  // the beeps asked for, in the order they sounded
    QList<Bound> crossed; // the thresholds the value crossed, alarm on or off (Min/Max on)
};

// One record line. `number` is the record counter after its increment (used only with
// numbering on). With Min/Max on, the thresholds and the value text are converted with
// parseDecimal, which raises ConversionError; `onAlarm` runs at the moment an alarm sounds, so an
// upper beep has happened even when the lower threshold then fails to convert.
RecordLine recordLine(const RecordSettings &settings,
                      const QString &valueText,
                      const QString &unitText,
                      qint32 number,
                      const QDateTime &now,
                      const std::function<void(Bound)> &onAlarm = {});

// The record counter after its increment for one more numbered record: 32 bits, wrapping like
// a 32-bit counter.
qint32 nextRecordNumber(qint32 count);

// A record line as the log file receives it: its text in Windows-1251.
QByteArray recordBytes(const RecordLine &record);

// The column names of the switched-on fields, each TAB-ended, then CR LF (always present).
QString headerLine(const RecordFields &fields);

// What a new log file begins with, in Windows-1251: the identification block when there is one
// (its control bytes as "?")
// (the instrument's text as it sent it, then CR LF, CR LF), then the header line.
QByteArray headerBlock(const std::optional<QByteArray> &identification, const RecordFields &fields);

struct IntervalSetting
{
    QString fieldText; // what the interval field holds afterwards
    int milliseconds = 0;
};

// The longest interval between readings, in seconds.
constexpr int kLongestIntervalSeconds = 600;

// The interval field at the start of continuous measurement: empty means "5"; 600 s or more is
// clamped to "600"; otherwise seconds x 1000 cut toward zero to whole milliseconds. Raises
// ConversionError for a text that is no number, and Exception for a negative one.
IntervalSetting intervalFromText(const QString &text);

// The key filter of the interval field: the character the field takes instead of `typed`, or
// nothing when it is discarded.
std::optional<QChar> intervalKeyFilter(QChar typed, QChar decimalSeparator);

// "Data_From_Powermeter_YYMMDD.txt" for the given local date.
QString defaultLogFileName(const QDate &date);

// A log file's name from a pattern with strftime fields ("pm1-%Y%m%d-%H%M%S.txt") at `start`,
// taken in its own time zone; the C library's LC_TIME names the days and months. Empty when the
// fields give no name at all.
QString logFileNameFromPattern(const QString &pattern, const QDateTime &start);

// The n-th name (n >= 2) tried when a file by `fileName` is there already: "-n" before the file
// name's last extension ("run.txt" gives "run-2.txt", "logs.d/run" gives "logs.d/run-2").
QString numberedFileName(const QString &fileName, int n);
