/*
 * Does the arithmetic behind a view of the series and its export: zooming, starting spans, the
 * reading nearest a time, pixel columns, statistics and CSV rows. The functions keep no state and
 * only read the series. For drawing, rangeOf() turns a time span into indices, and columnExtents()
 * cuts these into columns and asks the series for the extent of each. Index ranges are half open,
 * and an end past the series is cut to its size.
 */
#include "widgets/seriesrules.h"

#include "platform/clock.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr qint64 kShortestTimeSpan = 10;
constexpr qint64 kLoneReadingSpan = 60000;

// A CSV field in quotes when it holds a separator, a quote or a line end.
QString csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    // The inner quotes are doubled before the outer pair goes on, which must stay single: a"b
    // becomes "a""b".
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString alarmWord(ReadingAlarm alarm)
{
    switch (alarm) {
    case ReadingAlarm::Upper:
        return QStringLiteral("upper");
    case ReadingAlarm::Lower:
        return QStringLiteral("lower");
    case ReadingAlarm::None:
        break;
    }
    return QString();
}

} // namespace

TimeSpan zoomedTime(const TimeSpan &span, qint64 anchor, double factor)
{
    // Written as a negation so that a NaN factor is turned away too; the span then stays as it is.
    if (!(factor > 0) || !std::isfinite(factor))
        return span;
    // Both distances from the anchor are divided by the factor, which keeps its relative place.
    // For 1000 to 3000 with the anchor at 1500 and factor 2, the result is 1250 to 2250, the
    // anchor a quarter of the way in both.
    const double from = double(anchor) - double(anchor - span.from) / factor;
    const double to = double(anchor) + double(span.to - anchor) / factor;
    TimeSpan zoomed{qint64(std::llround(from)), qint64(std::llround(to))};
    if (zoomed.length() < kShortestTimeSpan) {
        // As short as it may be, the anchor where it stood.
        const double place =
            span.length() > 0 ? double(anchor - span.from) / double(span.length()) : 0.5;
        // With the same span and factor 1000 the ends round to 1500 and 1502, too short. A quarter
        // of 10 ms rounds to 3, so the span becomes 1497 to 1507.
        zoomed.from = anchor - qint64(std::llround(place * kShortestTimeSpan));
        zoomed.to = zoomed.from + kShortestTimeSpan;
    }
    return zoomed;
}

ValueSpan zoomedValue(const ValueSpan &span, double anchor, double factor)
{
    if (!(factor > 0) || !std::isfinite(factor))
        return span;
    ValueSpan zoomed{anchor - (anchor - span.low) / factor, anchor + (span.high - anchor) / factor};
    // Relative to the anchor, so the limit suits large and small values alike: 0.0001 at an anchor
    // of 100. The fixed floor keeps the span from shrinking to nothing around an anchor of zero.
    const double shortest = std::max(std::abs(anchor) * 1e-6, 1e-12);
    if (!(zoomed.length() >= shortest)) {
        const double place = span.length() > 0 ? (anchor - span.low) / span.length() : 0.5;
        zoomed.low = anchor - place * shortest;
        zoomed.high = zoomed.low + shortest;
    }
    return zoomed;
}

TimeSpan timeSpanOf(const ReadingSeries &series, std::size_t first, std::size_t last)
{
    last = std::min(last, series.size());
    if (first >= last)
        return {};
    TimeSpan span{series.timeMs(first), series.timeMs(last - 1)};
    // Also widens several readings taken within 10 ms of each other, by half a minute on either
    // side.
    if (span.length() < kShortestTimeSpan) {
        span.from -= kLoneReadingSpan / 2;
        span.to += kLoneReadingSpan / 2;
    }
    return span;
}

ValueSpan valueSpanOf(const ReadingSeries &series, std::size_t first, std::size_t last)
{
    const std::optional<ReadingSeries::Extent> extent = series.extent(first, last);
    if (!extent)
        return {};
    // Values from 10 to 30 get a room of 1 and the span 9 to 31; a flat trace at 5 has no room and
    // gets 4 to 6.
    const double room = (extent->high - extent->low) / 20;
    if (!(room > 0))
        return {extent->low - 1, extent->high + 1};
    return {extent->low - room, extent->high + room};
}

std::optional<std::size_t>
nearestReading(const ReadingSeries &series, qint64 timeMs, std::size_t first, std::size_t last)
{
    last = std::min(last, series.size());
    if (first >= last)
        return std::nullopt;
    // The clamp keeps `after` on a reading of the range even when the time lies outside it. With
    // readings at 100 and 200, time 250 gives the second one: its distance comes out negative
    // below, so the earlier reading cannot win.
    const std::size_t after = std::clamp(series.lowerBound(timeMs), first, last - 1);
    if (after == first)
        return first;
    const std::size_t before = after - 1;
    // The earlier one wins a tie.
    return timeMs - series.timeMs(before) <= series.timeMs(after) - timeMs ? before : after;
}

