/*
 * Turns Windows device-change messages into devicesChanged(). They come in by two ways: a
 * message-only window registered for the COM port interface, and a native event filter that sees
 * the port broadcasts sent to the application's other windows. Both end in Watch::take(), which
 * drops unrelated events and queues one signal for a burst. The constructor builds window,
 * registration and filter in that order, and the destructor takes the filter out before the Watch
 * goes. The registration calls pass through a replaceable table.
 */
#include "discovery/devicemonitor.h"

#include "discovery/discoverylog.h"
#include "discovery/windowsnotification.h"
#include "discovery/windowsports.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QMetaObject>

#include <windows.h>

#include <dbt.h>
#include <initguid.h>

// GUID_DEVINTERFACE_COMPORT, {86E0D1E0-8089-11D0-9CE4-08003E301F73}.
DEFINE_GUID(
    kComPortInterface, 0x86e0d1e0, 0x8089, 0x11d0, 0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73);

namespace {

// The lambdas capture nothing, so they convert to plain function pointers, and they bridge the
// system functions' own types and calling convention to those of the table.
const DeviceNotificationCalls kSystemCalls = {
    [](void *recipient, void *filter, unsigned long flags) -> void * {
        return ::RegisterDeviceNotificationW(recipient, filter, flags);
    },
    [](void *notification) -> int {
        return ::UnregisterDeviceNotification(notification);
    }};
const DeviceNotificationCalls *g_calls = &kSystemCalls;

const wchar_t kWindowClass[] = L"pmeterDeviceChanges";

long deviceTypeOf(LPARAM header)
{
    // A message without a header gives -1, a type that isPortChange() accepts for no event.
    return header ? long(reinterpret_cast<const DEV_BROADCAST_HDR *>(header)->dbch_devicetype) : -1;
}

} // namespace

// Keeps the pointer and copies nothing, so the table must outlive its use. A monitor reads it when
// it registers and again when it unregisters.
void setDeviceNotificationCalls(const DeviceNotificationCalls *calls)
{
    g_calls = calls ? calls : &kSystemCalls;
}

// A message-only window that the COM port interface's arrivals and removals are sent to, and a
// filter of the toolkit's own windows' messages, which get the ports' broadcasts.
struct DeviceMonitor::Watch final : QAbstractNativeEventFilter
{
    explicit Watch(DeviceMonitor &owner)
        : monitor(owner)
    {}

    ~Watch() override
    {
        // The registration names the window as its recipient, so it is given up while the window
        // still exists.
        if (notification)
            g_calls->unregisterNotification(notification);
        if (window)
            ::DestroyWindow(window);
    }

    bool nativeEventFilter(const QByteArray &, void *message, qintptr *) override
    {
        const MSG *msg = static_cast<const MSG *>(message);
        // The monitor's own window is served by windowProcedure, so its messages are passed over
        // here.
        if (msg->message == WM_DEVICECHANGE && msg->hwnd != window)
            take(msg->wParam, msg->lParam);
        // False lets the message go on to its usual handling; the filter only listens.
        return false;
    }

    // Several messages come for one converter (its interface, its port): one change is told
    // for all that arrive before the event loop runs again.
    void take(WPARAM event, LPARAM header)
    {
        if (!isPortChange(event, deviceTypeOf(header)) || pending)
            return;
        pending = true;
        // The monitor is the context object, so a call still queued when it is destroyed is
        // dropped and never touches a dead Watch.
        QMetaObject::invokeMethod(
            &monitor,
            [this] {
                // Cleared before the signal: a change that arrives while a slot runs its own event
                // loop then queues a new signal.
                pending = false;
                emit monitor.devicesChanged();
            },
            Qt::QueuedConnection);
    }

    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM w, LPARAM l)
    {
        if (message == WM_DEVICECHANGE) {
            // The user data is zero until the constructor stores the Watch, after the window has
            // been created.
            if (auto *watch = reinterpret_cast<Watch *>(::GetWindowLongPtrW(window, GWLP_USERDATA)))
                watch->take(w, l);
            return TRUE;
        }
        return ::DefWindowProcW(window, message, w, l);
    }

    DeviceMonitor &monitor;
    HWND window = nullptr;
    HDEVNOTIFY notification = nullptr;
    bool pending = false;
};

DeviceMonitor::DeviceMonitor(QObject *parent)
    : QObject(parent)
    , m_watch(std::make_unique<Watch>(*this))
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = Watch::windowProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    ::RegisterClassW(&windowClass); // fails harmlessly when a monitor registered it before
    m_watch->window = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        instance, nullptr);
    if (!m_watch->window) {
        qCInfo(lcDiscovery) << "no device-change notifications: no window," << ::GetLastError();
        return;
    }
    ::SetWindowLongPtrW(m_watch->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(m_watch.get()));
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kComPortInterface;
    m_watch->notification =
        g_calls->registerNotification(m_watch->window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!m_watch->notification)
        qCInfo(lcDiscovery) << "no device-change notifications:" << ::GetLastError();
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installNativeEventFilter(m_watch.get());
}

DeviceMonitor::~DeviceMonitor()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeNativeEventFilter(m_watch.get());
}

bool DeviceMonitor::isActive() const
{
    // Tells of the interface registration alone, not of the window or the filter.
    return m_watch->notification != nullptr;
}

// The shared header declares it; here messages reach take() instead.
void DeviceMonitor::receive() {}
