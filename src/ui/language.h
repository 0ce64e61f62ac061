#pragma once

#include <QStringList>

class QObject;

enum class Language { Russian, English };

// The item lists that follow the interface language, by position.
QStringList frequencyItems(Language language);
QStringList unitItems(Language language);
QStringList referenceItems(Language language);

// One control's caption in both languages; `control` is the control's object name in its window.
struct CaptionRow
{
    const char *control;
    const char *russian;
    const char *english;
};

// The captions that switch with the language, one table per window.
const QList<CaptionRow> &mainWindowCaptions();
const QList<CaptionRow> &logWindowCaptions();

// Sets the caption of every control of `window` named in `table` to the language's column.
void applyCaptions(QObject *window, const QList<CaptionRow> &table, Language language);
