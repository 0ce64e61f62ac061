// The stop signals: SIGTERM, SIGINT and SIGHUP become one Qt notification each, on the GUI
// thread, and end the program as closing its main window does.
#include "platform/comport.h"
#include "platform/stopsignals.h"
#include "ptypeer.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <chrono>
#include <csignal>
#include <pthread.h>
#include <sys/syscall.h>
#include <thread>

namespace {

// A signal handler may only touch lock-free atomics or a volatile sig_atomic_t, hence the type.
// Each Disposition constructor sets it back to zero, so a test must construct its Dispositions
// before it raises anything.
volatile std::sig_atomic_t g_previousHandlerRuns = 0;

// Stands in for whatever handled the signal before StopSignals. A count of 0 after a raise shows
// that StopSignals does not pass the signal on; a count of 1 after its end shows that the old
// handler is back in place.
extern "C" void countingHandler(int)
{
    g_previousHandlerRuns = g_previousHandlerRuns + 1;
}

// Sets a disposition for the test and puts the one before it back afterwards.
class Disposition
{
public:
    // One sigaction() call both installs the handler and fills m_saved. Tests declare this object
    // before their StopSignals, so that destruction in reverse order lets StopSignals restore the
    // test's handler first and this object the inherited one after it.
    Disposition(int signalNumber, void (*handler)(int))
        : m_signal(signalNumber)
    {
        // The empty braces zero the structure, so sa_flags is 0: a plain one-argument handler, and
        // no SA_RESTART.
        struct sigaction action
        {
        };
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        ::sigaction(m_signal, &action, &m_saved);
        g_previousHandlerRuns = 0;
    }
    ~Disposition() { ::sigaction(m_signal, &m_saved, nullptr); }

    // Returns a pointer to a handler. With no new action given, sigaction() only reads, so asking
    // changes nothing; the answer may also be SIG_IGN or SIG_DFL.
    static void (*current(int signalNumber))(int)
    {
        struct sigaction action
        {
        };
        ::sigaction(signalNumber, nullptr, &action);
        return action.sa_handler;
    }

private:
    int m_signal;
    struct sigaction m_saved
    {
    };
};

// The signal dispositions of a running process, from /proc: caught and ignored masks.
bool processMaskHas(qint64 pid, const char *field, int signalNumber)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    // A process that has already gone gives false, the same as a signal missing from the mask, so
    // a caller that polls this runs into its own time-out.
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            bool ok = false;
            const qulonglong mask = line.mid(qstrlen(field)).trimmed().toULongLong(&ok, 16);
            // The mask is hexadecimal with signal n at bit n - 1: SIGTERM is 15, so its bit is 14,
            // or 0x4000. The & binds tighter than &&, so an unreadable mask gives false.
            return ok && (mask >> (signalNumber - 1)) & 1;
        }
    }
    return false;
}

// A child process starts with the three stop signals at their defaults, whatever the test run
// inherited (a background job has SIGINT ignored), except those listed as ignored.
void startWithDispositions(QProcess &process, const QList<int> &ignored = {})
{
    // The modifier runs in the child between fork and exec, where only async-signal-safe calls
    // such as signal() are allowed. Both SIG_IGN and SIG_DFL survive the exec. The list is
    // captured by value because the modifier runs at start(), after this function has returned; it
    // must therefore be set before start().
    process.setChildProcessModifier([ignored] {
        for (const int number : StopSignals::kSignals)
            ::signal(number, ignored.contains(number) ? SIG_IGN : SIG_DFL);
    });
}

// Whether thread `tid` of this process sits in ppoll(), as the serial port does while it waits.
bool waitingInPpoll(pid_t tid)
{
    // For a blocked thread the first word of this file is the number of its system call; for a
    // running one it is the word "running", which matches no number.
    QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(tid));
    return file.open(QIODevice::ReadOnly) &&
           file.readAll().split(' ').constFirst() == QByteArray::number(SYS_ppoll);
}

