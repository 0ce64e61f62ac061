/*
 * Saves readings as CSV and the graph as a picture. The two entry points ask for a name, call a
 * writer and show a box when it returns a reason; an empty string means success all the way up.
 * The writers work on a QSaveFile, so the target changes only when commit() succeeds, and an error
 * on the way leaves the old file in place.
 */
#include "ui/graphexport.h"

#include "ui/graphtexts.h"
#include "widgets/dialogs.h"
#include "widgets/performancegraph.h"
#include "widgets/readingseries.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPixmap>
#include <QSaveFile>
#ifdef PMETER_HAVE_SVG
#include <QSvgGenerator>
#endif

namespace {

// Rows go to the file in batches, so a million readings need neither a million writes nor their
// whole text in memory at once.
constexpr int kRowsPerWrite = 4096;

// Gives the file up, leaving what stood under its name before; returns `reason`.
QString abandon(QSaveFile &file, QString reason)
{
    // The caller has already taken the error text as an argument, so cancelling cannot change the
    // reason returned.
    file.cancelWriting();
    return reason;
}

QString commit(QSaveFile &file)
{
    // The writers do not check each write: an error stays in the file object and is found here,
    // before the target is replaced.
    if (file.error() != QFileDevice::NoError)
        return abandon(file, file.errorString());
    if (!file.commit())
        return file.errorString();
    return QString();
}

QString writePng(QSaveFile &file, PerformanceGraph &graph)
{
    QImageWriter writer(&file, "png");
    // The file's own error is preferred because it holds the system's reason; the image writer's
    // text serves when the file reports none.
    if (!writer.write(graph.grab().toImage()))
        return abandon(file, file.error() != QFileDevice::NoError ? file.errorString()
                                                                  : writer.errorString());
    return commit(file);
}

#ifdef PMETER_HAVE_SVG
QString writeSvg(QSaveFile &file, PerformanceGraph &graph)
{
    QSvgGenerator generator;
    generator.setOutputDevice(&file);
    // Size and view box are both the widget's, so one SVG unit matches one widget pixel.
    generator.setSize(graph.size());
    generator.setViewBox(graph.rect());
    generator.setTitle(QStringLiteral("pmeter"));
    QPainter painter(&generator);
    graph.render(&painter);
    // Ending the painter makes the generator write the document to the file, so it must come
    // before commit().
    painter.end();
    return commit(file);
}
#endif

void reportFailure(const QString &fileName, const QString &reason, Language language)
{
    dialogs().show(Dialogs::Kind::ErrorBox, writeFailedText(fileName, reason, language),
                   writeFailedCaption(language));
}

} // namespace

bool isSvgName(const QString &fileName)
{
    return fileName.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive);
}

QString writeReadingsCsv(const QString &fileName, const ReadingSeries &series, SeriesRange range)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    QString batch = csvHeader();
    int rows = 0;
    // The range is half-open and its end is cut to the series' size. An empty range gives a file
    // with the header alone.
    for (std::size_t i = range.first; i < std::min(range.last, series.size()); ++i) {
        batch += csvRow(series.at(i));
        // With 10000 rows, writes happen after rows 4096 and 8192, and the one after the loop
        // takes the last 1808. The header goes out with the first batch.
        if (++rows % kRowsPerWrite == 0) {
            file.write(batch.toUtf8());
            batch.clear();
        }
    }
    file.write(batch.toUtf8());
    return commit(file);
}

QString writeGraphPicture(const QString &fileName, PerformanceGraph &graph)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
#ifdef PMETER_HAVE_SVG
    if (isSvgName(fileName))
        return writeSvg(file, graph);
#endif
    return writePng(file, graph);
}

void exportReadings(const ReadingSeries &series, const PerformanceGraph &graph, Language language)
{
    const std::optional<QString> fileName = dialogs().saveFileName(exportFilter());
    // No name, or an empty one, ends the export without a message.
    if (!fileName || fileName->isEmpty())
        return;
    const SeriesRange range = graph.isHeld() ? graph.shownRange() : SeriesRange{0, series.size()};
    const QString reason = writeReadingsCsv(*fileName, series, range);
    if (!reason.isEmpty())
        reportFailure(*fileName, reason, language);
}

void saveGraphPicture(PerformanceGraph &graph, Language language)
{
    const std::optional<QString> fileName = dialogs().saveFileName(pictureFilter());
    if (!fileName || fileName->isEmpty())
        return;
#ifndef PMETER_HAVE_SVG
    // Refused before any file is opened; writeGraphPicture() in such a build would put PNG data
    // under the .svg name.
    if (isSvgName(*fileName)) {
        dialogs().show(Dialogs::Kind::ErrorBox, svgUnavailableText(language),
                       writeFailedCaption(language));
        return;
    }
#endif
    const QString reason = writeGraphPicture(*fileName, graph);
    if (!reason.isEmpty())
        reportFailure(*fileName, reason, language);
}
