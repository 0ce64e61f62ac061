#include "widgets/captionfit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>

namespace {

constexpr int kSmallestPixelSize = 9;
// Letter spacing, in per cent of each letter's advance.
constexpr int kTightestSpacing = 90;
// QLineEdit keeps this much blank on either side of its text.
constexpr int kLineEditMargin = 2;
constexpr const char *kLayoutFont = "layoutFont";

// What the letters cover, from where the text starts; the blank after the last one may be cut.
int inkWidth(const QFont &font, const QString &text)
{
    const QRect ink = QFontMetrics(font).tightBoundingRect(text);
    return ink.x() + ink.width();
}

QString captionOf(const QWidget *control)
{
    if (const auto *button = qobject_cast<const QAbstractButton *>(control))
        return button->text();
    if (const auto *label = qobject_cast<const QLabel *>(control))
        return label->text();
    return QString();
}

} // namespace

int captionRoom(const QWidget *control)
{
    if (const auto *box = qobject_cast<const QCheckBox *>(control)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).width();
    }
    if (const auto *button = qobject_cast<const QPushButton *>(control))
        return button->width() - 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin);
    if (const auto *list = qobject_cast<const QComboBox *>(control)) {
        QStyleOptionComboBox option;
        option.initFrom(list);
        option.editable = list->isEditable();
        option.frame = list->hasFrame();
        const QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                          QStyle::SC_ComboBoxEditField, list);
        return field.width() - 2 * kLineEditMargin;
    }
    return control->contentsRect().width();
}

void fitText(QWidget *control, const QString &text, int room)
{
    QVariant layoutFont = control->property(kLayoutFont);
    if (!layoutFont.isValid()) {
        layoutFont = control->font();
        control->setProperty(kLayoutFont, layoutFont);
    }
    QFont font = layoutFont.value<QFont>();
    // Letters a little closer first, which keeps their shapes and their height, then smaller
    // ones. Spacing is laid out from the font's own glyphs, where a narrower face would be a
    // font of its own to load and draw.
    for (int spacing = 100; spacing > kTightestSpacing && inkWidth(font, text) > room; --spacing)
        font.setLetterSpacing(QFont::PercentageSpacing, spacing - 1);
    while (font.pixelSize() > kSmallestPixelSize && inkWidth(font, text) > room)
        font.setPixelSize(font.pixelSize() - 1);
    control->setFont(font);
}

void fitCaptions(QWidget *window)
{
    for (QWidget *control : window->findChildren<QWidget *>()) {
        // A dialog the window owns fits its own; a layout gives its controls the room they need.
        const QWidget *parent = control->parentWidget();
        if (control->window() != window || (parent && parent->layout()))
            continue;
        if (qobject_cast<QCheckBox *>(control) || qobject_cast<QPushButton *>(control) ||
            qobject_cast<QLabel *>(control)) {
            const QString caption = captionOf(control);
            if (!caption.isEmpty())
                fitText(control, caption, captionRoom(control));
        }
    }
}
