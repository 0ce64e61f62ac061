// The main window's readings handed on to what shows, records and keeps them, and the trend
// graph's "График" menu.
#include "ui/mainwindow.h"

#include "platform/numconv.h"
#include "protocol/reading.h"
#include "ui/graphexport.h"
#include "ui/graphstatisticsdialog.h"
#include "ui/readingsinks.h"
#include "widgets/performancegraph.h"

void MainWindow::handOn(Reading &reading, ReadingSource source)
{
    // Shown as it came, even when its value then proves no number.
    m_displaySink->take(reading);
    // Only the trend graph converts a value, for a unit of its table: a value that is no number
    // stops the reading here, as its box says.
    if (reading.unitKind && !reading.number)
        reading.number = parseDecimal(reading.value);
    m_traceSink->take(reading);
    m_log->record(reading, source);
    for (ReadingSink *sink : m_readingSinks)
        sink->take(reading);
}

void MainWindow::addReadingSink(ReadingSink *sink)
{
    m_readingSinks.push_back(sink);
}

void MainWindow::showGraphStatistics()
{
    m_graphStatistics->refresh();
    m_graphStatistics->show();
    m_graphStatistics->raise();
}

void MainWindow::exportGraphData()
{
    exportReadings(m_series, *trendGraph, m_language);
}

void MainWindow::saveGraphPicture()
{
    ::saveGraphPicture(*trendGraph, m_language);
}

void MainWindow::graphBackToLive()
{
    trendGraph->backToLive();
}
