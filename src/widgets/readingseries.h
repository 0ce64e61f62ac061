#pragma once

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

// Whether a reading crossed a threshold, with the thresholds on.
enum class ReadingAlarm { None, Upper, Lower };

// One reading as the trend graph's series keeps it.
struct SeriesReading
{
    QDateTime time;   // local time, with the zone's offset at the reading
    double value = 0; // in `unit`
    QString unit;     // in ASCII where the unit is the instrument's ("dBm", "uW", ...)
    QString text;     // the reading as the display showed it
    ReadingAlarm alarm = ReadingAlarm::None;
    qint32 number = 0; // the log's record number; 0 with numbering off
};

// Every reading of the session in the order taken, for the views, the statistics and the
// export. Beyond its capacity the oldest half is thinned to every second reading, so a run of
// any length keeps its whole span in bounded memory; thinned() says how many went.
//
// Each value is also kept in min/max blocks of 16, 32, 64, ... readings, so the extent of any
// range (a pixel column of a view over a million readings) takes a few dozen steps.
class ReadingSeries
{
public:
    static constexpr std::size_t DefaultCapacity = 1000000;

    explicit ReadingSeries(std::size_t capacity = DefaultCapacity);

    // A value that is no finite number cannot be drawn or averaged and is not kept.
    bool add(const SeriesReading &reading);
    void clear();
    // The record a reading became, known once the log has made it.
    void setRecord(std::size_t index, qint32 number, ReadingAlarm alarm);

    std::size_t size() const { return m_readings.size(); }
    bool isEmpty() const { return m_readings.empty(); }
    std::size_t capacity() const { return m_capacity; }
    std::size_t thinned() const { return m_thinned; }

    SeriesReading at(std::size_t index) const;
    qint64 timeMs(std::size_t index) const { return m_readings[index].timeMs; }
    double value(std::size_t index) const { return m_readings[index].value; }
    int offsetSeconds(std::size_t index) const { return m_readings[index].offsetSeconds; }
    const QString &unit(std::size_t index) const { return m_units[m_readings[index].unit]; }

    // The first reading taken at `timeMs` or later, size() when none.
    std::size_t lowerBound(qint64 timeMs) const;
    // The first reading taken after `timeMs`, size() when none.
    std::size_t upperBound(qint64 timeMs) const;

    struct Extent
    {
        double low = 0;
        double high = 0;
    };
    // The smallest and largest value of readings [first, last); nothing for an empty range.
    std::optional<Extent> extent(std::size_t first, std::size_t last) const;

private:
    struct Stored
    {
        qint64 timeMs = 0;
        double value = 0;
        QString text;
        qint32 number = 0;
        int offsetSeconds = 0;
        quint16 unit = 0;
        ReadingAlarm alarm = ReadingAlarm::None;
    };

    quint16 unitIndex(const QString &unit);
    void addToBlocks(std::size_t index);
    void rebuildBlocks();
    void thin();

    std::vector<Stored> m_readings;
    std::vector<QString> m_units;              // each unit once; a reading keeps its index
    std::vector<std::vector<Extent>> m_blocks; // level k: blocks of 16 << k readings
    std::size_t m_capacity = DefaultCapacity;
    std::size_t m_thinned = 0;
};