// There is nothing to be told of here: the other thread is watched until it waits.
bool becomesWaitingInPpoll(pid_t tid)
{
    // 5000 tries with a sleep of 1 ms each give up after five seconds at the earliest, so a reader
    // that never waits fails the test instead of hanging it.
    for (int tries = 0; tries < 5000; ++tries) {
        if (waitingInPpoll(tid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The offscreen platform needs no display, and the private configuration directory keeps the
// user's settings out of the run. The result holds only the path, so the QTemporaryDir has to
// outlive the process: tests declare it before the QProcess.
QProcessEnvironment scratchEnvironment(const QTemporaryDir &config)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    return environment;
}

} // namespace

// The first group of slots raises signals in the test process itself, where a Disposition catches
// what StopSignals lets through. The second group starts a child program and judges it from
// outside, by its signal masks, exit status and lock files.
class TestStopSignals : public QObject
{
    Q_OBJECT

private slots:
    void eachSignalIsOneNotification_data();
    void eachSignalIsOneNotification();
    void signalsInARowKeepTheirOrder();
    void signalOnAnotherThreadIsDeliveredOnTheGuiThread();
    void ignoredSignalStaysIgnored();
    void secondObjectStaysInactive();
    void stopDuringASerialReadLetsTheReadFinish();

    void programEndsCleanly_data();
    void programEndsCleanly();
    void programUnderNohupKeepsRunningOnHangUp();
    void stopInsideAModalBoxReleasesThePortLock();
};

void TestStopSignals::eachSignalIsOneNotification_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestStopSignals::eachSignalIsOneNotification()
{
    QFETCH(int, signalNumber);
    // Declared outside the inner block so that it outlives StopSignals; the checks after the block
    // can then see what StopSignals put back.
    Disposition previous(signalNumber, countingHandler);
    {
        StopSignals stopSignals;
        QVERIFY(stopSignals.isActive());
        QSignalSpy spy(&stopSignals, &StopSignals::received);
        QVERIFY(!stopSignals.hasReceived());

        QCOMPARE(::raise(signalNumber), 0);

        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), signalNumber);
        QVERIFY(stopSignals.hasReceived());
        // One more pass through the event loop gives a surplus notification the chance to show
        // before the count is checked again.
        QCoreApplication::processEvents();
        QCOMPARE(spy.size(), 1);
        QCOMPARE(int(g_previousHandlerRuns), 0);
    }
    // The disposition from before is back.
    QVERIFY(Disposition::current(signalNumber) == &countingHandler);
    // raise() returns only after the handler has run on this thread, so the count can be checked
    // at once, without waiting.
    QCOMPARE(::raise(signalNumber), 0);
    QCOMPARE(int(g_previousHandlerRuns), 1);
}

void TestStopSignals::signalsInARowKeepTheirOrder()
{
    Disposition term(SIGTERM, countingHandler);
    Disposition interrupt(SIGINT, countingHandler);
    Disposition hangUp(SIGHUP, countingHandler);
    StopSignals stopSignals;
    QSignalSpy spy(&stopSignals, &StopSignals::received);

    // The event loop does not run between the raises, so all four signals are pending
    // notifications together. SIGTERM comes twice in a row to show that equal signals are not
    // merged into one.
    for (const int number : {SIGHUP, SIGTERM, SIGTERM, SIGINT})
        QCOMPARE(::raise(number), 0);

    QTRY_COMPARE(spy.size(), 4);
    QList<int> numbers;
    for (const QList<QVariant> &arguments : std::as_const(spy))
        numbers.append(arguments.at(0).toInt());
    QCOMPARE(numbers, QList<int>({SIGHUP, SIGTERM, SIGTERM, SIGINT}));
    QCOMPARE(int(g_previousHandlerRuns), 0);
}

void TestStopSignals::signalOnAnotherThreadIsDeliveredOnTheGuiThread()
{
    Disposition previous(SIGTERM, countingHandler);
    StopSignals stopSignals;
    QThread *deliveredOn = nullptr;
    int deliveries = 0;
    connect(&stopSignals, &StopSignals::received, this, [&] {
        deliveredOn = QThread::currentThread();
        ++deliveries;
    });

    // The handler runs on the thread the signal is sent to.
    std::thread worker([] { ::pthread_kill(::pthread_self(), SIGTERM); });
    // A signal a thread sends to itself is handled before pthread_kill() returns, so after the
    // join the handler is done and only the notification is still to come.
    worker.join();

    QTRY_COMPARE(deliveries, 1);
    QCOMPARE(deliveredOn, QCoreApplication::instance()->thread());
}

void TestStopSignals::ignoredSignalStaysIgnored()
{
    // As under nohup: the hang-up is not ours to act on.
    Disposition ignored(SIGHUP, SIG_IGN);
    Disposition term(SIGTERM, countingHandler);
    {
        StopSignals stopSignals;
        QSignalSpy spy(&stopSignals, &StopSignals::received);
        QVERIFY(Disposition::current(SIGHUP) == SIG_IGN);

        QCOMPARE(::raise(SIGHUP), 0);
        // Serves as a marker: since order is kept, a notification for the SIGHUP would come first
        // and spy.at(0) would show it. That proves the absence without waiting for a time-out.
        QCOMPARE(::raise(SIGTERM), 0);

        // The SIGTERM behind it arrives, and only it.
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), int(SIGTERM));
    }
    QVERIFY(Disposition::current(SIGHUP) == SIG_IGN);
}

void TestStopSignals::secondObjectStaysInactive()
{
    Disposition previous(SIGTERM, countingHandler);
    StopSignals first;
    QSignalSpy firstSpy(&first, &StopSignals::received);
    {
        StopSignals second;
        QVERIFY(!second.isActive());
        QSignalSpy secondSpy(&second, &StopSignals::received);
        QCOMPARE(::raise(SIGTERM), 0);
        QTRY_COMPARE(firstSpy.size(), 1);
        QCOMPARE(secondSpy.size(), 0);
    }
    // The inactive one changed nothing on its way out.
    QCOMPARE(::raise(SIGTERM), 0);
    // The spy counts on from 1. Had the second object restored the old handler when it was
    // destroyed, the count would stay at 1 and countingHandler would have run.
    QTRY_COMPARE(firstSpy.size(), 2);
    QCOMPARE(int(g_previousHandlerRuns), 0);
}

