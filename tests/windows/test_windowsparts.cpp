// The system's own parts on Windows: the device-change notification through a stand-in for its
// registration, the log file's sharing, the serial port's errors and the settings file's place.
#include "discovery/devicemonitor.h"
#include "discovery/windowsnotification.h"
#include "platform/comport.h"
#include "platform/logfile.h"
#include "platform/portnames.h"
#include "platform/settings.h"
#include "scratchconfig.h"
#include "testmain.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

#include <dbt.h>

namespace {

// What the monitor asked for, and the window the system would send the changes to.
HWND g_recipient = nullptr;
GUID g_interface{};
int g_registrations = 0;
int g_unregistrations = 0;
HDEVNOTIFY const kNotification = reinterpret_cast<HDEVNOTIFY>(0x1234);

void *fakeRegister(void *recipient, void *filter, unsigned long flags)
{
    ++g_registrations;
    g_recipient = static_cast<HWND>(recipient);
    if (flags == DEVICE_NOTIFY_WINDOW_HANDLE)
        g_interface = static_cast<DEV_BROADCAST_DEVICEINTERFACE_W *>(filter)->dbcc_classguid;
    return kNotification;
}

int fakeUnregister(void *handle)
{
    if (handle == kNotification)
        ++g_unregistrations;
    return TRUE;
}

const DeviceNotificationCalls kFakeCalls = {fakeRegister, fakeUnregister};

// {86E0D1E0-8089-11D0-9CE4-08003E301F73}: the COM port device interface.
const GUID kComPortInterface = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

void sendChange(WPARAM event, DWORD deviceType)
{
    DEV_BROADCAST_HDR header{};
    header.dbch_size = sizeof header;
    header.dbch_devicetype = deviceType;
    ::SendMessageW(g_recipient, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&header));
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class TestWindowsParts : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        g_recipient = nullptr;
        g_interface = GUID{};
        g_registrations = 0;
        g_unregistrations = 0;
        setDeviceNotificationCalls(&kFakeCalls);
    }
    void cleanup() { setDeviceNotificationCalls(nullptr); }

    void monitorRegistersTheComPortInterface()
    {
        {
            DeviceMonitor monitor;
            QVERIFY(monitor.isActive());
            QCOMPARE(g_registrations, 1);
            QVERIFY(g_recipient != nullptr);
            QVERIFY(IsEqualGUID(g_interface, kComPortInterface));
        }
        QCOMPARE(g_unregistrations, 1);
    }

    // A converter brings its interface and its port: one change for the batch.
    void monitorTellsOneChangePerBatch()
    {
        DeviceMonitor monitor;
        QSignalSpy changes(&monitor, &DeviceMonitor::devicesChanged);
        sendChange(DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE);
        sendChange(DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT);
        QCOMPARE(changes.size(), 0); // told from the event loop, not inside the system's call
        QCoreApplication::processEvents();
        QCOMPARE(changes.size(), 1);
        sendChange(DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_PORT);
        QCoreApplication::processEvents();
        QCOMPARE(changes.size(), 2);
    }

    void monitorIgnoresOtherDevices()
    {
        DeviceMonitor monitor;
        QSignalSpy changes(&monitor, &DeviceMonitor::devicesChanged);
        sendChange(DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME);
        sendChange(DBT_DEVICEQUERYREMOVE, DBT_DEVTYP_PORT);
        QCoreApplication::processEvents();
        QCOMPARE(changes.size(), 0);
    }

    void monitorInactiveWhenRegistrationFails()
    {
        static const DeviceNotificationCalls refusing = {
            [](void *, void *, unsigned long) -> void * { return nullptr; }, fakeUnregister};
        setDeviceNotificationCalls(&refusing);
        DeviceMonitor monitor;
        QVERIFY(!monitor.isActive());
    }

    // Another run cannot take the file while this one writes; readers can look; the bytes are
    // written as they are (no line-end translation).
    void logFileSharesReadsOnly()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("readings.txt"));
        LogFile first;
        QVERIFY(first.create(path));
        QVERIFY(first.write(QByteArray("12:00:00 -10,0 dBm\r\nno cr\n")));
        LogFile second;
        QVERIFY(!second.create(path));
        QVERIFY(second.heldByAnotherRun());
        QCOMPARE(contentOf(path), QByteArray("12:00:00 -10,0 dBm\r\nno cr\n"));
        first.close();
        QVERIFY(second.create(path));
        QCOMPARE(contentOf(path), QByteArray()); // emptied once it is ours
    }

    void logFileNewLeavesAnExistingFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kept.txt"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("kept");
        }
        LogFile log;
        QVERIFY(!log.create(path, LogFile::Creation::New));
        QVERIFY(!log.heldByAnotherRun());
        QCOMPARE(contentOf(path), QByteArray("kept"));
        QCOMPARE(fileKind(dir.path()), FileKind::Directory);
        QCOMPARE(fileKind(path), FileKind::Other);
        QCOMPARE(fileKind(dir.filePath(QStringLiteral("none"))), FileKind::Missing);
    }

    void missingPortIsNotFound()
    {
        ComPort port;
        port.setPortName(QStringLiteral("COM96"));
        port.setDeviceResolver([](const QString &) { return QStringLiteral("\\\\.\\COM96"); });
        try {
            port.open();
            QFAIL("a port that is not there opened");
        } catch (const PortError &error) {
            QCOMPARE(error.reason(), PortError::Reason::NotFound);
            QVERIFY2(
                error.message().startsWith(QStringLiteral("Cannot open COM96 (\\\\.\\COM96): ")),
                qPrintable(error.message()));
        }
        QVERIFY(!port.isOpen());
        QVERIFY(!deviceExists(QStringLiteral("\\\\.\\COM96")));
    }

    void settingsLiveInAppData_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("device");
        QTest::newRow("no line") << QString() << "\\\\.\\COM4";
        QTest::newRow("another port") << "COM7"
                                      << "\\\\.\\COM7";
        QTest::newRow("a device path") << "\\\\.\\COM9"
                                       << "\\\\.\\COM9";
    }
    void settingsLiveInAppData()
    {
        QFETCH(QString, line);
        QFETCH(QString, device);
        ScratchConfig config;
        QCOMPARE(settingsFilePath(), QDir::fromNativeSeparators(config.folder()) +
                                         QStringLiteral("/pmeter/pmeter.ini"));
        if (!line.isEmpty())
            config.set(QStringLiteral("ports/COM4"), line);
        QCOMPARE(devicePathFor(QStringLiteral("COM4")), device);
    }

    void keepGoingIsStored()
    {
        ScratchConfig config;
        QVERIFY(!keepGoingAfterFaults());
        QVERIFY(setKeepGoingAfterFaults(true));
        QVERIFY(keepGoingAfterFaults());
        QVERIFY(setKeepGoingAfterFaults(false));
        QVERIFY(!keepGoingAfterFaults());
    }
};

PMETER_TEST_MAIN(TestWindowsParts)
#include "test_windowsparts.moc"
