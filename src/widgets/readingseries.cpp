/*
 * Keeps readings in one flat vector and mirrors their values in levels of minimum and maximum
 * blocks. add() appends to both, calling thin() first when the vector is full; thinning shifts the
 * indices, so the blocks are then rebuilt from the start. extent() answers from the largest blocks
 * that fit into a range and reads single values at its edges. Units live once in a side table that
 * the stored readings refer to by index, and at() puts a whole reading together again.
 */
#include "widgets/readingseries.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int kFirstBlockBits = 4;
constexpr std::size_t kFirstBlock = std::size_t(1) << kFirstBlockBits;
// More distinct units than this are not the instrument's; they share the last slot.
constexpr std::size_t kMaxUnits = 1024;

// Needs a value other than zero, in which the loop would find no set bit to stop at; extent()
// handles index 0 apart. 48 is 110000 in binary and gives 4.
unsigned countTrailingZeros(std::size_t value)
{
    unsigned zeros = 0;
    while ((value & 1) == 0) {
        value >>= 1;
        ++zeros;
    }
    return zeros;
}

void widen(ReadingSeries::Extent &extent, double value)
{
    extent.low = std::min(extent.low, value);
    extent.high = std::max(extent.high, value);
}

void widen(ReadingSeries::Extent &extent, const ReadingSeries::Extent &other)
{
    extent.low = std::min(extent.low, other.low);
    extent.high = std::max(extent.high, other.high);
}

} // namespace

// A capacity below 4 becomes 4: of two or three readings thin() would drop none, as their half is
// one reading and that one is kept. From 4 on it frees at least one place.
ReadingSeries::ReadingSeries(std::size_t capacity)
    : m_capacity(std::max<std::size_t>(capacity, 4))
{}

bool ReadingSeries::add(const SeriesReading &reading)
{
    if (!std::isfinite(reading.value))
        return false;
    if (m_readings.size() >= m_capacity)
        thin();
    Stored stored;
    stored.timeMs = reading.time.toMSecsSinceEpoch();
    stored.offsetSeconds = reading.time.offsetFromUtc();
    stored.value = reading.value;
    stored.text = reading.text;
    stored.number = reading.number;
    stored.unit = unitIndex(reading.unit);
    stored.alarm = reading.alarm;
    m_readings.push_back(std::move(stored));
    // Only after the push, since addToBlocks() reads the value back from m_readings.
    addToBlocks(m_readings.size() - 1);
    return true;
}

// m_units stays: no reading refers to it any more, and the next readings find their units there
// again.
void ReadingSeries::clear()
{
    m_readings.clear();
    m_blocks.clear();
    m_thinned = 0;
}

// The value stays as it was, so the blocks need no update. An index is good only until add() next
// thins the series, which moves the later readings down.
void ReadingSeries::setRecord(std::size_t index, qint32 number, ReadingAlarm alarm)
{
    if (index >= m_readings.size())
        return;
    m_readings[index].number = number;
    m_readings[index].alarm = alarm;
}

SeriesReading ReadingSeries::at(std::size_t index) const
{
    const Stored &stored = m_readings[index];
    SeriesReading reading;
    // Rebuilt with the stored offset, not today's zone, so a reading taken before a clock change
    // still shows its own local time.
    reading.time =
        QDateTime::fromMSecsSinceEpoch(stored.timeMs, Qt::OffsetFromUTC, stored.offsetSeconds);
    reading.value = stored.value;
    reading.unit = m_units[stored.unit];
    reading.text = stored.text;
    reading.alarm = stored.alarm;
    reading.number = stored.number;
    return reading;
}

std::size_t ReadingSeries::lowerBound(qint64 timeMs) const
{
    // A binary search, which counts on times that do not decrease along the series.
    return std::size_t(std::lower_bound(m_readings.begin(), m_readings.end(), timeMs,
                                        [](const Stored &s, qint64 t) { return s.timeMs < t; }) -
                       m_readings.begin());
}

