#pragma once

#include <QProxyStyle>

// The program's style: Qt's own for this desktop, with the icons Qt asks for while it builds a
// window but draws only now and then loaded when first drawn.
//
// A menu bar asks at once for the arrow of its overflow button, which shows only when the menu
// does not fit. Loading that picture makes Qt open every image-format plugin it has (GIF, ICO,
// JPEG with its library) to find out which one reads it: most of a millisecond at every start,
// for a button this program's menu never needs.
//
// Its menu bar items stand a little closer than the desktop's style would put them, so that the
// main window's five menus fit its narrow fixed width.
class ProgramStyle : public QProxyStyle
{
    Q_OBJECT

public:
    static constexpr int kMenuBarItemSpacing = 2;

    // Over `base`, which the style takes over; without one, over the desktop's default style.
    explicit ProgramStyle(QStyle *base = nullptr);

    int pixelMetric(PixelMetric metric,
                    const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;

    QIcon standardIcon(StandardPixmap icon,
                       const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};
