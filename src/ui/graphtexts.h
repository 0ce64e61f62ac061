#pragma once

#include "widgets/captions.h"

#include <QString>

#include <optional>

struct SeriesStatistics;

// The trend graph's texts in both languages: the statistics dialog's captions, its values, and
// the boxes of the export and the picture.
const QList<CaptionRow> &graphStatisticsCaptions();

// A statistics row's value in the language's decimal separator; "-" where the range is empty.
QString statisticsValueText(const SeriesStatistics &statistics, const char *row, Language language);
// A span of time as hours, minutes, seconds and milliseconds: "0:01:05,250".
QString spanText(qint64 milliseconds, Language language);
// Why the statistics leave readings out: the oldest thinned, readings in another unit.
QString thinnedText(std::size_t thinned, Language language);
QString otherUnitText(std::size_t count, Language language);

// The save dialog's filters.
QString exportFilter();
QString pictureFilter();
// The box for a file that could not be written, with the reason the system gave.
QString writeFailedText(const QString &fileName, const QString &reason, Language language);
QString writeFailedCaption(Language language);
// A name asking for SVG in a build without it.
QString svgUnavailableText(Language language);
