#pragma once

#include "widgets/captions.h"
#include "widgets/seriesrules.h"

#include <QString>

class PerformanceGraph;
class ReadingSeries;

// "Экспорт данных…": the readings of the span the graph shows while it is held, else of the whole
// session, as CSV in UTF-8, to the file the save dialog names. "Сохранить изображение…": the graph
// as shown, its cursor and axes included, as SVG for a name ending in ".svg", else as PNG. A file
// that cannot be written gets a box with the system's reason and is left as it was: each is
// written whole beside its place and only then put there.
void exportReadings(const ReadingSeries &series, const PerformanceGraph &graph, Language language);
void saveGraphPicture(PerformanceGraph &graph, Language language);

// What the two write, without a dialog; the system's reason when the file could not be written,
// empty when it was.
QString writeReadingsCsv(const QString &fileName, const ReadingSeries &series, SeriesRange range);
QString writeGraphPicture(const QString &fileName, PerformanceGraph &graph);
// Whether a picture's name asks for SVG.
bool isSvgName(const QString &fileName);
