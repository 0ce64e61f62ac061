#pragma once

#include <QCheckBox>

// A check box whose whole rectangle takes the click, as the window layouts assume. Its click
// handler is connected to toggled(): it runs on every change of state, by the operator or
// from code, nested inside the code that changed it.
class CheckBox : public QCheckBox
{
    Q_OBJECT

public:
    using QCheckBox::QCheckBox;

protected:
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
};
