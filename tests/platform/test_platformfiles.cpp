// Files a user or another program can choose: the settings file never blocks the program, whatever
// sits at its path.
#include "scratchconfig.h"
#include "settings.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs `work` on a thread of its own. Should it still be running after a few seconds, `unblock`
// frees it and the result is empty, so that a regression fails the test instead of hanging it.
template<typename Result>
std::optional<Result> withoutBlocking(const std::function<Result()> &work,
                                      const std::function<void()> &unblock)
{
    auto future = std::async(std::launch::async, work);
    if (future.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
        return future.get();
    unblock();
    future.wait();
    return std::nullopt;
}

} // namespace

class TestPlatformFiles : public QObject
{
    Q_OBJECT

private slots:
    void settingsPathOfAnotherKind_data();
    void settingsPathOfAnotherKind();
    void settingsFileIsRead_data();
    void settingsFileIsRead();
    void unreadableSettingsFileIsNoSettings();
};

void TestPlatformFiles::settingsPathOfAnotherKind_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO without writer") << "fifo";
    QTest::newRow("FIFO with a silent writer") << "held fifo";
    QTest::newRow("symlink to a FIFO") << "fifo link";
    QTest::newRow("terminal") << "terminal";
    QTest::newRow("folder") << "folder";
    QTest::newRow("one byte over the size limit") << "too big";
}

void TestPlatformFiles::settingsPathOfAnotherKind()
{
    QFETCH(QString, kind);
    ScratchConfig config;
    const QByteArray path = QFile::encodeName(config.filePath());
    // What the program would find there if it read the thing at the path.
    const QByteArray planted("[ports]\nCOM4=/dev/planted\n[instrument]\nunlock_byte=7\n");
    int held = -1;
    int master = -1;
    std::function<void()> unblock = [] {
    };

    if (kind == QLatin1String("fifo") || kind == QLatin1String("held fifo")) {
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        if (kind == QLatin1String("held fifo"))
            held = ::open(path.constData(), O_RDWR | O_CLOEXEC);
        unblock = [&] {
            const int writer = held >= 0 ? held : ::open(path.constData(), O_RDWR | O_CLOEXEC);
            (void)!::write(writer, planted.constData(), size_t(planted.size()));
            ::close(writer);
            held = -1;
        };
    } else if (kind == QLatin1String("fifo link")) {
        const QByteArray fifo = QFile::encodeName(config.folder() + QStringLiteral("/fifo"));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        QCOMPARE(::symlink(fifo.constData(), path.constData()), 0);
        unblock = [fifo, planted] {
            const int writer = ::open(fifo.constData(), O_RDWR | O_CLOEXEC);
            (void)!::write(writer, planted.constData(), size_t(planted.size()));
            ::close(writer);
        };
    } else if (kind == QLatin1String("terminal")) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
        QCOMPARE(::symlink(::ptsname(master), path.constData()), 0);
        unblock = [&] {
            (void)!::write(master, planted.constData(), size_t(planted.size()));
            ::close(master);
            master = -1;
        };
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(config.filePath()));
    } else {
        QFile file(config.filePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray bytes = planted;
        bytes += QByteArray(maxSettingsFileSize + 1 - bytes.size(), '\n');
        QCOMPARE(file.write(bytes), maxSettingsFileSize + 1);
    }

    const auto found = withoutBlocking<QPair<QString, int>>(
        [] { return qMakePair(devicePathFor(QStringLiteral("COM4")), int(unlockByte())); },
        unblock);
    if (held >= 0)
        ::close(held);
    if (master >= 0)
        ::close(master);
    QVERIFY2(found, "the settings file blocked the program");
    QCOMPARE(found->first, QStringLiteral("/dev/ttyS3"));
    QCOMPARE(found->second, 0);
}

void TestPlatformFiles::settingsFileIsRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("regular file") << "file";
    QTest::newRow("symlink to a regular file") << "link";
    QTest::newRow("exactly at the size limit") << "at limit";
}

void TestPlatformFiles::settingsFileIsRead()
{
    QFETCH(QString, kind);
    ScratchConfig config;
    const QString target = kind == QLatin1String("link")
                               ? config.folder() + QStringLiteral("/real.conf")
                               : config.filePath();
    QByteArray bytes("[ports]\r\nCOM4=/dev/pts/7\r\n[instrument]\r\nunlock_byte=0x5A\r\n");
    if (kind == QLatin1String("at limit"))
        bytes += QByteArray(maxSettingsFileSize - bytes.size(), ' ');
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    if (target != config.filePath())
        QVERIFY(QFile::link(target, config.filePath()));

    QCOMPARE(devicePathFor(QStringLiteral("COM4")), QStringLiteral("/dev/pts/7"));
    QCOMPARE(int(unlockByte()), 0x5A);
}

void TestPlatformFiles::unreadableSettingsFileIsNoSettings()
{
    if (::geteuid() == 0)
        QSKIP("root reads every file");
    ScratchConfig config;
    config.set(QStringLiteral("ports/COM4"), QStringLiteral("/dev/pts/7"));
    QVERIFY(QFile::setPermissions(config.filePath(), QFileDevice::WriteOwner));
    QCOMPARE(devicePathFor(QStringLiteral("COM4")), QStringLiteral("/dev/ttyS3"));
}

PMETER_TEST_MAIN(TestPlatformFiles)
#include "test_platformfiles.moc"
