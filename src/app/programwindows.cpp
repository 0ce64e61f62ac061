#include "app/programwindows.h"

#include "log/logwindow.h"
#include "ui/mainwindow.h"
#include "widgets/handlerguard.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <utility>

namespace {

// What the operator does to a window, as opposed to what the window system does to it.
bool isOperatorInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
    case QEvent::Drop:
    case QEvent::Close:
        return true;
    default:
        return false;
    }
}

} // namespace

// Starts the deferred creation handlers: an event posted at the main window's first paint, or
// the operator's first input, whichever comes first.
class ProgramWindows::StartTrigger final : public QObject
{
public:
    explicit StartTrigger(ProgramWindows &windows)
        : QObject(&windows.main())
        , m_windows(windows)
    {
        qApp->installEventFilter(this);
    }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != startEvent())
            return QObject::event(event);
        m_windows.finishStart();
        return true;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &m_windows.main() && event->type() == QEvent::Paint && !m_posted) {
            // Delivered after the rest of the paint and its flush to the screen, and after
            // whatever else is waiting then.
            m_posted = true;
            QCoreApplication::postEvent(this, new QEvent(startEvent()), Qt::LowEventPriority);
            return false;
        }
        if (!isOperatorInput(event->type()) || !isProgramWindow(watched))
            return false;
        if (m_windows.m_starting)
            return true;
        m_windows.finishStart();
        return false;
    }

private:
    bool isProgramWindow(QObject *object) const
    {
        const QWidget *main = &m_windows.main();
        const QWidget *log = &m_windows.log();
        if (const auto *widget = qobject_cast<const QWidget *>(object))
            return widget->window() == main || widget->window() == log;
        if (const auto *window = qobject_cast<const QWindow *>(object))
            return window == main->windowHandle() || window == log->windowHandle();
        return false;
    }

    static QEvent::Type startEvent()
    {
        static const auto type = QEvent::Type(QEvent::registerEventType());
        return type;
    }

    ProgramWindows &m_windows;
    bool m_posted = false;
};

ProgramWindows::ProgramWindows(Start start)
    : m_log(std::make_unique<LogWindow>(
          nullptr, start == Start::Now ? LogWindow::Controls::Now : LogWindow::Controls::Later))
    , m_main(std::make_unique<MainWindow>(*m_log))
{
    if (start == Start::Now)
        finishStart();
    else
        m_trigger = new StartTrigger(*this);
}

ProgramWindows::~ProgramWindows()
{
    delete m_trigger;
}

void ProgramWindows::finishStart()
{
    if (m_started)
        return;
    m_started = true;
    m_starting = true;
    runHandler([this] { m_main->onCreate(); });
    m_log->buildControls();
    runHandler([this] { m_log->onCreate(); });
    m_starting = false;
    // Possibly called from the trigger's own event handler or filter.
    if (m_trigger)
        std::exchange(m_trigger, nullptr)->deleteLater();
}
