#include "widgets/windowlayout.h"

#include <QFontDatabase>
#include <QHash>

namespace {

// `families` in the order of preference, with the first one this system has moved to the front.
// Qt works out a font's fallbacks for each script from its first family whether it is installed
// or not: a first family the system lacks costs a second fallback search for every script a
// window shows, at start-up, for a face that is never drawn.
QStringList installedFirst(const QStringList &families)
{
    static QHash<QStringList, QStringList> ordered;
    const auto known = ordered.constFind(families);
    if (known != ordered.cend())
        return *known;
    QStringList result = families;
    const QStringList installed = QFontDatabase::families();
    for (qsizetype i = 0; i < families.size(); ++i) {
        if (installed.contains(families.at(i), Qt::CaseInsensitive)) {
            result.move(i, 0);
            break;
        }
    }
    ordered.insert(families, result);
    return result;
}

QFont layoutFont(const QStringList &families, QFont::StyleHint hint, int pixelHeight)
{
    QFont font;
    font.setFamilies(installedFirst(families));
    font.setStyleHint(hint);
    font.setPixelSize(pixelHeight);
    return font;
}

} // namespace

QFont sansFont(int pixelHeight, bool bold)
{
    QFont font =
        layoutFont({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                    QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")},
                   QFont::SansSerif, pixelHeight);
    font.setBold(bold);
    return font;
}

QFont narrowFont(int pixelHeight)
{
    QFont font =
        layoutFont({QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Arial Narrow"),
                    QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans")},
                   QFont::SansSerif, pixelHeight);
    font.setStretch(QFont::Condensed);
    return font;
}

QFont monoFont(int pixelHeight)
{
    return layoutFont({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
                       QStringLiteral("DejaVu Sans Mono")},
                      QFont::TypeWriter, pixelHeight);
}
