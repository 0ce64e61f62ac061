/*
 * Captions come out of a table by object name, language and moment: caption() returns one text,
 * while applyCaptions() walks the rows, puts each text on the window or the object of that name,
 * then fits the results to their controls. Both choose the column through textOf(), so they agree.
 */
#include "widgets/captions.h"

#include "widgets/captionfit.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMenu>

namespace {

QString textOf(const CaptionRow &row, Language language, CaptionTime time)
{
    if (language == Language::English)
        return QString::fromUtf8(row.english);
    // Only Russian has a separate construction text; a null one falls through to the Russian
    // column.
    if (time == CaptionTime::Construction && row.atConstruction)
        return QString::fromUtf8(row.atConstruction);
    return QString::fromUtf8(row.russian);
}

} // namespace

QString
caption(const QList<CaptionRow> &table, const char *control, Language language, CaptionTime time)
{
    for (const CaptionRow &row : table) {
        if (qstrcmp(row.control, control) == 0)
            return textOf(row, language, time);
    }
    return QString();
}

void applyCaptions(QWidget *window,
                   const QList<CaptionRow> &table,
                   Language language,
                   CaptionTime time)
{
    for (const CaptionRow &row : table) {
        const QString text = textOf(row, language, time);
        const QLatin1String name(row.control);
        // Tested first because findChild() searches descendants and would not return the window
        // itself.
        if (window->objectName() == name) {
            window->setWindowTitle(text);
            continue;
        }
        QObject *control = window->findChild<QObject *>(name);
        if (auto *button = qobject_cast<QAbstractButton *>(control))
            button->setText(text);
        else if (auto *label = qobject_cast<QLabel *>(control))
            label->setText(text);
        else if (auto *action = qobject_cast<QAction *>(control))
            action->setText(text);
        else if (auto *menu = qobject_cast<QMenu *>(control))
            menu->setTitle(text);
        else
            qWarning("No control %s for its caption", row.control);
    }
    // Comes last, as the fit depends on the texts just set.
    fitCaptions(window);
}
