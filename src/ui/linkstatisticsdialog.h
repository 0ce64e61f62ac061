#pragma once

#include "widgets/captions.h"

#include <QDialog>

class LinkStatistics;
class QLabel;

// "Статистика связи…": the link's statistics of this session as a small table. It does not
// block the windows and shows the numbers as they stand whenever it is refreshed.
class LinkStatisticsDialog final : public QDialog
{
    Q_OBJECT

public:
    LinkStatisticsDialog(const LinkStatistics &statistics, QWidget *parent);

    void setLanguage(Language language);
    void refresh();

    // The value beside the caption of `row` ("answered", "timeOuts", ...), for tests.
    QString valueText(const QString &row) const;

private:
    QLabel *addRow(const char *row);

    const LinkStatistics &m_statistics;
    Language m_language = Language::Russian;
};