SeriesRange rangeOf(const ReadingSeries &series, const TimeSpan &span)
{
    // Both ends of the span count: a reading taken exactly at `to` is in the range.
    return {series.lowerBound(span.from), series.upperBound(span.to)};
}

std::vector<ColumnExtent>
columnExtents(const ReadingSeries &series, SeriesRange range, const TimeSpan &span, int columns)
{
    std::vector<ColumnExtent> extents;
    range.last = std::min(range.last, series.size());
    if (columns <= 0 || range.first >= range.last)
        return extents;
    // One less than the columns, so that the last pixel stands at the span's end: 1000 ms over 11
    // columns makes 100 ms each, with column 10 at 1000. A single column would otherwise divide by
    // zero.
    const double perColumn = double(span.length()) / std::max(1, columns - 1);
    std::size_t from = range.first;
    for (int column = 0; column < columns && from < range.last; ++column) {
        // Column c stands at the time of pixel c and holds the readings up to pixel c + 1.
        const std::size_t to =
            column + 1 < columns
                ? std::clamp(
                      series.lowerBound(span.from + qint64(std::llround((column + 1) * perColumn))),
                      from, range.last)
                : range.last;
        // A column without readings has `to` equal to `from` and gives no extent, so value(from)
        // and value(to - 1) are read only where a reading exists. Readings of the range before the
        // span fall into the first column, those after it into the last.
        if (const std::optional<ReadingSeries::Extent> extent = series.extent(from, to)) {
            extents.push_back(
                {column, series.value(from), extent->low, extent->high, series.value(to - 1)});
        }
        from = to;
    }
    return extents;
}

// An exact, case-sensitive match; statisticsOf() averages values of any other unit arithmetically.
bool isDecibelUnit(const QString &unit)
{
    return unit == QLatin1String("dB") || unit == QLatin1String("dBm");
}

double decibelMean(const double *values, std::size_t count)
{
    if (count == 0)
        return 0;
    // Taken around the largest value, so that neither -300 dBm nor +300 dB leaves the doubles.
    const double top = *std::max_element(values, values + count);
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += std::pow(10.0, (values[i] - top) / 10);
    // The largest value adds exactly 1 to the sum, so the logarithm is not taken of zero. For 0
    // and 10 dB the sum is 1.1, its mean 0.55, and the result about 7.4 dB, where the arithmetic
    // mean would be 5.
    return top + 10 * std::log10(sum / double(count));
}

SeriesStatistics statisticsOf(const ReadingSeries &series, std::size_t first, std::size_t last)
{
    SeriesStatistics statistics;
    last = std::min(last, series.size());
    if (first >= last)
        return statistics;
    // The last reading matches its own unit, so `values` holds at least one entry, which the
    // dereferences and divisions below rely on.
    statistics.unit = series.unit(last - 1);
    std::vector<double> values;
    values.reserve(last - first);
    qint64 firstTime = 0;
    qint64 lastTime = 0;
    for (std::size_t i = first; i < last; ++i) {
        if (series.unit(i) != statistics.unit) {
            ++statistics.otherUnit;
            continue;
        }
        if (values.empty())
            firstTime = series.timeMs(i);
        lastTime = series.timeMs(i);
        values.push_back(series.value(i));
    }
    statistics.count = values.size();
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    statistics.minimum = *low;
    statistics.maximum = *high;
    statistics.peakToPeak = *high - *low;
    statistics.spanMs = lastTime - firstTime;
    double sum = 0;
    for (double v : values)
        sum += v;
    const double arithmetic = sum / double(values.size());
    // Around the arithmetic mean even for decibels, whose reported mean is another one. The values
    // 1 and 3 give squares of 2 in sum and a deviation of 1.
    double squares = 0;
    for (double v : values)
        squares += (v - arithmetic) * (v - arithmetic);
    statistics.deviation = std::sqrt(squares / double(values.size()));
    statistics.mean =
        isDecibelUnit(statistics.unit) ? decibelMean(values.data(), values.size()) : arithmetic;
    return statistics;
}

QString valueText(double value)
{
    // The shortest text that reads back as the same double.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString csvHeader()
{
    return QStringLiteral("time,value,unit,alarm,number\r\n");
}

// The fields must keep the order of csvHeader(). Only the unit goes through csvField():
// valueText() writes a point whatever the user's locale, so the value brings no comma of its own.
QString csvRow(const SeriesReading &reading)
{
    return isoTimeWithOffset(reading.time) + QLatin1Char(',') + valueText(reading.value) +
           QLatin1Char(',') + csvField(reading.unit) + QLatin1Char(',') + alarmWord(reading.alarm) +
           QLatin1Char(',') + (reading.number != 0 ? QString::number(reading.number) : QString()) +
           QLatin1String("\r\n");
}