void TestStopSignals::stopDuringASerialReadLetsTheReadFinish()
{
    Disposition previous(SIGTERM, countingHandler);
    StopSignals stopSignals;
    QSignalSpy spy(&stopSignals, &StopSignals::received);
    QTemporaryDir locks;
    const QString savedLocks = LockFile::directory();
    // The lock directory is shared by the whole process, so the old one is kept and set back once
    // the port is closed.
    LockFile::setDirectory(locks.path());
    PtyPeer peer;
    QVERIFY(peer.ready());
    ComPort port;
    port.setDeviceResolver([&peer](const QString &) { return peer.slavePath(); });
    port.open();

    // The signal comes while the read waits for the reply, and the reply after it.
    const QByteArray reply(" 12,3dBm ");
    // Two identifiers for the same thread: /proc wants the kernel's thread id, pthread_kill() the
    // pthread handle.
    const pid_t reader = ::gettid();
    const pthread_t readerThread = ::pthread_self();
    bool signalledWhileWaiting = false;
    // The helper plays both the sender of the signal and the instrument. ppoll() is never
    // restarted after a handler, so the signal breaks the wait; the port has to go back to waiting
    // to get the reply. The second result is not used: the reply goes out either way, so that
    // read() can end.
    std::thread instrument([&] {
        signalledWhileWaiting = becomesWaitingInPpoll(reader);
        ::pthread_kill(readerThread, SIGTERM);
        becomesWaitingInPpoll(reader);
        peer.send(reply);
    });
    char received[9] = {};
    const int count = port.read(received, 9);
    // Joined before any check, because a failing check returns from the function and destroying a
    // joinable std::thread ends the program. The join also makes the plain bool fit to read here.
    instrument.join();
    port.close();
    LockFile::setDirectory(savedLocks);

    QVERIFY(signalledWhileWaiting);
    QCOMPARE(QByteArray(received, count), reply);
    QTRY_COMPARE(spy.size(), 1);
}

void TestStopSignals::programEndsCleanly_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestStopSignals::programEndsCleanly()
{
    QFETCH(int, signalNumber);
    QTemporaryDir config;
    QProcess program;
    program.setProcessEnvironment(scratchEnvironment(config));
    startWithDispositions(program);
    program.start(QStringLiteral(PMETER_PROGRAM), {});
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));

    // Caught from before the windows are made; a signal that comes while they are being made
    // waits in the pipe for the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(processMaskHas(program.processId(), "SigCgt:", signalNumber), 20000);
    QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);

    QVERIFY(program.waitForFinished(20000));
    // Death by the signal's default action would be reported as CrashExit, so this shows that the
    // program left through its own exit path.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

void TestStopSignals::programUnderNohupKeepsRunningOnHangUp()
{
    QTemporaryDir config;
    QProcess program;
    program.setProcessEnvironment(scratchEnvironment(config));
    startWithDispositions(program, {SIGHUP});
    program.start(QStringLiteral(PMETER_PROGRAM), {});
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));

    QTRY_VERIFY_WITH_TIMEOUT(processMaskHas(program.processId(), "SigCgt:", SIGTERM), 20000);
    // No hang-up is sent: the kernel discards a signal in the ignored mask, so the masks settle
    // the matter. They are read only once SIGTERM is caught, when the handlers are being set up.
    QVERIFY(processMaskHas(program.processId(), "SigIgn:", SIGHUP));
    QVERIFY(!processMaskHas(program.processId(), "SigCgt:", SIGHUP));

    QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

void TestStopSignals::stopInsideAModalBoxReleasesThePortLock()
{
    QTemporaryDir config;
    QTemporaryDir locks;
    QProcess program;
    program.setProcessEnvironment(scratchEnvironment(config));
    startWithDispositions(program);
    program.start(QStringLiteral(STOP_TARGET), {locks.path()});
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));

    QByteArray out;
    // The output may arrive in pieces, so it is collected until the whole line is there. The loop
    // also ends when the program exits or stays silent for 20 seconds, and the check below then
    // fails with its error output.
    while (!out.contains("ready\n") && program.state() == QProcess::Running) {
        if (program.waitForReadyRead(20000))
            out += program.readAllStandardOutput();
        else
            break;
    }
    QVERIFY2(out.contains("ready\n"), program.readAllStandardError().constData());
    const QStringList held = QDir(locks.path()).entryList(QDir::Files);
    QCOMPARE(held.size(), 1);
    QVERIFY(held.constFirst().startsWith(QLatin1String("LCK..")));

    QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);

    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // The directory belongs to the test and outlives the program, so a lock file left behind would
    // still be found here.
    QCOMPARE(QDir(locks.path()).entryList(QDir::Files), QStringList());
}

// The class with Q_OBJECT is defined in this .cpp, so the generated .moc has to be included after
// it.
PMETER_TEST_MAIN(TestStopSignals)
#include "test_stopsignals.moc"
