#pragma once

#include <QList>
#include <QString>

class QWidget;

enum class Language { Russian, English };

// One caption in both languages. `control` is the object name of a control in its window, or the
// window's own name for its title.
struct CaptionRow
{
    const char *control;
    const char *russian;
    const char *english;
    // The caption the window is built with, where it is not the Russian one.
    const char *atConstruction = nullptr;
};

// When captions are set: as the window is built, or by the language switch.
enum class CaptionTime { Construction, LanguageSwitch };

// The caption of `control` in `table`; empty for a control the table does not name.
QString caption(const QList<CaptionRow> &table,
                const char *control,
                Language language,
                CaptionTime time = CaptionTime::LanguageSwitch);

// Sets the caption of `window` and of every control in it that `table` names to the language's
// column, then fits the window's captions to their controls.
void applyCaptions(QWidget *window,
                   const QList<CaptionRow> &table,
                   Language language,
                   CaptionTime time = CaptionTime::LanguageSwitch);
