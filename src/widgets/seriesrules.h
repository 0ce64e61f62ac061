#pragma once

#include "widgets/readingseries.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

// The span of time a view shows, in milliseconds since the epoch; `to` is after `from`.
struct TimeSpan
{
    qint64 from = 0;
    qint64 to = 0;
    qint64 length() const { return to - from; }
    bool operator==(const TimeSpan &other) const { return from == other.from && to == other.to; }
};

// The span of values a view shows; `high` is above `low`.
struct ValueSpan
{
    double low = 0;
    double high = 1;
    double length() const { return high - low; }
};

// The readings [first, last) of a span, by their indices in the series.
struct SeriesRange
{
    std::size_t first = 0;
    std::size_t last = 0;
};
SeriesRange rangeOf(const ReadingSeries &series, const TimeSpan &span);

// A span shrunk by `factor` (above 1 zooms in, below 1 out) so that `anchor` keeps its place
// in it. A time span keeps at least 10 ms, a value span a millionth of its anchor's size.
TimeSpan zoomedTime(const TimeSpan &span, qint64 anchor, double factor);
ValueSpan zoomedValue(const ValueSpan &span, double anchor, double factor);

// The span a view starts from when it is first held: the readings' own span, a minute around a
// lone reading; their values with a twentieth of room above and below, a unit around a flat
// trace.
TimeSpan timeSpanOf(const ReadingSeries &series, std::size_t first, std::size_t last);
ValueSpan valueSpanOf(const ReadingSeries &series, std::size_t first, std::size_t last);

// The reading of [first, last) taken nearest to `timeMs`, the earlier of two as near; nothing for
// an empty range.
std::optional<std::size_t>
nearestReading(const ReadingSeries &series, qint64 timeMs, std::size_t first, std::size_t last);

// What one pixel column of a view over many readings draws: its first, lowest, highest and last
// value, which draw the same picture as every reading at a fraction of the cost.
struct ColumnExtent
{
    int column = 0;
    double first = 0;
    double low = 0;
    double high = 0;
    double last = 0;
};
// The columns of `range` across `span` cut into `columns` equal parts, as a view `columns` pixels
// wide shows them (column c holds the readings from its own time to the next one's); columns
// without readings are left out.
std::vector<ColumnExtent>
columnExtents(const ReadingSeries &series, SeriesRange range, const TimeSpan &span, int columns);

// Statistics of a range of readings in one unit: the unit of the range's last reading, so that a
// change of the units setting in a run does not mix dBm with milliwatts (`otherUnit` counts the
// readings left out). For dB and dBm the mean is taken over linear power and given back in
// decibels, as power meters average; minimum, maximum and peak-to-peak are as read, the
// standard deviation is that of the values as read.
struct SeriesStatistics
{
    std::size_t count = 0;
    std::size_t otherUnit = 0;
    QString unit;
    double minimum = 0;
    double maximum = 0;
    double mean = 0;
    double deviation = 0; // of the population
    double peakToPeak = 0;
    qint64 spanMs = 0; // from the first reading counted to the last
};
SeriesStatistics statisticsOf(const ReadingSeries &series, std::size_t first, std::size_t last);

// Whether values of `unit` are decibels, averaged over linear power.
bool isDecibelUnit(const QString &unit);
// The mean of decibel values taken over linear power: 10 log10 of the mean of 10^(v/10).
double decibelMean(const double *values, std::size_t count);

// The export's CSV, RFC 4180 with CR LF line ends: the header, then one row per reading with the
// time in ISO 8601 with milliseconds and the zone's offset, the value with a decimal point, the
// unit in ASCII, the alarm ("upper", "lower" or empty) and the record number (empty when
// numbering was off).
QString csvHeader();
QString csvRow(const SeriesReading &reading);
// A value as the export and the axes write it: a decimal point, as many digits as it needs.
QString valueText(double value);
