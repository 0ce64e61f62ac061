/*
 * Paints an enabled button as QPushButton does, and a disabled one with its font made plain for
 * that one drawing.
 */
#include "widgets/accentbutton.h"

#include <QColor>
#include <QPalette>
#include <QStyleOptionButton>
#include <QStylePainter>

AccentButton::AccentButton(QWidget *parent)
    : QPushButton(parent)
{}

void AccentButton::setAccentColour(const QColor &colour)
{
    QPalette shades = palette();
    shades.setColor(QPalette::Active, QPalette::ButtonText, colour);
    shades.setColor(QPalette::Inactive, QPalette::ButtonText, colour);
    setPalette(shades);
}

void AccentButton::paintEvent(QPaintEvent *event)
{
    if (isEnabled()) {
        QPushButton::paintEvent(event);
        return;
    }
    // The style draws the caption in the painter's font.
    QStylePainter painter(this);
    // A copy: calling setFont() on the widget here would change its own font and ask for another
    // layout and repaint.
    QFont plain = font();
    plain.setBold(false);
    painter.setFont(plain);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style measures with these metrics, so they have to match the font it draws in.
    option.fontMetrics = QFontMetrics(plain);
    painter.drawControl(QStyle::CE_PushButton, option);
}