std::size_t ReadingSeries::upperBound(qint64 timeMs) const
{
    return std::size_t(std::upper_bound(m_readings.begin(), m_readings.end(), timeMs,
                                        [](qint64 t, const Stored &s) { return t < s.timeMs; }) -
                       m_readings.begin());
}

std::optional<ReadingSeries::Extent> ReadingSeries::extent(std::size_t first,
                                                           std::size_t last) const
{
    last = std::min(last, m_readings.size());
    if (first >= last)
        return std::nullopt;
    Extent extent{std::numeric_limits<double>::infinity(),
                  -std::numeric_limits<double>::infinity()};
    const int top = int(m_blocks.size()) - 1;
    std::size_t i = first;
    while (i < last) {
        // Single readings lead up to the next multiple of 16 and finish a tail shorter than a
        // block. For [10, 100): readings 10 to 15, the blocks 16-31, 32-63 and 64-95, then
        // readings 96 to 99, 13 steps in all. A block still being filled is not used, as it would
        // end past `last`.
        if (top < 0 || (i & (kFirstBlock - 1)) != 0 || i + kFirstBlock > last) {
            widen(extent, m_readings[i].value);
            ++i;
            continue;
        }
        // The largest whole block that starts here and ends inside the range: blocks are powers
        // of two, so the zero bits at the end of `i` say which levels start at it.
        int level = i == 0 ? top : std::min(top, int(countTrailingZeros(i)) - kFirstBlockBits);
        while (level > 0 && i + (kFirstBlock << level) > last)
            --level;
        widen(extent, m_blocks[std::size_t(level)][i >> (kFirstBlockBits + level)]);
        i += kFirstBlock << level;
    }
    return extent;
}

quint16 ReadingSeries::unitIndex(const QString &unit)
{
    const auto found = std::find(m_units.begin(), m_units.end(), unit);
    if (found != m_units.end())
        return quint16(found - m_units.begin());
    if (m_units.size() >= kMaxUnits)
        return quint16(kMaxUnits - 1);
    m_units.push_back(unit);
    return quint16(m_units.size() - 1);
}

// Indices must come in ascending order from 0, so that a block is either there already or the next
// to append. Index 40 widens block 2 of the 16s, block 1 of the 32s and block 0 of the 64s. Blocks
// larger than the capacity could never fill and are not made; below a capacity of 16 there are
// none.
void ReadingSeries::addToBlocks(std::size_t index)
{
    const double value = m_readings[index].value;
    for (std::size_t level = 0;; ++level) {
        const std::size_t block = kFirstBlock << level;
        if (block > m_capacity)
            break;
        if (level == m_blocks.size())
            m_blocks.emplace_back();
        std::vector<Extent> &blocks = m_blocks[level];
        const std::size_t n = index / block;
        if (n == blocks.size())
            blocks.push_back({value, value});
        else
            widen(blocks[n], value);
    }
}

void ReadingSeries::rebuildBlocks()
{
    m_blocks.clear();
    for (std::size_t i = 0; i < m_readings.size(); ++i)
        addToBlocks(i);
}

void ReadingSeries::thin()
{
    // Every second reading of the oldest half goes: the span stays whole, its oldest part coarser.
    const std::size_t half = m_readings.size() / 2;
    // With 10 readings, half is 5: readings 0, 2 and 4 move to places 0 to 2, two are dropped, and
    // readings 5 to 9 follow at 3 to 7.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < half; i += 2)
        m_readings[kept++] = std::move(m_readings[i]);
    const std::size_t dropped = half - kept;
    std::move(m_readings.begin() + std::ptrdiff_t(half), m_readings.end(),
              m_readings.begin() + std::ptrdiff_t(kept));
    m_readings.resize(m_readings.size() - dropped);
    m_thinned += dropped;
    rebuildBlocks();
}
