/*
 * Drives ComPort against a pseudo-terminal whose far end the test plays, with the lock files in a
 * scratch folder, and checks reads, writes, errors and who may hold the port. init() gives each
 * test a new terminal and folder, attach() leads a port to that terminal, and lockPath() works out
 * the lock name expected for it. Where a second program is needed, the test forks a child, steers
 * it through pipes and learns the outcome from its exit code or from bytes it sends back. The lock
 * folder is a setting of the whole process, so it is saved before the first test and restored
 * after the last.
 */
#include "platform/comport.h"
#include "platform/exception.h"
#include "ptypeer.h"
#include "testmain.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <memory>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utime.h>
#include <vector>

namespace {

// Waits until the tty has bytes for its reader, so a test knows they have arrived.
bool waitReadable(int fd)
{
    // Gives up after 5 seconds, so a lost byte fails the test instead of hanging it.
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 5000) == 1;
}

// Runs `body` in a forked child, which exits with what it returns (100 when it throws). Only
// the child's own code runs there: it leaves with _exit, past every destructor of the test.
template<typename Body>
pid_t inChild(Body body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 100;
        // An exception must not leave the child: it would unwind into the child's copy of the test
        // runner, which would then go on with the remaining tests beside the parent. A throw
        // leaves `code` at 100.
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    return pid;
}

