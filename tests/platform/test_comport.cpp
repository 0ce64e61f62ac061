#include "comport.h"
#include "exception.h"
#include "ptypeer.h"
#include "testmain.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// Waits until the tty has bytes for its reader, so a test knows they have arrived.
bool waitReadable(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 5000) == 1;
}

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

class TestComPort : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_savedLockDirectory = ComPort::lockDirectory(); }
    void cleanupTestCase() { ComPort::setLockDirectory(m_savedLockDirectory); }

    void init()
    {
        m_peer = std::make_unique<PtyPeer>();
        if (!m_peer->ready())
            QSKIP("no pseudo-terminal available here");
        m_locks = std::make_unique<QTemporaryDir>();
        QVERIFY(m_locks->isValid());
        ComPort::setLockDirectory(m_locks->path());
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
        port.setPort(given);
        QCOMPARE(port.Port(), expected);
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
        port.setPort("com7");
        port.setConnected(true);
        port.setConnected(false);
        port.setPort("com9");
        port.setConnected(true);
        port.setConnected(true);
        QCOMPARE(asked, QStringList({"COM7", "COM9"}));
        QCOMPARE(port.devicePath(), device);
    }

    void openAndClose()
    {
        ComPort port;
        attach(port);
        QVERIFY(!port.Connected());
        port.setConnected(true);
        QVERIFY(port.Connected());

        termios settings{};
        QCOMPARE(::tcgetattr(m_peer->slave(), &settings), 0);
        QCOMPARE(::cfgetispeed(&settings), speed_t(B19200));
        QCOMPARE(::cfgetospeed(&settings), speed_t(B19200));
        QCOMPARE(settings.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));
        QVERIFY(settings.c_cflag & CLOCAL);
        QVERIFY(settings.c_cflag & CREAD);
        QCOMPARE(settings.c_iflag & (IXON | IXOFF | IXANY | ICRNL), tcflag_t(0));
        QCOMPARE(settings.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
        QCOMPARE(settings.c_oflag & OPOST, tcflag_t(0));

        port.setConnected(false);
        QVERIFY(!port.Connected());
        port.setConnected(false);
        QVERIFY(!port.Connected());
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
        QTest::newRow("pause after first bytes")
            << QByteArray("abc") << 9 << 30000 << QByteArray("abc");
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
        port.setConnected(true);
        m_peer->send(sent);

        QByteArray buffer(16, '\xEE');
        QElapsedTimer clock;
        clock.start();
        const int got = port.Read(buffer.data(), count);
        const qint64 elapsed = clock.elapsed();

        QCOMPARE(got, expected.size());
        QCOMPARE(buffer.left(got), expected);
        QCOMPARE(buffer.mid(got), QByteArray(16 - got, '\xEE'));
        QVERIFY2(elapsed < 10000, qPrintable(QString::number(elapsed)));
        if (expected.isEmpty())
            QVERIFY2(elapsed >= total, qPrintable(QString::number(elapsed)));
    }

    void totalGrowsWithCount()
    {
        ComPort port;
        attach(port);
        ComTimeouts timeouts = shortTimeouts();
        timeouts.readTotalConstant = 100;
        timeouts.readTotalPerByte = 100;
        port.setTimeouts(timeouts);
        port.setConnected(true);
        char buffer[4];
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(port.Read(buffer, 4), 0);
        QVERIFY2(clock.elapsed() >= 500, qPrintable(QString::number(clock.elapsed())));
    }

    void bytesAfterTheEndStayQueued()
    {
        ComPort port;
        attach(port);
        port.setConnected(true);
        m_peer->send("0123456789AB");
        QByteArray first(9, '\0');
        QCOMPARE(port.Read(first.data(), 9), 9);
        QCOMPARE(first, QByteArray("012345678"));
        QByteArray second(9, '\0');
        QCOMPARE(port.Read(second.data(), 9), 3);
        QCOMPARE(second.left(3), QByteArray("9AB"));
    }

    void bytesSentWhileClosedArriveAtOpen()
    {
        ComPort port;
        attach(port);
        m_peer->send("early");
        port.setConnected(true);
        QByteArray buffer(5, '\0');
        QCOMPARE(port.Read(buffer.data(), 5), 5);
        QCOMPARE(buffer, QByteArray("early"));
    }

    void writeArrivesAtPeer()
    {
        ComPort port;
        attach(port);
        port.setConnected(true);
        const QByteArray frame("\x00\x53\x54\xFF\x0A\x0D", 6);
        QCOMPARE(port.Write(frame.constData(), frame.size()), frame.size());
        QCOMPARE(m_peer->receive(frame.size()), frame);
    }

    void writeTimeOutIsNoError()
    {
        ComPort port;
        attach(port);
        port.setTimeouts(shortTimeouts());
        port.setConnected(true);
        // Nobody reads the master, so the pseudo-terminal's buffers fill up.
        const QByteArray block(4 << 20, 'x');
        const int sent = port.Write(block.constData(), block.size());
        QVERIFY(sent > 0);
        QVERIFY(sent < block.size());
    }

    void clearInputDiscardsQueuedBytes()
    {
        ComPort port;
        attach(port);
        port.setTimeouts(shortTimeouts());
        port.setConnected(true);
        m_peer->send("stale");
        QVERIFY(waitReadable(m_peer->slave()));
        port.ClearBuffer(true, false);
        m_peer->send("new");
        QByteArray buffer(8, '\0');
        QCOMPARE(port.Read(buffer.data(), 8), 3);
        QCOMPARE(buffer.left(3), QByteArray("new"));
    }

    void closedPortRaises()
    {
        ComPort port;
        attach(port);
        char buffer[1] = {};
        QVERIFY_THROWS_EXCEPTION(EComPort, port.Read(buffer, 1));
        QVERIFY_THROWS_EXCEPTION(EComPort, port.Write(buffer, 1));
        QVERIFY_THROWS_EXCEPTION(EComPort, port.ClearBuffer(true, true));
    }

    void openFailureLeavesPortClosed_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("text");
        QTest::newRow("no such device") << "/dev/pmeter-no-such-tty"
                                        << "Cannot open COM5 (/dev/pmeter-no-such-tty): ";
        QTest::newRow("not a terminal") << "/dev/null"
                                        << "Cannot open COM5 (/dev/null): ";
    }
    void openFailureLeavesPortClosed()
    {
        QFETCH(QString, device);
        QFETCH(QString, text);
        ComPort port;
        port.setPort("COM5");
        port.setDeviceResolver([device](const QString &) { return device; });
        try {
            port.setConnected(true);
            QFAIL("the open succeeded");
        } catch (const EComPort &error) {
            QVERIFY2(error.Message().startsWith(text), qPrintable(error.Message()));
        }
        QVERIFY(!port.Connected());
        QCOMPARE(QDir(m_locks->path()).entryList(QDir::Files), QStringList());
    }

    void lockFileWhileOpen()
    {
        ComPort port;
        attach(port);
        port.setConnected(true);
        QFile lock(lockPath());
        QVERIFY2(lock.open(QIODevice::ReadOnly), qPrintable(lock.fileName()));
        QCOMPARE(lock.readAll(),
                 QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + '\n');
        port.setConnected(false);
        QVERIFY(!QFile::exists(lockPath()));
    }

    void secondPortIsRefused()
    {
        ComPort first;
        attach(first);
        first.setConnected(true);
        ComPort second;
        attach(second);
        try {
            second.setConnected(true);
            QFAIL("the second open succeeded");
        } catch (const EComPort &error) {
            QCOMPARE(
                error.Message(),
                QStringLiteral("COM4 (%1) is in use by another program").arg(m_peer->slavePath()));
        }
        QVERIFY(!second.Connected());
        QVERIFY(first.Connected());
        QVERIFY(QFile::exists(lockPath()));

        first.setConnected(false);
        second.setConnected(true);
        QVERIFY(second.Connected());
    }

    void existingLock_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("takenOver");
        QTest::newRow("process gone") << QByteArray::number(INT_MAX).rightJustified(10, ' ') + '\n'
                                      << true;
        QTest::newRow("no pid") << QByteArray("garbage\n") << true;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("live process") << QByteArray("         1\n") << false;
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
        lock.close();

        ComPort port;
        attach(port);
        if (takenOver) {
            port.setConnected(true);
            QVERIFY(port.Connected());
            QVERIFY(lock.open(QIODevice::ReadOnly));
            QCOMPARE(lock.readAll().trimmed(), QByteArray::number(qint64(::getpid())));
            lock.close();
            port.setConnected(false);
            QVERIFY(!QFile::exists(lockPath()));
        } else {
            QVERIFY_THROWS_EXCEPTION(EComPort, port.setConnected(true));
            QVERIFY(!port.Connected());
            QVERIFY(lock.open(QIODevice::ReadOnly));
            QCOMPARE(lock.readAll(), content);
        }
    }

    void missingLockDirectoryIsNoFailure()
    {
        ComPort::setLockDirectory(m_locks->path() + "/missing");
        ComPort port;
        attach(port);
        port.setConnected(true);
        QVERIFY(port.Connected());
        QVERIFY(!QDir(m_locks->path() + "/missing").exists());
    }

    void destructorRemovesLock()
    {
        {
            ComPort port;
            attach(port);
            port.setConnected(true);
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
        port.setConnected(true);
        m_peer->closeMaster();
        char buffer[9] = {};
        try {
            if (operation == "read")
                port.Read(buffer, 9);
            else if (operation == "write")
                port.Write(buffer, 1);
            else
                port.ClearBuffer(true, true);
            QFAIL("no error raised");
        } catch (const EComPort &error) {
            QVERIFY2(error.Message().contains("disconnected"), qPrintable(error.Message()));
        }
        // The error leaves the port open for whoever closes it.
        QVERIFY(port.Connected());
        port.setConnected(false);
        QVERIFY(!port.Connected());
    }

    void hangUpDuringRead()
    {
        ComPort port;
        attach(port);
        ComTimeouts timeouts = shortTimeouts();
        timeouts.readTotalConstant = 30000;
        port.setTimeouts(timeouts);
        port.setConnected(true);
        std::thread unplug([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            m_peer->closeMaster();
        });
        char buffer[9] = {};
        QElapsedTimer clock;
        clock.start();
        bool raised = false;
        try {
            port.Read(buffer, 9);
        } catch (const EComPort &error) {
            raised =
                error.Message() ==
                QStringLiteral("COM4 (%1): the device was disconnected").arg(m_peer->slavePath());
        }
        unplug.join();
        QVERIFY(raised);
        QVERIFY(clock.elapsed() < 10000);
    }

private:
    void attach(ComPort &port)
    {
        const QString device = m_peer->slavePath();
        port.setDeviceResolver([device](const QString &) { return device; });
    }

    QString lockPath() const
    {
        QString name = m_peer->slavePath().mid(5);
        name.replace('/', '_');
        return m_locks->path() + "/LCK.." + name;
    }

    std::unique_ptr<PtyPeer> m_peer;
    std::unique_ptr<QTemporaryDir> m_locks;
    QString m_savedLockDirectory;
};

PMETER_TEST_MAIN(TestComPort)

#include "test_comport.moc"
