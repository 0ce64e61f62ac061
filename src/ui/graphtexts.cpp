/*
 * Turns the graph's statistics, counts and file errors into text in Russian or English. Numbers
 * are first formatted with a decimal point, which becomes a comma for Russian. The statistics rows
 * are chosen by the same names the dialog uses for its labels, so captions and values stay matched
 * by string.
 */
#include "ui/graphtexts.h"

#include "platform/messagetext.h"
#include "widgets/seriesrules.h"

#include <cstring>

namespace {

// Any language but Russian gets the English text. The literals are UTF-8, hence fromUtf8().
QString inLanguage(Language language, const char *russian, const char *english)
{
    return QString::fromUtf8(language == Language::Russian ? russian : english);
}

QString decimalText(double value, Language language)
{
    QString text = valueText(value);
    if (language == Language::Russian)
        text.replace(QLatin1Char('.'), QLatin1Char(','));
    return text;
}

// Four significant digits beyond what the readings carry are noise on a screen.
double rounded(double value)
{
    // Going through text with six significant digits turns 12.3456789 into 12.3457, and a
    // difference such as 0.19999999999999998 into 0.2.
    return QString::number(value, 'g', 6).toDouble();
}

} // namespace

const QList<CaptionRow> &graphStatisticsCaptions()
{
    // Built on the first call and kept, so the returned reference stays valid. The first field of
    // a row is a widget's object name.
    static const QList<CaptionRow> table{
        {"graphStatisticsDialog", "Статистика", "Statistics"},
        {"sessionHeader", "Сеанс", "Session"},
        {"shownHeader", "Показано", "Shown"},
        {"countLabel", "Отсчёты:", "Readings:"},
        {"minimumLabel", "Минимум:", "Minimum:"},
        {"maximumLabel", "Максимум:", "Maximum:"},
        {"meanLabel", "Среднее:", "Mean:"},
        {"deviationLabel", "Ст. отклонение:", "Standard deviation:"},
        {"peakToPeakLabel", "Размах:", "Peak-to-peak:"},
        {"spanLabel", "Время:", "Time span:"},
        {"closeButton", "Закрыть", "Close"},
    };
    return table;
}

QString statisticsValueText(const SeriesStatistics &statistics, const char *row, Language language)
{
    // The count is answered before the check for an empty range, so that it shows 0 where the
    // other rows show "-".
    if (std::strcmp(row, "count") == 0)
        return QString::number(statistics.count);
    if (statistics.count == 0)
        return QStringLiteral("-");
    // The span has its own format and carries no unit of measurement, so it leaves before the
    // common ending.
    if (std::strcmp(row, "span") == 0)
        return spanText(statistics.spanMs, language);
    double value = 0;
    // Minimum and maximum are shown unrounded; the mean, the deviation and the peak-to-peak value
    // are calculated and go through rounded(). A row name not known here gives an empty string.
    if (std::strcmp(row, "minimum") == 0)
        value = statistics.minimum;
    else if (std::strcmp(row, "maximum") == 0)
        value = statistics.maximum;
    else if (std::strcmp(row, "mean") == 0)
        value = rounded(statistics.mean);
    else if (std::strcmp(row, "deviation") == 0)
        value = rounded(statistics.deviation);
    else if (std::strcmp(row, "peakToPeak") == 0)
        value = rounded(statistics.peakToPeak);
    else
        return QString();
    return decimalText(value, language) + QLatin1Char(' ') + statistics.unit;
}

QString spanText(qint64 milliseconds, Language language)
{
    // 65250 ms is 65 whole seconds: 0 hours, minute 1, second 5, with 250 ms left over. Hours are
    // neither padded nor wrapped at a day, so 25 hours give "25:00:00.000" in English.
    const qint64 seconds = milliseconds / 1000;
    QString text = QStringLiteral("%1:%2:%3.%4")
                       .arg(seconds / 3600)
                       .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                       .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                       .arg(milliseconds % 1000, 3, 10, QLatin1Char('0'));
    if (language == Language::Russian)
        text.replace(QLatin1Char('.'), QLatin1Char(','));
    return text;
}

QString thinnedText(std::size_t thinned, Language language)
{
    return inLanguage(language, "Прорежено старейших отсчётов: %1", "Oldest readings thinned: %1")
        .arg(thinned);
}

QString otherUnitText(std::size_t count, Language language)
{
    return inLanguage(language, "Не учтено в других единицах: %1", "Left out in another unit: %1")
        .arg(count);
}

QString exportFilter()
{
    return QStringLiteral("CSV (*.csv)");
}

QString pictureFilter()
{
#ifdef PMETER_HAVE_SVG
    // Two semicolons separate the filters of a Qt file dialog. SVG is offered only where the
    // export can write it.
    return QStringLiteral("PNG (*.png);;SVG (*.svg)");
#else
    return QStringLiteral("PNG (*.png)");
#endif
}

QString writeFailedText(const QString &fileName, const QString &reason, Language language)
{
    // Both values go in with one arg() call, so a "%2" inside a file name is not taken for a
    // placeholder.
    return inLanguage(language, "Не удалось записать файл %1: %2", "Could not write %1: %2")
        .arg(quoted(fileName), reason);
}

QString writeFailedCaption(Language language)
{
    return inLanguage(language, "Ошибка", "Error");
}

QString svgUnavailableText(Language language)
{
    return inLanguage(language, "В этой сборке рисунок сохраняется только в PNG",
                      "This build saves pictures as PNG only");
}
