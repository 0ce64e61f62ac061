/*
 * Hands a reading to the window's display, trace and series, with one sink for each. A reading
 * without a table unit or a number is still displayed and still ends a trace step, but is not
 * added to the series.
 */
#include "ui/readingsinks.h"

#include "platform/cp1251.h"
#include "ui/graphstatisticsdialog.h"
#include "widgets/performancegraph.h"
#include "widgets/readingseries.h"

#include <QLineEdit>

void ReadingDisplaySink::take(const Reading &reading)
{
    m_display->setText(fromCp1251(reading.texts.display));
}

void TrendTraceSink::take(const Reading &reading)
{
    if (reading.unitKind && reading.number)
        m_graph->addPoint(Qt::red, graphValue(*reading.unitKind, *reading.number));
    m_graph->endStep();
}

void SeriesSink::take(const Reading &reading)
{
    if (!reading.unitKind || !reading.number)
        return;
    SeriesReading kept;
    kept.time = reading.time;
    kept.value = double(*reading.number);
    kept.unit = unitWord(reading.texts.unit);
    kept.text = fromCp1251(reading.texts.display);
    // A reading without a record number is kept as 0.
    kept.number = reading.record.value_or(0);
    kept.alarm = reading.alarm == Reading::Alarm::Upper   ? ReadingAlarm::Upper
                 : reading.alarm == Reading::Alarm::Lower ? ReadingAlarm::Lower
                                                          : ReadingAlarm::None;
    m_series.add(kept);
    // After the add, so that the statistics include this reading.
    if (m_statistics->isVisible())
        m_statistics->refresh();
}
