#pragma once

#include "protocol/readingsink.h"

class GraphStatisticsDialog;
class PerformanceGraph;
class QLineEdit;
class ReadingSeries;

// The window's parts that take a reading: the big display, the trend graph's scrolling trace and
// the session's series with the statistics shown of it.

// The reading's text as it came, shown before anything else is made of it.
class ReadingDisplaySink final : public ReadingSink
{
public:
    explicit ReadingDisplaySink(QLineEdit *display)
        : m_display(display)
    {}
    void take(const Reading &reading) override;

private:
    QLineEdit *m_display;
};

// One step of the trace, with a point for a unit of the table.
class TrendTraceSink final : public ReadingSink
{
public:
    explicit TrendTraceSink(PerformanceGraph *graph)
        : m_graph(graph)
    {}
    void take(const Reading &reading) override;

private:
    PerformanceGraph *m_graph;
};

// A recorded reading of a unit of the table, kept for the views, the statistics and the export.
class SeriesSink final : public ReadingSink
{
public:
    SeriesSink(ReadingSeries &series, GraphStatisticsDialog *statistics)
        : m_series(series)
        , m_statistics(statistics)
    {}
    void take(const Reading &reading) override;

private:
    ReadingSeries &m_series;
    GraphStatisticsDialog *m_statistics;
};
