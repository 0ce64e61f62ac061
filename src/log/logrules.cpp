/*
 * Makes the text of a measurement log: header, record lines, file names and the recording
 * interval. recordLine() builds one tab-separated line in the order number, value and unit,
 * Min/Max, time, date, and headerLine() must keep that same order for the titles to match their
 * columns. Text stays Unicode until recordBytes() and headerBlock() turn it into CP1251. The
 * functions keep no state, so the record count and the start time come from the caller.
 */
#include "log/logrules.h"

#include "platform/cp1251.h"
#include "platform/exception.h"
#include "platform/numconv.h"
#include "platform/timeformat.h"

#include <cmath>
#include <ctime>
#include <vector>

namespace {

const QChar kTab = QLatin1Char('\t');
const QLatin1String kLineEnd("\r\n");

// Pads to at least two digits, 7 to "07", but does not shorten a longer number.
QString twoDigits(int number)
{
    return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
}

} // namespace

RecordLine recordLine(const RecordSettings &settings,
                      const QString &valueText,
                      const QString &unitText,
                      qint32 number,
                      const QDateTime &now,
                      const std::function<void(Bound)> &onAlarm)
{
    RecordLine result;
    QString &line = result.text;
    const RecordFields &fields = settings.fields;
    // The callback, if given, runs at once, while the line is still being built; the list keeps
    // the same alarms for the caller.
    const auto alarm = [&](Bound bound) {
        result.alarms.append(bound);
        if (onAlarm)
            onAlarm(bound);
    };

    if (fields.numbering)
        line += QString::number(number) + kTab;
    if (fields.value)
        line += valueText + kTab + unitText + kTab;
    if (fields.minMax) {
        const long double upper = parseDecimal(settings.upperThreshold);
        // The comparison is strict, so a value equal to a threshold does not cross it. The bounds
        // are tested independently: with upper 5 and lower 10, a value of 7 crosses both.
        if (parseDecimal(valueText) > upper) {
            // A crossing is noted and marked in the line even when its alarm is switched off.
            result.crossed.append(Bound::Upper);
            if (settings.upperAlarm)
                alarm(Bound::Upper);
            line += settings.upperMarker;
        }
        const long double lower = parseDecimal(settings.lowerThreshold);
        if (parseDecimal(valueText) < lower) {
            result.crossed.append(Bound::Lower);
            if (settings.lowerAlarm)
                alarm(Bound::Lower);
            line += settings.lowerMarker;
        }
        // Added with or without a marker, so the later columns stay in place.
        line += kTab;
    }
    const QTime time = now.time();
    if (fields.time) {
        // Not padded: five past nine and three seconds is written 9:5:3.
        line += QString::number(time.hour()) + QLatin1Char(':') + QString::number(time.minute()) +
                QLatin1Char(':') + QString::number(time.second()) + kTab;
    }
    if (fields.date) {
        const QDate date = now.date();
        line += QString::number(date.day()) + QLatin1Char('.') + QString::number(date.month()) +
                QLatin1Char('.') + QString::number(date.year());
        // Only the first comma of the line: with a decimal comma that is the value's own.
        const qsizetype comma = line.indexOf(QLatin1Char(','));
        if (comma >= 0)
            line[comma] = QLatin1Char('.');
        line += kTab;
    }
    // With no field chosen the text stays empty, without even a line end, whereas headerLine()
    // always adds one.
    if (fields.any())
        line += kLineEnd;
    return result;
}

qint32 nextRecordNumber(qint32 count)
{
    // Counting in unsigned avoids signed overflow, which is undefined; after 2147483647 the number
    // goes on at -2147483648.
    return static_cast<qint32>(static_cast<quint32>(count) + 1U);
}

QByteArray recordBytes(const RecordLine &record)
{
    return toCp1251(record.text);
}

QString headerLine(const RecordFields &fields)
{
    QString line;
    if (fields.numbering)
        line += QStringLiteral("Номер\t");
    if (fields.value)
        line += QStringLiteral("Мощность\tЕдиницы\t");
    if (fields.minMax)
        line += QStringLiteral("Min/Max\t");
    if (fields.time)
        line += QStringLiteral("Время\t");
    if (fields.date)
        line += QStringLiteral("Дата\t");
    return line + kLineEnd;
}

QByteArray headerBlock(const std::optional<QByteArray> &identification, const RecordFields &fields)
{
    QByteArray block;
    // Without an identification the blank line after it is left out too; one that is present but
    // empty still writes both line ends.
    if (identification)
        block = withControlBytesMarked(*identification) + QByteArrayLiteral("\r\n\r\n");
    return block + toCp1251(headerLine(fields));
}

IntervalSetting intervalFromText(const QString &text)
{
    const QString field = text.isEmpty() ? QStringLiteral("5") : text;
    const long double seconds = parseDecimal(field);
    // The text is replaced along with the value, so the two parts of the result agree. The check
    // also bounds the product that is cast to int below.
    if (seconds >= kLongestIntervalSeconds)
        return {QString::number(kLongestIntervalSeconds), kLongestIntervalSeconds * 1000};
    if (seconds < 0)
        throw Exception(QStringLiteral("'%1' is not a valid interval").arg(field));
    // The cut is meant on the decimal value typed: without the small allowance the binary
    // approximation would make 1,001 s into 1000 ms and 0,001 s into a timer that never ticks.
    constexpr long double allowance = 1e-9L;
    // Fractions of a millisecond are cut off, not rounded: 0.0025 s gives 2 ms.
    return {field, static_cast<int>(std::trunc(seconds * 1000 + allowance))};
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the key typed and the locale's separator
std::optional<QChar> intervalKeyFilter(QChar typed, QChar decimalSeparator)
{
    // Backspace arrives as a character and must pass, or typing could not be corrected.
    if (typed == QChar(0x08))
        return typed;
    // Either separator key gives the locale's own. Each key is judged alone, so a second separator
    // in the same text is not stopped here.
    if (typed == QLatin1Char('.') || typed == QLatin1Char(','))
        return decimalSeparator;
    if (typed >= QLatin1Char('0') && typed <= QLatin1Char('9'))
        return typed;
    return std::nullopt;
}

QString defaultLogFileName(const QDate &date)
{
    // Adding 100 before the second remainder keeps years before 2000 from going negative: 1999
    // gives -1, then 99, and 2024 gives 24.
    const int year = ((date.year() - 2000) % 100 + 100) % 100;
    return QStringLiteral("Data_From_Powermeter_") + twoDigits(year) + twoDigits(date.month()) +
           twoDigits(date.day()) + QStringLiteral(".txt");
}

QString logFileNameFromPattern(const QString &pattern, const QDateTime &start)
{
    return formatTime(pattern, start);
}

QString numberedFileName(const QString &fileName, int n)
{
    // With n = 2, "a/data.txt" becomes "a/data-2.txt", "logs.d/data" becomes "logs.d/data-2" and
    // ".log" becomes ".log-2". A missing slash or dot is -1, which the same comparison covers.
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A dot that begins the file name (".log") or lies in a folder's name is no extension.
    const qsizetype at = dot > slash + 1 ? dot : fileName.size();
    return fileName.left(at) + QStringLiteral("-%1").arg(n) + fileName.mid(at);
}
