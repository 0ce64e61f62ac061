/*
 * Shows a table of statistics with one column for the whole session and one for the span the graph
 * shows. The constructor creates empty labels with object names built from the row and column
 * names; setLanguage() fills the captions and refresh() finds the value labels by those names and
 * fills the numbers. The dialog keeps references to the series and the graph, so both must outlive
 * its use of them.
 */
#include "ui/graphstatisticsdialog.h"

#include "ui/graphtexts.h"
#include "widgets/performancegraph.h"
#include "widgets/readingseries.h"
#include "widgets/seriesrules.h"
#include "widgets/windowlayout.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// These names tie three places together: the labels' object names here, the rows of
// graphStatisticsCaptions() and the comparisons in statisticsValueText(). A new row needs an entry
// in each.
const char *const kRows[] = {"count",     "minimum",    "maximum", "mean",
                             "deviation", "peakToPeak", "span"};
const char *const kColumns[] = {"session", "shown"};

// Builds "mean_shown" from "mean" and "shown". The constructor and refresh() share it, and
// refresh() relies on finding a label under each name; valueText() joins the same form itself.
QString valueName(const char *row, const char *column)
{
    return QLatin1String(row) + QLatin1Char('_') + QLatin1String(column);
}

} // namespace

GraphStatisticsDialog::GraphStatisticsDialog(const ReadingSeries &series,
                                             const PerformanceGraph &graph,
                                             QWidget *parent)
    : QDialog(parent)
    , m_series(series)
    , m_graph(graph)
{
    setObjectName(QStringLiteral("graphStatisticsDialog"));
    setFont(sansFont(11));
    setModal(false);
    auto *table = new QGridLayout;
    table->setHorizontalSpacing(16);
    // Wide enough for "-123,456 dBm" and for either language's header.
    table->setColumnMinimumWidth(1, 110);
    table->setColumnMinimumWidth(2, 110);
    for (const char *header : {"sessionHeader", "shownHeader"}) {
        auto *label = new QLabel(this);
        label->setObjectName(QLatin1String(header));
        label->setAlignment(Qt::AlignRight);
        // The second letter picks the column: "sessionHeader" has 'e' and goes to column 1,
        // "shownHeader" has 'h' and goes to column 2.
        table->addWidget(label, 0, header[1] == 'e' ? 1 : 2);
    }
    int line = 1;
    for (const char *row : kRows) {
        auto *caption = new QLabel(this);
        caption->setObjectName(QLatin1String(row) + QLatin1String("Label"));
        table->addWidget(caption, line, 0);
        int place = 1;
        for (const char *column : kColumns) {
            auto *value = new QLabel(this);
            value->setObjectName(valueName(row, column));
            value->setAlignment(Qt::AlignRight);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            table->addWidget(value, line, place++);
        }
        ++line;
    }
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("noteLabel"));
    m_note->setWordWrap(true);
    auto *close = new QPushButton(this);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(table);
    layout->addWidget(m_note);
    layout->addWidget(close, 0, Qt::AlignRight);
    // A hidden dialog skips the work, so its values stay as they were until refresh() or
    // setLanguage() is called. Passing `this` as context ends the connection with the dialog.
    connect(&graph, &PerformanceGraph::viewChanged, this, [this] {
        if (isVisible())
            refresh();
    });
    // Must stay last: it calls refresh(), which needs the value labels and m_note to exist.
    setLanguage(Language::Russian);
}

void GraphStatisticsDialog::setLanguage(Language language)
{
    m_language = language;
    applyCaptions(this, graphStatisticsCaptions(), language);
    refresh();
}

void GraphStatisticsDialog::refresh()
{
    const SeriesRange shown = m_graph.shownRange();
    const SeriesStatistics session = statisticsOf(m_series, 0, m_series.size());
    const SeriesStatistics inView = statisticsOf(m_series, shown.first, shown.last);
    for (const char *row : kRows) {
        findChild<QLabel *>(valueName(row, "session"))
            ->setText(statisticsValueText(session, row, m_language));
        findChild<QLabel *>(valueName(row, "shown"))
            ->setText(statisticsValueText(inView, row, m_language));
    }
    QStringList notes;
    // Both notes concern the whole session: the count of readings in another unit comes from the
    // session's statistics, not from those in view.
    if (m_series.thinned() > 0)
        notes.append(thinnedText(m_series.thinned(), m_language));
    if (session.otherUnit > 0)
        notes.append(otherUnitText(session.otherUnit, m_language));
    m_note->setText(notes.join(QLatin1Char('\n')));
    m_note->setVisible(!notes.isEmpty());
    // The note may have appeared, gone or changed its number of lines, so the dialog is fitted
    // again.
    adjustSize();
}

QString GraphStatisticsDialog::valueText(const QString &row, const QString &column) const
{
    const QLabel *value = findChild<QLabel *>(row + QLatin1Char('_') + column);
    // An unknown row or column gives an empty string.
    return value ? value->text() : QString();
}

QString GraphStatisticsDialog::noteText() const
{
    return m_note->text();
}
