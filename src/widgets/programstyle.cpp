/*
 * Wraps another style, caps its menu bar spacing and puts off loading the two toolbar extension
 * icons. For those, standardIcon() returns an icon whose engine asks the base style on first use,
 * then answers from the stored result.
 */
#include "widgets/programstyle.h"

#include <QIconEngine>
#include <QPainter>
#include <QPointer>

#include <algorithm>

namespace {

// One of the style's icons, asked of the style when it is first drawn or measured.
class DeferredIconEngine : public QIconEngine
{
public:
    DeferredIconEngine(const QStyle *style, QStyle::StandardPixmap which)
        : m_style(style)
        , m_which(which)
    {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }

    QPixmap
    scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }

    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }

    bool isNull() override { return icon().isNull(); }

    QString key() const override { return QStringLiteral("pmeter-deferred"); }

    QIconEngine *clone() const override { return new DeferredIconEngine(*this); }

private:
    // Each request passes through here, even isNull(), so any of them loads the icon. A style
    // destroyed before that leaves it empty.
    const QIcon &icon()
    {
        if (!m_loaded && m_style) {
            m_icon = m_style->standardIcon(m_which);
            // Set even if the style gave an empty icon, so it is asked only once.
            m_loaded = true;
        }
        return m_icon;
    }

    QPointer<const QStyle> m_style;
    QStyle::StandardPixmap m_which;
    bool m_loaded = false;
    QIcon m_icon;
};

} // namespace

ProgramStyle::ProgramStyle(QStyle *base)
    : QProxyStyle(base)
{}

QIcon ProgramStyle::standardIcon(StandardPixmap icon,
                                 const QStyleOption *option,
                                 const QWidget *widget) const
{
    // The engine keeps no option, so a call with one goes straight to the base. It is given
    // baseStyle(), since asking this style would return another deferred icon without end. The
    // QIcon owns the engine.
    if (option == nullptr &&
        (icon == SP_ToolBarHorizontalExtensionButton || icon == SP_ToolBarVerticalExtensionButton))
        return QIcon(new DeferredIconEngine(baseStyle(), icon));
    return QProxyStyle::standardIcon(icon, option, widget);
}

int ProgramStyle::pixelMetric(PixelMetric metric,
                              const QStyleOption *option,
                              const QWidget *widget) const
{
    const int value = QProxyStyle::pixelMetric(metric, option, widget);
    // Only lowers the spacing: a base style with a smaller value keeps it.
    if (metric == PM_MenuBarItemSpacing)
        return std::min(value, kMenuBarItemSpacing);
    return value;
}
