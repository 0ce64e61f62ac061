#pragma once

#include <QPushButton>

class QColor;

// A push button whose caption stands out while it can be pressed: in the accent colour and bold
// while enabled, and drawn like any other disabled button while not. The font it is given stays
// its font, so the caption fit and the layout see one font whatever the state.
class AccentButton : public QPushButton
{
    Q_OBJECT

public:
    explicit AccentButton(QWidget *parent = nullptr);

    // The caption's colour while enabled; a disabled caption keeps the palette's own.
    void setAccentColour(const QColor &colour);

protected:
    void paintEvent(QPaintEvent *event) override;
};
