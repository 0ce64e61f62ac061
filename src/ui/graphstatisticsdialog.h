#pragma once

#include "widgets/captions.h"

#include <QDialog>

class PerformanceGraph;
class QLabel;
class ReadingSeries;

// "Статистика…": count, minimum, maximum, mean, standard deviation, peak-to-peak and time span of
// the session's readings and of those the trend graph shows. It does not block the windows and
// follows the graph's view at once; refresh() brings in new readings.
class GraphStatisticsDialog final : public QDialog
{
    Q_OBJECT

public:
    GraphStatisticsDialog(const ReadingSeries &series,
                          const PerformanceGraph &graph,
                          QWidget *parent);

    void setLanguage(Language language);
    void refresh();

    // The value of `row` ("count", "mean", ...) in the column "session" or "shown", for tests.
    QString valueText(const QString &row, const QString &column) const;
    // The line under the table: readings thinned or left out; empty when none were.
    QString noteText() const;

private:
    const ReadingSeries &m_series;
    const PerformanceGraph &m_graph;
    QLabel *m_note = nullptr;
    Language m_language = Language::Russian;
};
