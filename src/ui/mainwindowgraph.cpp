// The main window's trend graph beyond its scrolling trace: the session's readings handed to its
// series, and the "График" menu.
#include "ui/mainwindow.h"

#include "platform/cp1251.h"
#include "protocol/reading.h"
#include "ui/graphexport.h"
#include "ui/graphstatisticsdialog.h"
#include "widgets/performancegraph.h"

// Both calls pass the unit and display fields of one reply's ReplyTexts, which names them.
// NOLINTBEGIN(bugprone-easily-swappable-parameters)
void MainWindow::addToSeries(const QDateTime &time,
                             long double value,
                             const QByteArray &unitField,
                             const QByteArray &display)
// NOLINTEND(bugprone-easily-swappable-parameters)
{
    SeriesReading reading;
    reading.time = time;
    reading.value = double(value);
    reading.unit = unitWord(unitField);
    reading.text = fromCp1251(display);
    m_series.add(reading);
}

void MainWindow::recordInSeries(const RecordOutcome &outcome)
{
    if (m_series.isEmpty())
        return;
    const ReadingAlarm alarm = !outcome.upperCrossed   ? ReadingAlarm::None
                               : *outcome.upperCrossed ? ReadingAlarm::Upper
                                                       : ReadingAlarm::Lower;
    m_series.setRecord(m_series.size() - 1, outcome.number, alarm);
    if (m_graphStatistics->isVisible())
        m_graphStatistics->refresh();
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