// The child's exit code, -1 when it did not exit normally.
int waitFor(pid_t pid)
{
    int status = 0;
    // Tries again when a signal interrupts the wait; otherwise the child would stay unreaped and
    // its result would be lost.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A child killed by a signal gives -1, which no exit code can equal, as those run from 0 to
    // 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One byte through a pipe; false at end of file.
bool readByte(int fd, char &byte)
{
    // An interrupted read is repeated, so false means end of file or a real error and not a
    // passing signal.
    ssize_t got;
    do {
        got = ::read(fd, &byte, 1);
    } while (got < 0 && errno == EINTR);
    return got == 1;
}

// Owns both ends of a pipe. A reader sees end of file only when the last copy of the write end is
// closed, forked copies included, so parent and children each close the ends they do not use. It
// is captured by reference, never copied, since a copy's destructor would close the same
// descriptors again.
struct Pipe
{
    Pipe()
    {
        if (::pipe(fds) != 0)
            fds[0] = fds[1] = -1;
    }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    void closeRead()
    {
        if (fds[0] >= 0)
            ::close(fds[0]);
        // Marked as closed, so that the destructor does not close the number a second time when it
        // may already belong to another file.
        fds[0] = -1;
    }
    void closeWrite()
    {
        if (fds[1] >= 0)
            ::close(fds[1]);
        fds[1] = -1;
    }
    int readEnd() const { return fds[0]; }
    int writeEnd() const { return fds[1]; }
    int fds[2];
};

// The lock file's form is the PID right-aligned in ten characters and a line feed: 4242 becomes
// six blanks, "4242" and the line feed, 11 bytes in all.
QByteArray lockContentOf(qint64 pid)
{
    return QByteArray::number(pid).rightJustified(10, ' ') + '\n';
}

// A process that surely does not run any more: a child that has been reaped.
pid_t deadPid()
{
    const pid_t pid = inChild([] { return 0; });
    // Reaping is what makes the PID dead. A child that has ended but was not waited for still
    // exists as a zombie, and a check with signal 0 would find it.
    waitFor(pid);
    return pid;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // Creates the file or empties an existing one. Empty content succeeds too, as zero bytes
    // written equals its size.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Puts the file's modification time `seconds` into the past.
bool age(const QString &path, int seconds)
{
    const time_t then = ::time(nullptr) - seconds;
    // Sets the access time along with the modification time.
    const utimbuf times{then, then};
    return ::utime(QFile::encodeName(path).constData(), &times) == 0;
}

// The open's error text; empty when the port opened.
QString openFailure(ComPort &port)
{
    // Only a PortError turns into text; another exception passes through to the caller.
    try {
        port.open();
    } catch (const PortError &error) {
        return error.message();
    }
    return QString();
}

// Ends a read after 50 ms of silence following the first bytes, or after 300 ms when nothing
// comes. The per-byte parts are zero, so the limits do not depend on the byte count; tests that
// need a long wait raise the total alone.
ComTimeouts shortTimeouts()
{
    ComTimeouts timeouts;
    timeouts.readInterval = 50;
    timeouts.readTotalConstant = 300;
    timeouts.readTotalPerByte = 0;
    timeouts.writeTotalConstant = 300;
    timeouts.writeTotalPerByte = 0;
    return timeouts;
}

} // namespace

// Lets errorsSayWhy() carry the reason as a column of its table.
Q_DECLARE_METATYPE(PortError::Reason)

class TestComPort : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_savedLockDirectory = LockFile::directory(); }
    void cleanupTestCase() { LockFile::setDirectory(m_savedLockDirectory); }

    void init()
    {
        // The terminal comes first, because without one the test is skipped and needs no lock
        // folder.
        m_peer = std::make_unique<PtyPeer>();
        if (!m_peer->ready())
            QSKIP("no pseudo-terminal available here");
        m_locks = std::make_unique<QTemporaryDir>();
        QVERIFY(m_locks->isValid());
        // A folder for each test keeps the locks away from the system's real ones and from what an
        // earlier test left.
        LockFile::setDirectory(m_locks->path());
    }

    void cleanup()
    {
        m_peer.reset();
        m_locks.reset();
    }

    void portNameIsNormalised_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lower case") << "com7"
                                    << "COM7";
        QTest::newRow("mixed case") << "Com33"
                                    << "COM33";
        QTest::newRow("number only") << "12"
                                     << "COM12";
        QTest::newRow("highest") << "COM96"
                                 << "COM96";
        // The range is 1 to 96. A number outside it, and text that is not a number with or without
        // the prefix, fall back to COM1; "COM3)" is not cut down to COM3.
        QTest::newRow("zero") << "COM0"
                              << "COM1";
        QTest::newRow("above 96") << "COM97"
                                  << "COM1";
        QTest::newRow("no number") << "x"
                                   << "COM1";
        QTest::newRow("trailing text") << "COM3)"
                                       << "COM1";
        QTest::newRow("empty") << ""
                               << "COM1";
    }
    void portNameIsNormalised()
    {
        QFETCH(QString, given);
        QFETCH(QString, expected);
        ComPort port;
        port.setPortName(given);
        QCOMPARE(port.portName(), expected);
    }

    void resolverGetsNormalisedNameAtEachOpen()
    {
        QStringList asked;
        const QString device = m_peer->slavePath();
        ComPort port;
        port.setDeviceResolver([&asked, device](const QString &name) {
            asked << name;
            return device;
        });
        port.setPortName("com7");
        port.open();
        port.close();
        port.setPortName("com9");
        port.open();
        // Opening an open port changes nothing and does not resolve again, so COM9 appears once in
        // the list although open() is called twice for it.
        port.open();
        QCOMPARE(asked, QStringList({"COM7", "COM9"}));
        QCOMPARE(port.devicePath(), device);
    }

    void openAndClose()
    {
        ComPort port;
        attach(port);
        QVERIFY(!port.isOpen());
        port.open();
        QVERIFY(port.isOpen());

        termios settings{};
        // Reads the settings through the peer's own descriptor. They belong to the terminal and
        // not to one descriptor, so this shows what the port has set.
        QCOMPARE(::tcgetattr(m_peer->slave(), &settings), 0);
        QCOMPARE(::cfgetispeed(&settings), speed_t(B19200));
        QCOMPARE(::cfgetospeed(&settings), speed_t(B19200));
        // CSIZE is a field of several bits, so the masked value is compared as a whole: eight data
        // bits, with parity, the second stop bit and hardware flow control off.
        QCOMPARE(settings.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));
        QVERIFY(settings.c_cflag & CLOCAL);
        QVERIFY(settings.c_cflag & CREAD);
        // Each of these would damage binary data: ICRNL turns a received 0x0D into 0x0A, and
        // software flow control takes the bytes 0x11 and 0x13 for itself.
        QCOMPARE(settings.c_iflag & (IXON | IXOFF | IXANY | ICRNL), tcflag_t(0));
        // ICANON would hold bytes back until a line ends, and ISIG would turn a byte such as 0x03
        // into a signal.
        QCOMPARE(settings.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
        QCOMPARE(settings.c_oflag & OPOST, tcflag_t(0));

        port.close();
        QVERIFY(!port.isOpen());
        // Closing a closed port is allowed and does nothing.
        port.close();
        QVERIFY(!port.isOpen());
    }

    void readEnds_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("total");
        QTest::addColumn<QByteArray>("expected");
        // A total of 30 s shows that the interval, not the total, ended the read.
        QTest::newRow("all bytes")
            << QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9) << 9 << 30000
            << QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9);
        // Three of nine bytes come; the 50 ms of silence after them ends the read long before the
        // 30 s total.
        QTest::newRow("pause after first bytes")
            << QByteArray("abc") << 9 << 30000 << QByteArray("abc");
        // The interval counts only after a first byte, so a silent peer is ended by the total of
        // 300 ms.
        QTest::newRow("silent peer") << QByteArray() << 4 << 300 << QByteArray();
    }
    void readEnds()
    {
        QFETCH(QByteArray, sent);
        QFETCH(int, count);
        QFETCH(int, total);
        QFETCH(QByteArray, expected);
        ComPort port;
        attach(port);
        ComTimeouts timeouts = shortTimeouts();
        timeouts.readTotalConstant = total;
        port.setTimeouts(timeouts);
        port.open();
        m_peer->send(sent);

        // The filler shows which bytes the read touched: after three of nine bytes, the other 13
        // of the 16 must still be 0xEE.
        QByteArray buffer(16, '\xEE');
        QElapsedTimer clock;
        clock.start();
        const int got = port.read(buffer.data(), count);
        const qint64 elapsed = clock.elapsed();

        QCOMPARE(got, expected.size());
        QCOMPARE(buffer.left(got), expected);
        QCOMPARE(buffer.mid(got), QByteArray(16 - got, '\xEE'));
        // Far below the 30 s total, yet with ample room for a slow machine.
        QVERIFY2(elapsed < 10000, qPrintable(QString::number(elapsed)));
        // The lower bound holds only for the silent peer, which has to be given the whole total
        // before the read gives up.
        if (expected.isEmpty())
            QVERIFY2(elapsed >= total, qPrintable(QString::number(elapsed)));
    }

    void totalGrowsWithCount()
    {
        ComPort port;
        attach(port);
        ComTimeouts timeouts = shortTimeouts();
        // The total for four bytes is 100 + 4 * 100 = 500 ms, which the silent peer makes the read
        // wait out.
        timeouts.readTotalConstant = 100;
        timeouts.readTotalPerByte = 100;
        port.setTimeouts(timeouts);
        port.open();
        char buffer[4];
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(port.read(buffer, 4), 0);
        QVERIFY2(clock.elapsed() >= 500, qPrintable(QString::number(clock.elapsed())));
    }

    void bytesAfterTheEndStayQueued()
    {
        ComPort port;
        attach(port);
        port.open();
        // Twelve bytes for a read of nine: the first call takes "012345678" and must not swallow
        // the rest. The second asks for nine again and ends with the three left, once the line
        // falls silent.
        m_peer->send("0123456789AB");
        QByteArray first(9, '\0');
        QCOMPARE(port.read(first.data(), 9), 9);
        QCOMPARE(first, QByteArray("012345678"));
        QByteArray second(9, '\0');
        QCOMPARE(port.read(second.data(), 9), 3);
        QCOMPARE(second.left(3), QByteArray("9AB"));
    }

    void bytesSentWhileClosedArriveAtOpen()
    {
        ComPort port;
        attach(port);
        // The peer keeps its own descriptor on the terminal, so the bytes wait there while the
        // port is closed. open() must not flush the input, or they would be lost.
        m_peer->send("early");
        port.open();
        QByteArray buffer(5, '\0');
        QCOMPARE(port.read(buffer.data(), 5), 5);
        QCOMPARE(buffer, QByteArray("early"));
    }

    void writeArrivesAtPeer()
    {
        ComPort port;
        attach(port);
        port.open();
        // The length is given because the frame starts with a zero byte. With output processing
        // on, the 0x0A could reach the peer as 0x0D 0x0A, so the comparison also proves the line
        // is raw.
        const QByteArray frame("\x00\x53\x54\xFF\x0A\x0D", 6);
        QCOMPARE(port.write(frame.constData(), frame.size()), frame.size());
        QCOMPARE(m_peer->receive(frame.size()), frame);
    }

    void writeTimeOutIsNoError()
    {
        ComPort port;
        attach(port);
        port.setTimeouts(shortTimeouts());
        port.open();
        // Nobody reads the master, so the pseudo-terminal's buffers fill up.
        const QByteArray block(4 << 20, 'x');
        // Four MiB are more than the terminal buffers, so the 300 ms total ends the write. The
        // result is the count written so far, and no exception is raised.
        const int sent = port.write(block.constData(), block.size());
        QVERIFY(sent > 0);
        QVERIFY(sent < block.size());
    }

    void clearInputDiscardsQueuedBytes()
    {
        ComPort port;
        attach(port);
        port.setTimeouts(shortTimeouts());
        port.open();
        m_peer->send("stale");
        // The bytes must have arrived before the input is cleared. If they came later they would
        // survive it, and the read below would begin with "stale".
        QVERIFY(waitReadable(m_peer->slave()));
        port.clear(ComPort::Direction::Input);
        m_peer->send("new");
        QByteArray buffer(8, '\0');
        QCOMPARE(port.read(buffer.data(), 8), 3);
        QCOMPARE(buffer.left(3), QByteArray("new"));
    }

    void closedPortRaises()
    {
        ComPort port;
        attach(port);
        char buffer[1] = {};
        // A device is known but the port was never opened, so each operation has to raise and not
        // open the port by itself.
        QVERIFY_THROWS_EXCEPTION(PortError, port.read(buffer, 1));
        QVERIFY_THROWS_EXCEPTION(PortError, port.write(buffer, 1));
        QVERIFY_THROWS_EXCEPTION(PortError, port.clear(ComPort::Direction::Both));
    }

    void openFailureLeavesPortClosed_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("text");
        QTest::newRow("no such device") << "/dev/pmeter-no-such-tty"
                                        << "Cannot open COM5 (/dev/pmeter-no-such-tty): ";
        // This device opens but is no terminal, so the failure comes after a successful open, and
        // the port has to undo that. Only the start of the message is compared, as the rest is the
        // system's own wording.
        QTest::newRow("not a terminal") << "/dev/null"
                                        << "Cannot open COM5 (/dev/null): ";
    }
    void openFailureLeavesPortClosed()
    {
        QFETCH(QString, device);
        QFETCH(QString, text);
        ComPort port;
        port.setPortName("COM5");
        port.setDeviceResolver([device](const QString &) { return device; });
        try {
            port.open();
            QFAIL("the open succeeded");
        } catch (const PortError &error) {
            QVERIFY2(error.message().startsWith(text), qPrintable(error.message()));
        }
        QVERIFY(!port.isOpen());
        // A failed open leaves no lock file behind.
        QCOMPARE(QDir(m_locks->path()).entryList(QDir::Files), QStringList());
    }

    void errorsSayWhy_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<PortError::Reason>("reason");
        QTest::addColumn<int>("errorNumber");
        QTest::newRow("no such device") << "missing" << PortError::Reason::NotFound << ENOENT;
        QTest::newRow("no right to the device")
            << "forbidden" << PortError::Reason::PermissionDenied << EACCES;
        QTest::newRow("not a terminal") << "/dev/null" << PortError::Reason::Io << ENOTTY;
        QTest::newRow("lock of a live process") << "held" << PortError::Reason::InUse << 0;
        QTest::newRow("converter pulled out") << "pulled" << PortError::Reason::Disconnected << EIO;
        QTest::newRow("port not open") << "closed" << PortError::Reason::Io << 0;
    }
    void errorsSayWhy()
    {
        QFETCH(QString, situation);
        QFETCH(PortError::Reason, reason);
        QFETCH(int, errorNumber);
        QString device = m_peer->slavePath();
        if (situation == "missing") {
            device = m_locks->path() + "/no-such-tty";
        } else if (situation == "forbidden") {
            // File permissions do not stop root, so this case cannot arise when the tests run as
            // root.
            if (::geteuid() == 0)
                QSKIP("root opens every device");
            device = m_locks->path() + "/forbidden";
            QVERIFY(writeFile(device, QByteArray()));
            QVERIFY(QFile::setPermissions(device, QFileDevice::Permissions()));
        } else if (situation == "/dev/null") {
            device = situation;
        } else if (situation == "held") {
            // PID 1 is running for as long as the system is, so the lock names a live process.
            QVERIFY(writeFile(lockPath(), "         1\n"));
        }
        ComPort port;
        port.setPortName("COM5");
        port.setDeviceResolver([device](const QString &) { return device; });
        char buffer[1] = {};
        try {
            // Here the open succeeds and the read fails, because the device goes away in between.
            if (situation == "pulled") {
                port.open();
                m_peer->closeMaster();
                port.read(buffer, 1);
            } else if (situation == "closed") {
                port.read(buffer, 1);
            } else {
                port.open();
            }
            QFAIL("no error raised");
        } catch (const PortError &error) {
            QCOMPARE(error.reason(), reason);
            QCOMPARE(error.errorNumber(), errorNumber);
            QCOMPARE(error.portName(), QStringLiteral("COM5"));
            // A port that was never opened has not resolved its name, so its error carries no
            // device. The other situations fail after the resolver was asked.
            QCOMPARE(error.device(), situation == "closed" ? QString() : device);
            // A holder is reported only when a lock file names one.
            QCOMPARE(error.holder(), situation == "held" ? std::optional<qint64>(1) : std::nullopt);
            // messageNaming() puts the given name in place of the "COM5 (device)" part and leaves
            // the rest of the message alone.
            if (!error.device().isEmpty())
                QCOMPARE(error.messageNaming(device),
                         QString(error.message())
                             .replace(QStringLiteral("COM5 (%1)").arg(device), device));
        }
    }

    void lockFileWhileOpen()
    {
        ComPort port;
        attach(port);
        port.open();
        QFile lock(lockPath());
        QVERIFY2(lock.open(QIODevice::ReadOnly), qPrintable(lock.fileName()));
        QCOMPARE(lock.readAll(),
                 QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + '\n');
        // Outside a connection the lock lasts only as long as the port is open.
        port.close();
        QVERIFY(!QFile::exists(lockPath()));
    }

    void secondPortIsRefused()
    {
        ComPort first;
        attach(first);
        first.open();
        ComPort second;
        // Both ports live in one process, so the lock file holds our own PID and must refuse the
        // second port all the same.
        attach(second);
        try {
            second.open();
            QFAIL("the second open succeeded");
        } catch (const PortError &error) {
            QCOMPARE(
                error.message(),
                QStringLiteral("COM4 (%1) is in use by another program").arg(m_peer->slavePath()));
        }
        // The refused open must not remove the lock or disturb the port that holds it.
        QVERIFY(!second.isOpen());
        QVERIFY(first.isOpen());
        QVERIFY(QFile::exists(lockPath()));

        first.close();
        // A port that was refused can be used again once the holder has closed.
        second.open();
        QVERIFY(second.isOpen());
    }

    void existingLock_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("takenOver");
        // INT_MAX lies above the highest PID Linux gives out, so no process can own this lock.
        QTest::newRow("process gone") << QByteArray::number(INT_MAX).rightJustified(10, ' ') + '\n'
                                      << true;
        QTest::newRow("no pid") << QByteArray("garbage\n") << true;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("live process") << QByteArray("         1\n") << false;
        // No port of ours made this file, yet it names a live process, ourselves, and is therefore
        // respected.
        QTest::newRow("our own process")
            << QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + '\n'
            << false;
    }
    void existingLock()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, takenOver);
        QFile lock(lockPath());
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(content);
        // Closing writes out the buffered content; before that the port could find the file empty.
        lock.close();

        ComPort port;
        attach(port);
        if (takenOver) {
            port.open();
            QVERIFY(port.isOpen());
            QVERIFY(lock.open(QIODevice::ReadOnly));
            QCOMPARE(lock.readAll().trimmed(), QByteArray::number(qint64(::getpid())));
            lock.close();
            port.close();
            QVERIFY(!QFile::exists(lockPath()));
        } else {
            QVERIFY_THROWS_EXCEPTION(PortError, port.open());
            QVERIFY(!port.isOpen());
            // A refused open must not rewrite the holder's file.
            QVERIFY(lock.open(QIODevice::ReadOnly));
            QCOMPARE(lock.readAll(), content);
        }
    }

    void missingLockDirectoryIsNoFailure()
    {
        // Without the folder no lock can be made. The port opens anyway and does not create the
        // folder.
        LockFile::setDirectory(m_locks->path() + "/missing");
        ComPort port;
        attach(port);
        port.open();
        QVERIFY(port.isOpen());
        QVERIFY(!QDir(m_locks->path() + "/missing").exists());
    }

    void destructorRemovesLock()
    {
        {
            ComPort port;
            attach(port);
            port.open();
            // The port is still open when its scope ends, so removing the lock is left to the
            // destructor.
            QVERIFY(QFile::exists(lockPath()));
        }
        QVERIFY(!QFile::exists(lockPath()));
    }

    void hangUpRaises_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("read") << "read";
        QTest::newRow("write") << "write";
        QTest::newRow("clear") << "clear";
    }
    void hangUpRaises()
    {
        QFETCH(QString, operation);
        ComPort port;
        attach(port);
        port.open();
        // With the master closed the terminal hangs up, which is how a converter pulled out looks
        // to the port.
        m_peer->closeMaster();
        char buffer[9] = {};
        try {
            if (operation == "read")
                port.read(buffer, 9);
            else if (operation == "write")
                port.write(buffer, 1);
            else
                port.clear(ComPort::Direction::Both);
            QFAIL("no error raised");
        } catch (const PortError &error) {
            // Only part of the text is checked, as it has to hold for the three operations alike.
            QVERIFY2(error.message().contains("disconnected"), qPrintable(error.message()));
        }
        // The error leaves the port open for whoever closes it.
        QVERIFY(port.isOpen());
        port.close();
        QVERIFY(!port.isOpen());
    }

    void hangUpDuringRead()
    {
        ComPort port;
        attach(port);
        ComTimeouts timeouts = shortTimeouts();
        timeouts.readTotalConstant = 30000;
        port.setTimeouts(timeouts);
        port.open();
        // The 20 ms give the read time to start waiting, so that the hang-up arrives during the
        // wait and not before it.
        std::thread unplug([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            m_peer->closeMaster();
        });
        char buffer[9] = {};
        QElapsedTimer clock;
        clock.start();
        bool raised = false;
        try {
            port.read(buffer, 9);
        } catch (const PortError &error) {
            raised =
                error.message() ==
                QStringLiteral("COM4 (%1): the device was disconnected").arg(m_peer->slavePath());
        }
        // The thread is joined before the checks: a failing check returns from the function, and
        // destroying a thread that is still joinable ends the whole program. For the same reason
        // the catch only notes the result.
        unplug.join();
        QVERIFY(raised);
        // Well below the 30 s total, so the hang-up and not the time-out ended the read.
        QVERIFY(clock.elapsed() < 10000);
    }

    void stopDescriptorEndsAWaitAtOnce_data()
    {
        QTest::addColumn<bool>("alreadyAsked");
        QTest::newRow("a stop asked before the read") << true;
        QTest::newRow("a stop asked while the reply is awaited") << false;
    }
    void stopDescriptorEndsAWaitAtOnce()
    {
        QFETCH(bool, alreadyAsked);
        // Declared before the port and so destroyed after it: the descriptor the port watches
        // stays open as long as the port exists.
        Pipe stop;
        ComPort port;
        attach(port);
        ComTimeouts timeouts = shortTimeouts();
        timeouts.readTotalConstant = 30000; // a silent instrument
        port.setTimeouts(timeouts);
        // The descriptor is handed over before open(), and the port watches it while it waits for
        // a reply.
        port.setStopDescriptor(stop.readEnd());
        port.open();
        // Bytes that wait are no reason to go on: the stop ends the exchange all the same.
        m_peer->send("12");
        if (alreadyAsked)
            QCOMPARE(::write(stop.writeEnd(), "x", 1), ssize_t(1));
        // Asked for once the request has gone out, as a signal would come meanwhile.
        std::thread asker([&] {
            // In the second row the peer first receives the request byte and only then is the stop
            // written, so it cannot come before the request has gone out.
            if (!alreadyAsked && m_peer->receive(1).size() == 1) [[maybe_unused]]
                const ssize_t written = ::write(stop.writeEnd(), "x", 1);
        });
        // The write succeeds in both rows; even a stop asked for beforehand shows only in the read
        // that follows.
        QCOMPARE(port.write("\x00", 1), 1);
        char buffer[9] = {};
        bool stopped = false;
        try {
            port.read(buffer, 9);
        } catch (const StopRequested &) {
            stopped = true;
        }
        // Joined before the first check that can return early after the read, as a thread left
        // joinable would end the program.
        asker.join();
        QVERIFY(stopped);
        // Watched, never read: whoever asked for the stop still finds it there.
        pollfd entry{stop.readEnd(), POLLIN, 0};
        // A poll that does not wait still finds the byte, so the port has not consumed it.
        QCOMPARE(::poll(&entry, 1, 0), 1);
        QVERIFY(port.isOpen());
        port.close();
    }

    void stopDescriptorWithoutWriterTellsNothing()
    {
        ComPort port;
        attach(port);
        port.setTimeouts(shortTimeouts());
        // Its writer gone, the descriptor reports a hang-up, never a stop.
        Pipe stop;
        // With no writer left, poll reports POLLHUP on the read end and no POLLIN. Taking that for
        // a stop would end each exchange at once, while here both bytes must come through.
        stop.closeWrite();
        port.setStopDescriptor(stop.readEnd());
        port.open();
        m_peer->send("ab");
        char buffer[9] = {};
        QCOMPARE(port.read(buffer, 9), 2);
        QCOMPARE(QByteArray(buffer, 2), QByteArray("ab"));
        port.close();
    }

    void lockFilePidReadsTheOwner_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("pid");
        QTest::newRow("usual form") << QByteArray("      4242\n") << 4242;
        QTest::newRow("no line feed") << QByteArray("      4242") << 4242;
        QTest::newRow("bare digits") << QByteArray("17") << 17;
        // The highest value accepted is INT_MAX. One more, 2147483648, is refused two groups
        // further down.
        QTest::newRow("highest pid") << QByteArray("2147483647\n") << INT_MAX;
        // From here on no owner can be read. The 0 in the column stands for that, since
        // value_or(0) turns a missing owner into 0 and no lock can name PID 0.
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("blanks only") << QByteArray("          ") << 0;
        QTest::newRow("zero") << QByteArray("         0\n") << 0;
        QTest::newRow("negative") << QByteArray("        -5\n") << 0;
        QTest::newRow("beyond pid range") << QByteArray("2147483648\n") << 0;
        // The number itself would be 42, but it takes eleven characters where the form allows ten.
        QTest::newRow("eleven digits") << QByteArray("00000000042\n") << 0;
        QTest::newRow("text") << QByteArray("garbage\n") << 0;
        QTest::newRow("digits then text") << QByteArray("      42ab\n") << 0;
        QTest::newRow("two numbers") << QByteArray("  12 34\n") << 0;
        QTest::newRow("binary pid") << QByteArray("\x2a\x10\x00\x00", 4) << 0;
    }
    void lockFilePidReadsTheOwner()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, pid);
        const std::optional<qint64> owner = lockFilePid(content);
        // Returning no owner and returning 0 look the same to this check.
        QCOMPARE(owner.value_or(0), qint64(pid));
    }

    void resolvedOncePerConnection()
    {
        QStringList asked;
        const QString device = m_peer->slavePath();
        ComPort port;
        port.setDeviceResolver([&asked, device](const QString &name) {
            asked << name;
            return device;
        });
        const auto exchanges = [&port](int count) {
            for (int i = 0; i < count; ++i) {
                port.open();
                port.close();
            }
        };
        // Without a connection every exchange resolves, so a changed port map is seen at once.
        port.setPortName("COM7");
        exchanges(2);
        QCOMPARE(asked, QStringList({"COM7", "COM7"}));

        asked.clear();
        port.beginConnection();
        exchanges(3);
        // The name normalises to COM7 again, so it counts as unchanged and the device already
        // found is kept.
        port.setPortName("com7");
        exchanges(1);
        QCOMPARE(asked, QStringList({"COM7"}));
        // Another name within the connection drops the device found before and resolves once more,
        // but only at the first of the two exchanges.
        port.setPortName("COM9");
        exchanges(2);
        QCOMPARE(asked, QStringList({"COM7", "COM9"}));
        port.endConnection();
        port.beginConnection();
        exchanges(2);
        // The second connection asks for COM9 again although the name is the same: what was
        // resolved lasts only until the connection ends.
        QCOMPARE(asked, QStringList({"COM7", "COM9", "COM9"}));

        QStringList askedAnew;
        // A new resolver makes the old answer worthless, so the next open asks it, even in the
        // middle of a connection and with the name unchanged.
        port.setDeviceResolver([&askedAnew, device](const QString &name) {
            askedAnew << name;
            return device;
        });
        exchanges(2);
        QCOMPARE(askedAnew, QStringList({"COM9"}));
        port.endConnection();
    }

    void connectionHoldsTheLockBetweenExchanges()
    {
        ComPort port;
        attach(port);
        port.beginConnection();
        QVERIFY(port.inConnection());
        port.open();
        // The port is closed but the connection goes on, and with it the lock file checked below.
        port.close();
        struct stat first = {};
        QCOMPARE(::lstat(QFile::encodeName(lockPath()).constData(), &first), 0);
        for (int exchange = 0; exchange < 3; ++exchange) {
            port.open();
            port.close();
        }
        // The same file all along, and another program is kept off while the port is closed.
        struct stat now = {};
        QCOMPARE(::lstat(QFile::encodeName(lockPath()).constData(), &now), 0);
        // The same inode after three more exchanges shows that the lock was kept and not removed
        // and made anew, which would leave a gap for another program.
        QCOMPARE(now.st_ino, first.st_ino);
        QCOMPARE(readLock(), lockContentOf(::getpid()));
        QCOMPARE(port.lockPath(), lockPath());
        // The port is closed here, so nothing but the lock file can keep the other process out.
        QCOMPARE(otherProgramOpens(), QStringLiteral("in use"));

        port.endConnection();
        QVERIFY(!port.inConnection());
        QVERIFY(!port.isOpen());
        QVERIFY(!QFile::exists(lockPath()));
        QCOMPARE(otherProgramOpens(), QStringLiteral("opened"));
    }

    void endConnectionClosesAnOpenPort()
    {
        ComPort port;
        attach(port);
        port.endConnection(); // nothing to end
        port.beginConnection();
        port.open();
        port.endConnection();
        QVERIFY(!port.isOpen());
        QVERIFY(!QFile::exists(lockPath()));
        // exclusive() gives no value where the kernel cannot tell, and that passes here as not
        // exclusive.
        QCOMPARE(m_peer->exclusive().value_or(false), false);
        {
            ComPort destroyed;
            attach(destroyed);
            destroyed.beginConnection();
            destroyed.open();
            destroyed.close();
            // Closing within a connection keeps the lock, so the destructor is what has to end the
            // connection and remove it.
            QVERIFY(QFile::exists(lockPath()));
        }
        QVERIFY(!QFile::exists(lockPath()));
    }

    void portsOfOneProgramShareTheLock()
    {
        ComPort connection;
        attach(connection);
        connection.beginConnection();
        connection.open();
        const QByteArray held = readLock();

        // A second port of the same program, as a test probe: kept off while the connection has
        // the port open, let in between two exchanges.
        ComPort probe;
        attach(probe);
        QCOMPARE(openFailure(probe),
                 QStringLiteral("COM4 (%1) is in use by another program").arg(m_peer->slavePath()));
        connection.close();
        probe.open();
        QVERIFY(probe.isOpen());
        probe.close();
        // The probe's close must leave the lock to the connection it belongs to. Had it been
        // removed, another program could come in between two exchanges.
        QCOMPARE(readLock(), held);

        connection.open();
        QVERIFY(connection.isOpen());
        connection.endConnection();
        QVERIFY(!QFile::exists(lockPath()));
    }

    void processesNeverShareThePort()
    {
        // Each process takes the port over and over, half of them for a connection of a few
        // exchanges, and checks that it is alone while it holds it.
        constexpr int kProcesses = 4;
        // Each process has to get the port 40 times and may try 20000 times, so a lock that is
        // never given back fails the count below instead of looping for ever.
        constexpr int kHolds = 40;
        constexpr int kAttempts = 20000;
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QByteArray holder = QFile::encodeName(scratch.filePath("holder"));
        Pipe results;
        std::vector<pid_t> children;
        for (int child = 0; child < kProcesses; ++child) {
            children.push_back(inChild([&, child] {
                results.closeRead();
                int holds = 0;
                int overlaps = 0;
                for (int attempt = 0; attempt < kAttempts && holds < kHolds; ++attempt) {
                    // A new port for each attempt: when the open fails, `continue` destroys it and
                    // so ends the connection it had begun.
                    ComPort port;
                    attach(port);
                    const bool connection = child % 2 == 0;
                    if (connection)
                        port.beginConnection();
                    try {
                        port.open();
                    } catch (const PortError &) {
                        sched_yield();
                        continue;
                    }
                    ++holds;
                    // A marker apart from the lock under test. O_CREAT with O_EXCL succeeds only
                    // while the file is missing, so a failure means that another process believes
                    // it holds the port too.
                    const int alone = ::open(holder.constData(), O_CREAT | O_EXCL | O_WRONLY, 0600);
                    if (alone < 0) {
                        ++overlaps;
                    } else {
                        ::close(alone);
                        // A connection closes and reopens the port while its marker still stands.
                        // A process that slipped in between would run into the marker. These opens
                        // are outside the try block, so a refusal makes the child exit with 100.
                        for (int exchange = 0; connection && exchange < 3; ++exchange) {
                            port.close();
                            sched_yield();
                            port.open();
                        }
                        // The marker is removed while the port is still held. After the release
                        // the next holder could find it and count an overlap that never was.
                        sched_yield();
                        ::unlink(holder.constData());
                    }
                    port.endConnection();
                }
                // Both counts go out in one write, small enough for a pipe to keep whole, so the
                // reports of the four children cannot mix.
                const int counts[2] = {holds, overlaps};
                return ::write(results.writeEnd(), counts, sizeof counts) == sizeof counts ? 0 : 1;
            }));
        }
        // The parent's own write end has to go, or the loop below would never see end of file. It
        // ends when the last child has exited.
        results.closeWrite();
        int holds = 0;
        int overlaps = 0;
        int counts[2];
        while (::read(results.readEnd(), counts, sizeof counts) == sizeof counts) {
            holds += counts[0];
            overlaps += counts[1];
        }
        for (const pid_t child : children)
            QCOMPARE(waitFor(child), 0);
        QCOMPARE(overlaps, 0);
        // 4 * 40 = 160 holds: besides never overlapping, no process was kept out for good.
        QCOMPARE(holds, kProcesses * kHolds);
        QVERIFY(!QFile::exists(lockPath()));
    }

    void staleLockGoesToOneProcessOnly_data()
    {
        QTest::addColumn<bool>("emptyLock");
        QTest::newRow("owner gone") << false;
        QTest::newRow("old empty lock") << true;
    }
    void staleLockGoesToOneProcessOnly()
    {
        QFETCH(bool, emptyLock);
        constexpr int kProcesses = 4;
        constexpr int kRounds = 15;
        const QByteArray stale = emptyLock ? QByteArray() : lockContentOf(deadPid());
        for (int round = 0; round < kRounds; ++round) {
            QVERIFY(writeFile(lockPath(), stale));
            // A minute of age lets the empty lock pass for one left behind and not for one that is
            // just being written.
            QVERIFY(age(lockPath(), 60));
            Pipe start;
            Pipe results;
            Pipe release;
            std::vector<pid_t> children;
            for (int child = 0; child < kProcesses; ++child) {
                children.push_back(inChild([&] {
                    // Each child drops the inherited ends it does not use. Its copy of the start
                    // pipe's write end would hold back the end of file that lets the children go.
                    start.closeWrite();
                    results.closeRead();
                    release.closeWrite();
                    char byte;
                    readByte(start.readEnd(), byte); // all at once, when the parent lets go
                    ComPort port;
                    attach(port);
                    port.beginConnection();
                    // The connection holds the lock with the port closed: only the lock file
                    // keeps the others off.
                    bool taken = false;
                    try {
                        port.open();
                        port.close();
                        taken = true;
                    } catch (const PortError &) {
                    }
                    const char result = taken ? '1' : '0';
                    if (::write(results.writeEnd(), &result, 1) != 1)
                        return 1;
                    // The winner keeps its connection until the parent closes the release pipe,
                    // which happens only after the results are in. Without this wait one child
                    // could finish and a second one rightly take the free lock.
                    readByte(release.readEnd(), byte);
                    port.endConnection();
                    return 0;
                }));
            }
            start.closeRead();
            results.closeWrite();
            release.closeRead();
            // The parent's write end goes last, after the forks. Once the children have closed
            // theirs too, the blocked reads see end of file and the race for the stale lock
            // begins.
            start.closeWrite();
            int taken = 0;
            char result;
            // Waits for one answer from each child and stops early when the pipe ends because a
            // child died.
            for (int child = 0; child < kProcesses && readByte(results.readEnd(), result); ++child)
                taken += result == '1';
            release.closeWrite();
            for (const pid_t child : children)
                QCOMPARE(waitFor(child), 0);
            // Two holders would mean that one process removed the lock another had just taken
            // over; none would mean that the stale lock was never cleared.
            QVERIFY2(taken == 1,
                     qPrintable(QStringLiteral("round %1: %2 holders").arg(round).arg(taken)));
            QVERIFY(!QFile::exists(lockPath()));
        }
    }

    void lockThatIsNoFileRefusesWithoutBlocking_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("symlink to a stale lock") << "symlink";
        QTest::newRow("directory") << "directory";
    }
    void lockThatIsNoFileRefusesWithoutBlocking()
    {
        QFETCH(QString, kind);
        const QByteArray path = QFile::encodeName(lockPath());
        if (kind == "fifo") {
            // Opening a FIFO for reading waits until a writer appears, so a plain open of the lock
            // path would hang on this one.
            QCOMPARE(::mkfifo(path.constData(), 0644), 0);
        } else if (kind == "symlink") {
            const QString target = m_locks->filePath("elsewhere");
            // The target is a stale lock that could be taken over if it were a file at the lock
            // path. Reached through a link it has to be refused.
            QVERIFY(writeFile(target, lockContentOf(deadPid())));
            QCOMPARE(::symlink(QFile::encodeName(target).constData(), path.constData()), 0);
        } else {
            QCOMPARE(::mkdir(path.constData(), 0755), 0);
        }
        struct stat before = {};
        // lstat looks at the link itself; stat would follow it to its target.
        QCOMPARE(::lstat(path.constData(), &before), 0);

        ComPort port;
        attach(port);
        std::promise<QString> failure;
        std::future<QString> outcome = failure.get_future();
        // The open runs in a thread of its own, so that a blocked one is noticed after 10 seconds
        // and reported as a failure.
        std::thread opener([&] { failure.set_value(openFailure(port)); });
        if (outcome.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let a reader stuck on the FIFO go, so that the test can end.
            const int writer = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
            // Without a reader this kind of open fails at once. With one it succeeds, and the
            // close that follows gives the reader its end of file.
            if (writer >= 0)
                ::close(writer);
            opener.join();
            QFAIL("the open blocked on the lock file");
        }
        opener.join();
        const QString message = outcome.get();
        QCOMPARE(message, QStringLiteral("COM4 (%1) is in use by another program: its lock file "
                                         "%2 is not a regular file")
                              .arg(m_peer->slavePath(), lockPath()));
        QVERIFY(!port.isOpen());
        struct stat after = {};
        QCOMPARE(::lstat(path.constData(), &after), 0);
        // The same inode and mode show that the entry was neither replaced nor altered.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
    }

    void foreignLockIsLeftOnRelease_data()
    {
        QTest::addColumn<QString>("replacement");
        QTest::newRow("another program's lock") << "other";
        QTest::newRow("rewritten in place") << "rewritten";
        QTest::newRow("fifo") << "fifo";
    }
    void foreignLockIsLeftOnRelease()
    {
        QFETCH(QString, replacement);
        const QByteArray path = QFile::encodeName(lockPath());
        const QByteArray foreign = lockContentOf(1); // init: alive for as long as we are
        ComPort port;
        attach(port);
        port.open();
        // Someone took the lock away from us while we had the port, in one of these ways.
        if (replacement == "other") {
            const QString fresh = m_locks->filePath("fresh");
            QVERIFY(writeFile(fresh, foreign));
            // The rename puts another file in place of ours, with an inode of its own.
            QCOMPARE(::rename(QFile::encodeName(fresh).constData(), path.constData()), 0);
        } else if (replacement == "rewritten") {
            QFile lock(lockPath());
            QVERIFY(lock.open(QIODevice::ReadWrite));
            // Here the inode stays ours and only the content changes, both being 11 bytes long. To
            // tell whose lock it is, the release has to look at the content as well.
            QCOMPARE(lock.write(foreign), foreign.size());
        } else {
            QCOMPARE(::unlink(path.constData()), 0);
            // The release must neither delete the FIFO nor block while looking at it.
            QCOMPARE(::mkfifo(path.constData(), 0644), 0);
        }
        port.close();
        struct stat left = {};
        QCOMPARE(::lstat(path.constData(), &left), 0);
        if (replacement == "fifo")
            QVERIFY(S_ISFIFO(left.st_mode));
        else
            QCOMPARE(readLock(), foreign);
    }

    void refusedOpenLeavesTheHolderExclusive_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::newRow("program with a lock file") << "locking program";
        QTest::newRow("program without a lock file") << "exclusive only";
        QTest::newRow("port of this program") << "own port";
    }
    void refusedOpenLeavesTheHolderExclusive()
    {
        QFETCH(QString, holder);
        // An empty result means that the kernel cannot be asked, and the state this test compares
        // would then be unknown.
        if (!m_peer->exclusive())
            QSKIP("this kernel does not tell whether a terminal is exclusive (no TIOCGEXCL)");
        std::unique_ptr<ComPort> ownPort;
        if (holder == "own port") {
            ownPort = std::make_unique<ComPort>();
            attach(*ownPort);
            ownPort->open();
        } else {
            // The holder has the terminal open (the peer's descriptor) and exclusive.
            QCOMPARE(::ioctl(m_peer->slave(), TIOCEXCL), 0);
            // For "exclusive only" no lock file is written, so the terminal's exclusive state is
            // the only sign of a holder.
            if (holder == "locking program")
                QVERIFY(writeFile(lockPath(), lockContentOf(1)));
        }
        QCOMPARE(m_peer->exclusive(), std::optional<bool>(true));

        ComPort port;
        attach(port);
        QCOMPARE(openFailure(port),
                 QStringLiteral("COM4 (%1) is in use by another program").arg(m_peer->slavePath()));
        QVERIFY(!port.isOpen());
        // The refused port must not clear the exclusive state on its way out. It belongs to the
        // terminal, so the holder would lose its protection without noticing.
        QCOMPARE(m_peer->exclusive(), std::optional<bool>(true));
        if (ownPort) {
            QVERIFY(ownPort->isOpen());
            QVERIFY(QFile::exists(lockPath()));
        }
        ::ioctl(m_peer->slave(), TIOCNXCL);
    }

    void lockBeingWrittenIsWaitedFor()
    {
        // A program of the old school creates its lock empty and writes its PID a moment later.
        Pipe created;
        Pipe done;
        const QByteArray path = QFile::encodeName(lockPath());
        const pid_t writer = inChild([&] {
            created.closeRead();
            done.closeWrite();
            const int fd = ::open(path.constData(), O_CREAT | O_EXCL | O_WRONLY, 0644);
            // The byte tells the parent that the file exists and is still empty. The PID follows
            // 150 ms later.
            if (fd < 0 || ::write(created.writeEnd(), "c", 1) != 1)
                return 1;
            ::usleep(150 * 1000);
            const QByteArray pid = lockContentOf(::getpid());
            if (::write(fd, pid.constData(), size_t(pid.size())) != pid.size())
                return 1;
            ::close(fd);
            char byte;
            readByte(done.readEnd(), byte); // alive until the parent has looked
            return 0;
        });
        created.closeWrite();
        done.closeRead();
        char byte;
        // From here on the lock file is sure to exist, so the open below meets a lock without a
        // PID.
        QVERIFY(readByte(created.readEnd(), byte));

        ComPort port;
        attach(port);
        // An open that took the empty file for a stale lock would succeed. It has to wait for the
        // PID and then refuse.
        const QString failure = openFailure(port);
        const QByteArray content = readLock();
        // The writer may end only now: had it gone earlier, its lock would have been stale and the
        // takeover correct.
        done.closeWrite();
        QCOMPARE(waitFor(writer), 0);
        QCOMPARE(failure,
                 QStringLiteral("COM4 (%1) is in use by another program").arg(m_peer->slavePath()));
        QCOMPARE(content, lockContentOf(writer));
    }

    void lockWithoutPidIsTakenOnceSettled_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("ageSeconds");
        QTest::newRow("old and empty") << QByteArray() << 120;
        QTest::newRow("old and blank") << QByteArray("     ") << 120;
        QTest::newRow("old text") << QByteArray("garbage\n") << 120;
        QTest::newRow("young and empty") << QByteArray() << 0;
    }
    void lockWithoutPidIsTakenOnceSettled()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, ageSeconds);
        // Short enough for the young lock to settle at once; the old ones are older than it.
        const int savedSettle = LockFile::settleTime();
        // The old locks are 120 s old against a settle time of 60 s, so they count as settled from
        // the start. The new one has to age 50 ms while the open waits.
        LockFile::setSettleTime(ageSeconds ? 60000 : 50);
        QVERIFY(writeFile(lockPath(), content));
        QVERIFY(age(lockPath(), ageSeconds));
        ComPort port;
        attach(port);
        const QString failure = openFailure(port);
        // Put back before the first check on the result, because a failing check returns and would
        // leave the short time to later tests.
        LockFile::setSettleTime(savedSettle);
        QCOMPARE(failure, QString());
        QVERIFY(port.isOpen());
        QCOMPARE(readLock(), lockContentOf(::getpid()));
        port.close();
        QVERIFY(!QFile::exists(lockPath()));
        // Looks at hidden and special files too, so that a temporary file left over from making
        // the lock would show.
        QCOMPARE(QDir(m_locks->path()).entryList(QDir::Files | QDir::System | QDir::Hidden),
                 QStringList());
    }

    void staleOwnFilesAreRemovedWhenALockIsTaken()
    {
        // A process killed between writing its lock and linking it leaves its own file behind.
        const QString folder = m_locks->path() + QLatin1Char('/');
        // The form is LTMP, the maker's PID and six characters, joined by dots. This one has a
        // dead maker and is the only entry that may be removed.
        const QString dead = QStringLiteral("LTMP.%1.aB3xYz").arg(deadPid());
        const QString deadFolder = QStringLiteral("LTMP.%1.fOlDer").arg(deadPid());
        const QStringList kept{
            QStringLiteral("LTMP.1.k3Ep1t"),                   // its maker runs
            QStringLiteral("LTMP.%1.mInE00").arg(::getpid()),  // this process's own
            QStringLiteral("LTMP.%1").arg(deadPid()),          // not of our form
            QStringLiteral("LTMP.%1.toolong7").arg(deadPid()), // nor this
            QStringLiteral("LTMPX%1.aB3xYz").arg(deadPid()),   // nor this
            QStringLiteral("notes.%1.aB3xYz").arg(deadPid()),  // nor this
            deadFolder,                                        // a folder is never ours
        };
        QVERIFY(writeFile(folder + dead, QByteArray()));
        for (const QString &name : kept) {
            // The folder is made separately below; writing a file under its name would spoil the
            // case.
            if (name != deadFolder)
                QVERIFY(writeFile(folder + name, lockContentOf(1)));
        }
        QVERIFY(QDir(folder).mkdir(deadFolder));

        ComPort port;
        attach(port);
        port.beginConnection();
        port.open();
        QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                                  QDir::NoDotAndDotDot);
        QVERIFY2(!left.contains(dead), qPrintable(left.join(' ')));
        for (const QString &name : kept)
            QVERIFY2(left.contains(name), qPrintable(name));
        // The connection is still running, so its own lock is there beside the files that were
        // kept.
        QVERIFY(left.contains(QFileInfo(lockPath()).fileName()));
        // The seven kept entries and the lock make eight. One more would be a temporary file that
        // the port itself forgot.
        QCOMPARE(left.size(), kept.size() + 1);
        port.endConnection();
    }

    void lockFollowsTheDeviceBehindALink_data()
    {
        QTest::addColumn<bool>("newDeviceHeld");
        QTest::newRow("the new device is free") << false;
        QTest::newRow("another program holds the new device") << true;
    }
    void lockFollowsTheDeviceBehindALink()
    {
        QFETCH(bool, newDeviceHeld);
        // A converter comes back under another device name; its by-id link re-points there.
        PtyPeer next;
        QVERIFY(next.ready());
        QTemporaryDir links;
        const QString link = links.filePath(QStringLiteral("usb-FTDI_meter-if00-port0"));
        const auto pointLinkAt = [&](const QString &device) {
            ::unlink(QFile::encodeName(link).constData());
            return ::symlink(QFile::encodeName(device).constData(),
                             QFile::encodeName(link).constData()) == 0;
        };
        QVERIFY(pointLinkAt(m_peer->slavePath()));
        // The lock expected for the second terminal, named as lockPath() names the first one's.
        QString nextLock = next.slavePath().mid(5);
        nextLock = m_locks->path() + "/LCK.." + nextLock.replace('/', '_');

        ComPort port;
        port.setTimeouts(shortTimeouts());
        port.setDeviceResolver([link](const QString &) { return link; });
        port.beginConnection();
        port.open();
        // The port is closed but still holds the first device's lock when the link is turned to
        // the other terminal.
        port.close();
        QCOMPARE(port.lockPath(), lockPath());
        QCOMPARE(readLock(), lockContentOf(::getpid()));

        // The resolver still returns the same link path, so the port can notice the change only by
        // following the link again at the next open.
        QVERIFY(pointLinkAt(next.slavePath()));
        if (newDeviceHeld)
            QVERIFY(writeFile(nextLock, lockContentOf(1)));
        if (newDeviceHeld) {
            try {
                port.open();
                QFAIL("the port opened a device that another program holds");
            } catch (const PortError &error) {
                QCOMPARE(error.reason(), PortError::Reason::InUse);
                QCOMPARE(error.holder(), std::optional<qint64>(1));
            }
            // The failed open must not fall back to the old device.
            QVERIFY(!port.isOpen());
            QCOMPARE(QFile(nextLock).size(), lockContentOf(1).size()); // left to its holder
        } else {
            port.open();
            QCOMPARE(port.lockPath(), nextLock);
            QFile lock(nextLock);
            QVERIFY(lock.open(QIODevice::ReadOnly));
            QCOMPARE(lock.readAll(), lockContentOf(::getpid()));
            // The bytes go to the device that is locked.
            QCOMPARE(port.write("\x00", 1), 1);
            // Received at the second terminal, so the port has not kept writing to the first one.
            QCOMPARE(next.receive(1), QByteArray(1, '\0'));
            port.close();
        }
        // The old device's lock is given back either way.
        QVERIFY(!QFile::exists(lockPath()));
        port.endConnection();
        QVERIFY(!QFile::exists(lockPath()));
        // Our own lock on the new device is gone after the connection, while that of the other
        // program stays.
        QCOMPARE(QFile::exists(nextLock), newDeviceHeld);
    }

    void settingsComeBackAfterAnotherProgramChangedThem()
    {
        ComPort port;
        attach(port);
        port.beginConnection();
        port.open();
        port.close();
        // Between two exchanges a program that ignores lock files cooks the line.
        termios cooked{};
        // Changes the line through the peer's descriptor, starting from the current settings so
        // that only the listed flags and the speed differ.
        QCOMPARE(::tcgetattr(m_peer->slave(), &cooked), 0);
        cooked.c_lflag |= ICANON | ECHO | ISIG;
        cooked.c_iflag |= ICRNL | IXON;
        cooked.c_oflag |= OPOST;
        QCOMPARE(::cfsetspeed(&cooked, B9600), 0);
        QCOMPARE(::tcsetattr(m_peer->slave(), TCSANOW, &cooked), 0);

        // Each open within the connection has to apply the settings again. Relying on those from
        // the first open would leave the line at 9600 baud and bound to whole lines.
        port.open();
        termios settings{};
        QCOMPARE(::tcgetattr(m_peer->slave(), &settings), 0);
        QCOMPARE(::cfgetispeed(&settings), speed_t(B19200));
        QCOMPARE(::cfgetospeed(&settings), speed_t(B19200));
        QCOMPARE(settings.c_iflag & (IXON | ICRNL), tcflag_t(0));
        QCOMPARE(settings.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
        QCOMPARE(settings.c_oflag & OPOST, tcflag_t(0));
        port.endConnection();
    }

private:
    // The resolver takes a copy of the path and ignores the port name, so whichever COM number a
    // port has leads to this test's terminal.
    void attach(ComPort &port)
    {
        const QString device = m_peer->slavePath();
        port.setDeviceResolver([device](const QString &) { return device; });
    }

    QString lockPath() const
    {
        // Drops the five characters of "/dev/" and replaces the remaining slashes: /dev/pts/3
        // gives "pts/3" and the lock file LCK..pts_3.
        QString name = m_peer->slavePath().mid(5);
        name.replace('/', '_');
        return m_locks->path() + "/LCK.." + name;
    }

    QByteArray readLock() const
    {
        // A missing file gives a marker text, so that it cannot be mistaken for an empty lock.
        QFile lock(lockPath());
        return lock.open(QIODevice::ReadOnly) ? lock.readAll() : QByteArray("<no lock file>");
    }

    // What another program gets when it tries the port now: "in use", "opened" or the error.
    QString otherProgramOpens()
    {
        // The child makes a port of its own under its own PID, so the lock held by the parent is a
        // foreign one to it. Its exit codes are 0 for refused, 1 for opened and 2 for another
        // error.
        const pid_t child = inChild([this] {
            ComPort port;
            attach(port);
            const QString failure = openFailure(port);
            if (failure.isEmpty()) {
                // Closed by hand, because the lock file has to be gone before the child exits and
                // the parent looks.
                port.close();
                return 1;
            }
            return failure.endsWith(QLatin1String("is in use by another program")) ? 0 : 2;
        });
        switch (waitFor(child)) {
        case 0:
            return QStringLiteral("in use");
        case 1:
            return QStringLiteral("opened");
        // Takes in the child's code 2, the 100 of an unexpected exception and the -1 of a child
        // that was killed.
        default:
            return QStringLiteral("failed otherwise");
        }
    }

    // Made anew by init() and dropped by cleanup(); a skipped test may leave the lock folder
    // unset.
    std::unique_ptr<PtyPeer> m_peer;
    std::unique_ptr<QTemporaryDir> m_locks;
    QString m_savedLockDirectory;
};

PMETER_TEST_MAIN(TestComPort)

#include "test_comport.moc"
