#pragma once

#include <QFont>
#include <QString>

// Helpers for the windows' fixed layouts: controls at the layout's pixel places, under the
// names of their roles, in the layout's fonts.

// The layout's fonts are given by their height in pixels at 96 dots per inch. The captions were
// sized for MS Sans Serif; of the usual Linux fonts, Liberation Sans and DejaVu Sans Condensed
// keep them inside their boxes, DejaVu Sans does not quite.
QFont sansFont(int pixelHeight, bool bold = false);

// For the one field too narrow for its text in any of the usual fonts.
QFont narrowFont(int pixelHeight);

QFont monoFont(int pixelHeight);

// A top-level window with the system menu and the minimise button, and no maximise button.
inline Qt::WindowFlags windowWithoutMaximise()
{
    return Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
}

// Puts `widget` at its place and gives it the name of its role, by which the language tables and
// the tests find it.
template<typename Widget>
Widget *place(Widget *widget, const char *name, int left, int top, int width, int height)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}
