#pragma once

#include <QCheckBox>

// A check box whose whole rectangle takes the click, as the window layouts assume. Its click
// handler is connected to toggled(): it runs on every change of state, by the operator or
// from code, nested inside the code that changed it.
//
// A click or Space changes the state with the box's own redraw held back until its handlers
// have returned; a handler that opens a box would leave it drawn pressed and in its old state
// while that box is up. The box asks to be drawn anew at every change, before its handlers run.
class CheckBox : public QCheckBox
{
    Q_OBJECT

public:
    explicit CheckBox(QWidget *parent = nullptr)
        : CheckBox(QString(), parent)
    {}
    explicit CheckBox(const QString &text, QWidget *parent = nullptr)
        : QCheckBox(text, parent)
    {
        connect(this, &QCheckBox::toggled, this, [this] { update(); });
    }

protected:
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
};
