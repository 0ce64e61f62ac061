/*
 * Builds a modeless table of label pairs and fills it from a statistics object that it reads but
 * does not change. Captions and values are found by object name, so the row keys tie the
 * constructor, the refresh and the value lookup together. Nothing here follows the statistics by
 * itself: the numbers change on screen only when refresh() runs, directly or through a language
 * switch.
 */
#include "ui/linkstatisticsdialog.h"

#include "protocol/linkstatistics.h"
#include "ui/language.h"
#include "widgets/windowlayout.h"

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 380;

} // namespace

// The statistics are held by reference, so they must outlive the dialog.
LinkStatisticsDialog::LinkStatisticsDialog(const LinkStatistics &statistics, QWidget *parent)
    : QDialog(parent)
    , m_statistics(statistics)
{
    setObjectName(QStringLiteral("linkStatisticsDialog"));
    setFont(sansFont(11));
    setModal(false);
    auto *rows = new QFormLayout;
    rows->setLabelAlignment(Qt::AlignLeft);
    // Each key names two labels: "answered" gives "answeredLabel" and "answeredValue". A key
    // renamed here must be renamed in refresh() too, which uses the found label without a null
    // check.
    for (const char *row : {"answered", "timeOuts", "malformed", "portFailures", "reconnects",
                            "lastFailure", "meanInterval", "worstInterval"}) {
        auto *caption = new QLabel(this);
        caption->setObjectName(QLatin1String(row) + QLatin1String("Label"));
        rows->addRow(caption, addRow(row));
    }
    auto *close = new QPushButton(this);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(rows);
    layout->addWidget(close, 0, Qt::AlignRight);
    setFixedWidth(kWidth);
    // Comes last because it fills the labels made above.
    setLanguage(Language::Russian);
}

QLabel *LinkStatisticsDialog::addRow(const char *row)
{
    auto *value = new QLabel(this);
    value->setObjectName(QLatin1String(row) + QLatin1String("Value"));
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return value;
}

void LinkStatisticsDialog::setLanguage(Language language)
{
    // Set before refresh(), which words the last failure and the intervals in this language.
    m_language = language;
    applyCaptions(this, linkStatisticsCaptions(), language);
    refresh();
}

void LinkStatisticsDialog::refresh()
{
    const auto set = [this](const char *row, const QString &text) {
        findChild<QLabel *>(QLatin1String(row) + QLatin1String("Value"))->setText(text);
    };
    using Failure = LinkStatistics::Failure;
    set("answered", QString::number(m_statistics.answered()));
    set("timeOuts", QString::number(m_statistics.count(Failure::TimedOut)));
    set("malformed", QString::number(m_statistics.count(Failure::Malformed)));
    set("portFailures", QString::number(m_statistics.count(Failure::PortFailed)));
    set("reconnects", QString::number(m_statistics.reconnects()));
    const std::optional<LinkStatistics::LastFailure> &last = m_statistics.lastFailure();
    set("lastFailure", last ? lastFailureText(*last, m_language) : QStringLiteral("-"));
    set("meanInterval", intervalText(m_statistics.meanIntervalMs(), m_language));
    // Whole milliseconds, widened for intervalText(); no value stays no value rather than becoming
    // 0.
    const std::optional<qint64> worst = m_statistics.worstIntervalMs();
    set("worstInterval",
        intervalText(worst ? std::optional<double>(double(*worst)) : std::nullopt, m_language));
    // The width is fixed, so only the height follows a wrapped failure text.
    adjustSize();
}

QString LinkStatisticsDialog::valueText(const QString &row) const
{
    // An unknown row gives an empty string.
    const QLabel *value = findChild<QLabel *>(row + QLatin1String("Value"));
    return value ? value->text() : QString();
}
