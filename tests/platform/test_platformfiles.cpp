// Files a user or another program can choose. The settings file and the log file never block the
// program, whatever sits at their path, and the log file only ever holds whole writes.
#include "platform/logfile.h"
#include "platform/portnames.h"
#include "platform/settings.h"
#include "scratchconfig.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <future>
#include <optional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs `work` on a thread of its own. Should it still be running after a few seconds, `unblock`
// frees it and the result is empty, so that a regression fails the test instead of hanging it.
template<typename Result>
std::optional<Result> withoutBlocking(const std::function<Result()> &work,
                                      const std::function<void()> &unblock)
{
    // The async policy forces a new thread. Without it the library could defer the work, and
    // wait_for would then report "deferred" at once instead of timing a running call.
    auto future = std::async(std::launch::async, work);
    if (future.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
        return future.get();
    // The wait after unblocking can't be left out: `work` may hold references to the caller's
    // locals, and the future's destructor would wait for the thread anyway. So `unblock` must
    // really release the call, or the test hangs here. A result that comes this late is dropped.
    unblock();
    future.wait();
    return std::nullopt;
}

// Reads until read() returns 0 or fails. On a non-blocking FIFO whose writer is still open, the
// end shows as an error (EAGAIN), not as end of file, so both have to end the loop.
QByteArray readAll(int fd)
{
    QByteArray bytes;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, got);
    return bytes;
}

// A file that can't be opened gives a marker text instead of empty bytes, so a comparison with an
// expected empty file can't pass by accident.
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A record line as the program writes them: fixed length, numbered, ending in CR LF.
QByteArray record(int number, int length)
{
    // The number and the tab take 7 bytes and CR LF takes 2, so 9 is the smallest length that
    // comes out as asked. record(1, 20) is "000001", a tab, 11 times 'x' and CR LF; record(3, 9)
    // has no 'x' at all.
    QByteArray line = QByteArray::number(number).rightJustified(6, '0') + '\t';
    line += QByteArray(length - line.size() - 2, 'x');
    return line + "\r\n";
}

// A user id no one on the test machine has.
constexpr uid_t kOtherUser = 4242;

// Ignores SIGPIPE while the object lives and puts the previous handler back afterwards. With the
// signal ignored, a write to a pipe without a reader fails with EPIPE; by default it would end the
// whole test program.
class IgnoredSigpipe
{
public:
    IgnoredSigpipe() { m_previous = std::signal(SIGPIPE, SIG_IGN); }
    ~IgnoredSigpipe() { std::signal(SIGPIPE, m_previous); }

private:
    void (*m_previous)(int) = SIG_DFL;
};

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data fills a table first, and the slot of the same name then runs once for each row, fetching
// the columns by name.
class TestPlatformFiles : public QObject
{
    Q_OBJECT

private slots:
    void settingsPathOfAnotherKind_data();
    void settingsPathOfAnotherKind();
    void settingsFileIsRead_data();
    void settingsFileIsRead();
    void unreadableSettingsFileIsNoSettings();
    void settingsFileRewrittenAtOnceIsReadAnew();

    void logFileOnFifoWithoutReaderFailsAtOnce();
    void logFileOnFifoFailsWhenFullInsteadOfWaiting();
    void shortWriteIsTakenBack_data();
    void shortWriteIsTakenBack();
    void logFileHeldByAnotherRunIsLeftAlone_data();
    void logFileHeldByAnotherRunIsLeftAlone();
    void newLogFileLeavesWhatIsThere_data();
    void newLogFileLeavesWhatIsThere();
    void logFileNameIsNoWayIn_data();
    void logFileNameIsNoWayIn();
    void ownLinkInOwnFolderIsFollowed_data();
    void ownLinkInOwnFolderIsFollowed();
    void logFileThatLosesItsName_data();
    void logFileThatLosesItsName();
};

void TestPlatformFiles::settingsPathOfAnotherKind_data()
{
    QTest::addColumn<QString>("kind");
    // The two FIFO rows block at different places. Without a writer a plain open for reading
    // waits; with a silent writer the open succeeds and the first read waits.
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
    // -1 means "not open". The unblock functions close these descriptors on another path than the
    // normal end of the test, and resetting them to -1 keeps the closing below from hitting a
    // descriptor twice.
    int held = -1;
    int master = -1;
    std::function<void()> unblock = [] {
    };

    if (kind == QLatin1String("fifo") || kind == QLatin1String("held fifo")) {
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        // Opening a FIFO for reading and writing does not wait for a partner on Linux. The
        // descriptor then counts as a writer that never sends anything.
        if (kind == QLatin1String("held fifo"))
            held = ::open(path.constData(), O_RDWR | O_CLOEXEC);
        // Frees a reader stuck in open or in read: the new or held descriptor is a writer, the
        // planted text gives the read something to return, and closing it brings end of file.
        // Capturing by reference works because the call ends before these locals do.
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
        // `fifo` belongs to this branch and is gone by the time the function may be called, so it
        // is captured by value.
        unblock = [fifo, planted] {
            const int writer = ::open(fifo.constData(), O_RDWR | O_CLOEXEC);
            (void)!::write(writer, planted.constData(), size_t(planted.size()));
            ::close(writer);
        };
    } else if (kind == QLatin1String("terminal")) {
        // The settings path becomes a link to the far side of a pseudo-terminal. The master stays
        // open during the lookup, so a read of the terminal would wait for input. O_NOCTTY keeps
        // it from becoming the controlling terminal of the test.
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
        // Line ends fill the file to one byte over the limit, and the planted settings at its
        // start stay well-formed. If the defaults come back, it is the size that caused it, not a
        // parsing error.
        bytes += QByteArray(maxSettingsFileSize + 1 - bytes.size(), '\n');
        QCOMPARE(file.write(bytes), maxSettingsFileSize + 1);
    }

    // Both lookups share one guarded call, as each of them consults the settings file and either
    // could hang on it.
    const auto found = withoutBlocking<QPair<QString, int>>(
        [] { return qMakePair(devicePathFor(QStringLiteral("COM4")), int(unlockByte())); },
        unblock);
    if (held >= 0)
        ::close(held);
    if (master >= 0)
        ::close(master);
    QVERIFY2(found, "the settings file blocked the program");
    // These are the answers without any settings: COM4 falls back to the built-in device with
    // index 4 - 1 = 3, and the unlock byte is 0. The planted values would have given /dev/planted
    // and 7.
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
    // Blanks after the last line end add no key and change no value, so the file reaches the limit
    // exactly with its meaning intact. Together with the row that is one byte bigger, this fixes
    // the limit as inclusive.
    if (kind == QLatin1String("at limit"))
        bytes += QByteArray(maxSettingsFileSize - bytes.size(), ' ');
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    // QFile buffers its writes, so the file must be closed before the lookups read it by name.
    file.close();
    if (target != config.filePath())
        QVERIFY(QFile::link(target, config.filePath()));

    QCOMPARE(devicePathFor(QStringLiteral("COM4")), QStringLiteral("/dev/pts/7"));
    QCOMPARE(int(unlockByte()), 0x5A);
}

void TestPlatformFiles::unreadableSettingsFileIsNoSettings()
{
    // Permission bits do not stop root from reading, so the refusal this test relies on would not
    // happen.
    if (::geteuid() == 0)
        QSKIP("root reads every file");
    ScratchConfig config;
    // A valid override is stored first and only then is the read permission taken away. The
    // default device below therefore shows that the file was not read, not that it had nothing to
    // say.
    config.set(QStringLiteral("ports/COM4"), QStringLiteral("/dev/pts/7"));
    QVERIFY(QFile::setPermissions(config.filePath(), QFileDevice::WriteOwner));
    QCOMPARE(devicePathFor(QStringLiteral("COM4")), QStringLiteral("/dev/ttyS3"));
}

void TestPlatformFiles::settingsFileRewrittenAtOnceIsReadAnew()
{
    // Rewritten with the same size within one tick of the file system's clock, the file keeps
    // its size and modification time: each read must still give what the file holds now.
    ScratchConfig config;
    for (int round = 0; round < 20; ++round) {
        // Even rounds name /dev/pts/10 and odd ones /dev/pts/11. The two texts are equally long
        // and differ in one digit, so a reader that trusted size and time would return the device
        // of the round before.
        const QString device = QStringLiteral("/dev/pts/%1").arg(10 + round % 2);
        const QByteArray text = "[ports]\nCOM4=" + device.toUtf8() + '\n';
        QFile file(config.filePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(text), text.size());
        file.close();
        QCOMPARE(devicePathFor(QStringLiteral("COM4")), device);
    }
}

void TestPlatformFiles::logFileOnFifoWithoutReaderFailsAtOnce()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("log.txt"));
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    LogFile log;

    const auto created = withoutBlocking<bool>([&] { return log.create(path); },
                                               [&] {
                                                   // A non-blocking open for reading succeeds at once
                                                   // on a FIFO, and its arrival releases an open for
                                                   // writing that is waiting for a reader.
                                                   const int reader =
                                                       ::open(QFile::encodeName(path).constData(),
                                                              O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                                                   ::close(reader);
                                               });

    QVERIFY2(created, "opening the log file blocked the program");
    QVERIFY(!*created);
    QVERIFY(!log.isOpen());
    // After a failed create() the object stays closed, and a write to it must report failure.
    QVERIFY(!log.write("1\t\r\n"));
}

void TestPlatformFiles::logFileOnFifoFailsWhenFullInsteadOfWaiting()
{
    // Needed for the unblock function below: closing the last reader under a waiting write raises
    // SIGPIPE as well as making the write fail.
    IgnoredSigpipe ignoredSigpipe;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("log.txt"));
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    // The reader has to be there before create(), which refuses a FIFO nobody reads. It is
    // non-blocking so that readAll() stops at the empty pipe although the log still holds the
    // writing end.
    int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    LogFile log;
    QVERIFY(log.create(path));

    // Nobody reads: the pipe fills up, and the write that no longer fits fails.
    constexpr int kLength = 1000;
    const auto accepted = withoutBlocking<int>(
        [&] {
            int count = 0;
            // A thousand records are about 1 MB, far more than a Linux pipe holds by default, so
            // the loop should end on a failed write. The bound stops it if the writes never fail.
            while (count < 1000 && log.write(record(count + 1, kLength)))
                ++count;
            return count;
        },
        [&] {
            ::close(reader);
            reader = -1;
        });
    QVERIFY2(accepted, "a write to a full FIFO blocked the program");
    // More than 0 shows that the FIFO was accepted as a log at all; fewer than 1000 shows that it
    // really filled up.
    QVERIFY(*accepted > 0 && *accepted < 1000);

    // What did get through is whole records.
    const QByteArray received = readAll(reader);
    ::close(reader);
    // Any part of the refused record left in the pipe would make the total differ from a whole
    // multiple of 1000.
    QCOMPARE(received.size(), *accepted * kLength);
    for (int i = 0; i < *accepted; ++i)
        QCOMPARE(received.mid(i * kLength, kLength), record(i + 1, kLength));
}

void TestPlatformFiles::shortWriteIsTakenBack_data()
{
    QTest::addColumn<int>("room");        // bytes the file may grow by after the first record
    QTest::addColumn<int>("results");     // bit n: the (n+1)th write reported success
    QTest::addColumn<QByteArray>("kept"); // which records the file holds in the end
    QTest::addColumn<int>("reason");      // what the second write gives as its reason
    // The first record takes 100 bytes, so the limit is 110. Of the second record 10 bytes fit and
    // must be removed again. Only then does the third, which is "C" plus 9 bytes, fit exactly;
    // with the 10 stray bytes still there it would fail too.
    QTest::newRow("second record crosses the size limit")
        << 10 << 0b101 << QByteArray("AC") << int(EFBIG);
    // With the limit at 100 bytes the file is full after the first record. Nothing of the second
    // or third goes in, so only bit 0 is set.
    QTest::newRow("size limit reached exactly") << 0 << 0b001 << QByteArray("A") << int(EFBIG);
}

void TestPlatformFiles::shortWriteIsTakenBack()
{
    QFETCH(int, room);
    QFETCH(int, results);
    QFETCH(QByteArray, kept);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("log.txt"));
    LogFile log;
    QVERIFY(log.create(path));
    const QByteArray first = "A" + record(1, 99);
    const QByteArray second = "B" + record(2, 99);
    const QByteArray third = "C" + record(3, 9);

    // The file size limit makes the kernel cut the write short, as a full disk does. The child
    // only calls write(): everything it needs was built before the fork.
    int reasons[2];
    // The exit status carries the three write results, so the error number of the second write
    // travels back through this pipe.
    QCOMPARE(::pipe(reasons), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Going over the file size limit raises SIGXFSZ, which ends the process by default.
        // Ignored, it lets write() return a short count or fail with EFBIG, which is what the test
        // needs to see.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // Lowering the limit in the child leaves the parent's own writes alone. Only the soft
        // limit changes.
        limit.rlim_cur = rlim_t(first.size() + room);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        int code = log.write(first) ? 1 : 0;
        code |= log.write(second) ? 2 : 0;
        // Taken before the third write, so that it is the second write's reason that gets
        // compared.
        const int reason = log.error();
        code |= log.write(third) ? 4 : 0;
        // 0xff matches no row's results, so a reason that could not be sent fails the test. The
        // child leaves through _exit, which skips the exit handlers and buffers it inherited from
        // the test program.
        if (::write(reasons[1], &reason, sizeof reason) != sizeof reason)
            code = 0xff;
        ::_exit(code);
    }
    ::close(reasons[1]);
    int status = 0;
    // Waiting before reading can't deadlock: the child sends a single int, which an empty pipe
    // takes without a reader being active.
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), results);
    int reason = -1;
    QCOMPARE(::read(reasons[0], &reason, sizeof reason), ssize_t(sizeof reason));
    ::close(reasons[0]);
    // A write cut short names the system's reason, as one that took nothing does.
    QTEST(reason, "reason");

    QByteArray expected;
    // The letters name whole records in file order: "AC" becomes the first and the third record,
    // 110 bytes in all, with no trace of the second.
    for (const char which : std::as_const(kept))
        expected += which == 'A' ? first : which == 'B' ? second : third;
    QCOMPARE(fileContent(path), expected);
}

void TestPlatformFiles::logFileHeldByAnotherRunIsLeftAlone_data()
{
    QTest::addColumn<bool>("refuseExisting");
    QTest::newRow("replacing") << false;
    QTest::newRow("refusing an existing file") << true;
}

void TestPlatformFiles::logFileHeldByAnotherRunIsLeftAlone()
{
    QFETCH(bool, refuseExisting);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("log.txt"));
    LogFile first;
    QVERIFY(first.create(path));
    QVERIFY(first.write(record(1, 20)));

    // Both objects live in one process, so the hold has to work between two openings of the same
    // file, not just between two processes.
    LogFile second;
    QVERIFY(
        !second.create(path, refuseExisting ? LogFile::Creation::New : LogFile::Creation::Replace));
    QVERIFY(!second.isOpen());
    // The two modes fail for different reasons. Replacing gets as far as the hold and finds it
    // taken; refusing stops earlier, because the name already exists, and says nothing about
    // another run.
    QCOMPARE(second.heldByAnotherRun(), !refuseExisting);
    QCOMPARE(second.error(), refuseExisting ? EEXIST : EWOULDBLOCK);
    // The record is still there, so a replacing create() may not empty the file before it has
    // gained the hold.
    QCOMPARE(fileContent(path), record(1, 20));

    // Given up by the first run, the file is the next run's: replaced, or still refused.
    first.close();
    QCOMPARE(
        second.create(path, refuseExisting ? LogFile::Creation::New : LogFile::Creation::Replace),
        !refuseExisting);
    QCOMPARE(second.heldByAnotherRun(), false);
    QCOMPARE(fileContent(path), refuseExisting ? record(1, 20) : QByteArray());
}

void TestPlatformFiles::newLogFileLeavesWhatIsThere_data()
{
    QTest::addColumn<QString>("there"); // nothing, file, fifo, dangling link
    QTest::addColumn<bool>("created");
    QTest::newRow("nothing: created") << "nothing" << true;
    QTest::newRow("a file: kept") << "file" << false;
    QTest::newRow("a FIFO: kept, at once") << "fifo" << false;
    QTest::newRow("a link to nothing: not followed") << "dangling link" << false;
}

void TestPlatformFiles::newLogFileLeavesWhatIsThere()
{
    QFETCH(QString, there);
    QFETCH(bool, created);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("log.txt"));
    const QByteArray name = QFile::encodeName(path);
    if (there == QLatin1String("file")) {
        QFile file(path);
        // "earlier run" has 11 characters and CR LF adds 2, hence 13.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("earlier run\r\n") == 13);
    } else if (there == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else if (there == QLatin1String("dangling link")) {
        QVERIFY(QFile::link(folder.filePath(QStringLiteral("elsewhere.txt")), path));
    }

    LogFile log;
    // errno is the creating thread's: 0 when created, else the error.
    const auto made = withoutBlocking<int>(
        [&] {
            // Cleared first so that an old value can't pass for the reason of this failure. A
            // create() that failed without setting errno would yield 0 and miss the expected
            // EEXIST.
            errno = 0;
            return log.create(path, LogFile::Creation::New) ? 0 : errno;
        },
        [] {});
    QVERIFY2(made, "creating a new log file blocked the program");
    QCOMPARE(*made, created ? 0 : EEXIST);
    QCOMPARE(log.isOpen(), created);
    if (created) {
        QVERIFY(log.write("1\t\r\n"));
        QCOMPARE(fileContent(path), QByteArray("1\t\r\n"));
        return;
    }
    // Only the regular file is read back. Opening the FIFO for reading would wait for a writer,
    // and the dangling link has no content.
    if (there == QLatin1String("file"))
        QCOMPARE(fileContent(path), QByteArray("earlier run\r\n"));
    // Creating through the dangling link would have made this file in a place the link chose.
    QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("elsewhere.txt"))));
}

void TestPlatformFiles::logFileNameIsNoWayIn_data()
{
    // `there`: what the name is, in a folder of the user's own unless said otherwise. The
    // target of a link is a file of the user's own, beside the folder, that must stay as it is.
    QTest::addColumn<QString>("there");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<QString>("refused"); // the name the refusal is about, in the folder
    using R = LogFile::Refusal;
    QTest::newRow("a link in a world-writable sticky folder")
        << "link in sticky folder" << int(R::LinkInSharedFolder) << "log.txt";
    QTest::newRow("a link in a folder its group can write")
        << "link in group folder" << int(R::LinkInSharedFolder) << "log.txt";
    QTest::newRow("a link in a folder another user owns")
        << "link in foreign folder" << int(R::LinkInSharedFolder) << "log.txt";
    QTest::newRow("another user's link") << "foreign link" << int(R::ForeignLink) << "log.txt";
    QTest::newRow("an own link to a link in a shared folder")
        << "link to shared link" << int(R::LinkInSharedFolder) << "shared/planted";
    QTest::newRow("another user's file") << "foreign file" << int(R::ForeignFile) << "log.txt";
    QTest::newRow("an own link to another user's file")
        << "link to foreign file" << int(R::ForeignFile) << "target.txt";
    // For devices `refused` stays empty and the test compares no name.
    QTest::newRow("a terminal") << "terminal" << int(R::Device) << "";
    QTest::newRow("/dev/null") << "/dev/null" << int(R::Device) << "";
    QTest::newRow("a full device") << "/dev/full" << int(R::Device) << "";
}

void TestPlatformFiles::logFileNameIsNoWayIn()
{
    QFETCH(QString, there);
    QFETCH(int, refusal);
    QFETCH(QString, refused);
    // chown and lchown to a foreign id need root. Without it the folders, links and files of
    // kOtherUser can't be set up.
    if (::geteuid() != 0)
        QSKIP("needs root to give files to another user");
    QTemporaryDir scratch;
    const QString base = scratch.path();
    const QString target = base + QStringLiteral("/target.txt");
    const QString folder = base + QStringLiteral("/logs");
    QString path = folder + QStringLiteral("/log.txt");
    QVERIFY(QDir().mkdir(folder));
    // Set explicitly because mkdir depends on the umask. With 0755 only the owner can write to the
    // folder, and each case below changes just the one property it is about.
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    const QByteArray before = "the target's own line\r\n";
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(before) == before.size());
    }
    const auto encoded = [](const QString &name) {
        return QFile::encodeName(name);
    };
    int master = -1;

    if (there == QLatin1String("link in sticky folder")) {
        QCOMPARE(::chmod(encoded(folder).constData(), 01777), 0);
        QVERIFY(QFile::link(target, path));
    } else if (there == QLatin1String("link in group folder")) {
        QCOMPARE(::chmod(encoded(folder).constData(), 0775), 0);
        QVERIFY(QFile::link(target, path));
    } else if (there == QLatin1String("link in foreign folder")) {
        QCOMPARE(::chown(encoded(folder).constData(), kOtherUser, kOtherUser), 0);
        QVERIFY(QFile::link(target, path));
    } else if (there == QLatin1String("foreign link")) {
        QVERIFY(QFile::link(target, path));
        // lchown changes the link itself. chown would follow it and give away the target instead,
        // which is the "link to foreign file" case.
        QCOMPARE(::lchown(encoded(path).constData(), kOtherUser, kOtherUser), 0);
    } else if (there == QLatin1String("link to shared link")) {
        const QString shared = folder + QStringLiteral("/shared");
        QVERIFY(QDir().mkdir(shared));
        QCOMPARE(::chmod(encoded(shared).constData(), 01777), 0);
        QVERIFY(QFile::link(target, shared + QStringLiteral("/planted")));
        // The relative text is resolved from the folder that holds the link. The first link is in
        // order and only the second lies in a shared folder, so every step of a chain must be
        // judged, not just the first.
        QVERIFY(QFile::link(QStringLiteral("shared/planted"), path));
    } else if (there == QLatin1String("foreign file")) {
        // The copy has the same bytes as the target, so the check at the end can compare it with
        // `before` too.
        QVERIFY(QFile::copy(target, path));
        QCOMPARE(::chown(encoded(path).constData(), kOtherUser, kOtherUser), 0);
    } else if (there == QLatin1String("link to foreign file")) {
        QCOMPARE(::chown(encoded(target).constData(), kOtherUser, kOtherUser), 0);
        QVERIFY(QFile::link(target, path));
    } else if (there == QLatin1String("terminal")) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
        path = QString::fromLocal8Bit(::ptsname(master));
    } else {
        path = there;
    }

    LogFile log;
    QVERIFY(!log.create(path));
    QVERIFY(!log.isOpen());
    QCOMPARE(int(log.refusal()), refusal);
    // target.txt lies beside the folder, the other names inside it: "shared/planted" becomes the
    // path of the second link in the chain, not of the one that was passed in.
    if (!refused.isEmpty())
        QCOMPARE(log.refusedName(), refused == QLatin1String("target.txt")
                                        ? target
                                        : folder + QLatin1Char('/') + refused);
    QCOMPARE(fileContent(target), before);
    // Matches "foreign file" and "link to foreign file", but not "foreign link". stat follows the
    // link, so in both cases it is the file itself that must still have its foreign owner and its
    // old content, neither emptied nor replaced.
    if (there.contains(QLatin1String("foreign file"))) {
        struct stat info
        {
        };
        QCOMPARE(::stat(encoded(path).constData(), &info), 0);
        QCOMPARE(info.st_uid, kOtherUser);
        QCOMPARE(fileContent(path), before);
    }
    if (master >= 0) {
        // The terminal got nothing; its other end would have read whatever was written.
        pollfd ready{master, POLLIN, 0};
        // A timeout of 0 makes poll return at once, and a result of 0 means there is no event.
        // poll reports a hang-up even when it is not asked for, so that would fail here as well.
        QCOMPARE(::poll(&ready, 1, 0), 0);
        ::close(master);
    }
}

void TestPlatformFiles::ownLinkInOwnFolderIsFollowed_data()
{
    QTest::addColumn<bool>("targetThere");
    QTest::newRow("to a file: replaced") << true;
    QTest::newRow("to nothing: created") << false;
}

void TestPlatformFiles::ownLinkInOwnFolderIsFollowed()
{
    QFETCH(bool, targetThere);
    QTemporaryDir scratch;
    const QString folder = scratch.filePath(QStringLiteral("logs"));
    QVERIFY(QDir().mkdir(folder));
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    const QString target = scratch.filePath(QStringLiteral("target.txt"));
    if (targetThere) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("earlier run\r\n") == 13);
    }
    const QString path = folder + QStringLiteral("/log.txt");
    // The link text is relative and leads from the logs folder up to the file beside it. A
    // resolver that started from the current directory would miss the target.
    QVERIFY(QFile::link(QStringLiteral("../target.txt"), path));

    LogFile log;
    QVERIFY(log.create(path));
    QCOMPARE(int(log.refusal()), int(LogFile::Refusal::None));
    QVERIFY(log.write("1\t\r\n"));
    QCOMPARE(fileContent(target), QByteArray("1\t\r\n"));
    // The target is what gets replaced or created. The link must survive, not be swapped for a
    // regular file.
    QVERIFY(QFileInfo(path).isSymLink());
    // Through the link the file still has its name.
    QVERIFY(log.stillThere(0));
}

void TestPlatformFiles::logFileThatLosesItsName_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<qint64>("lookAt"); // ms after the first look
    QTest::addColumn<bool>("there");
    QTest::newRow("deleted") << "delete" << qint64(1000) << false;
    QTest::newRow("renamed") << "rename" << qint64(1000) << false;
    QTest::newRow("replaced by a new file, as a rotation does")
        << "replace" << qint64(1000) << false;
    QTest::newRow("its folder renamed") << "rename folder" << qint64(1000) << false;
    QTest::newRow("renamed and back again") << "rename and back" << qint64(1000) << true;
    // One millisecond short of a second the earlier answer still stands, so the deletion goes
    // unnoticed. At 1000 ms the name is looked up again.
    QTest::newRow("deleted, not looked at within the second") << "delete" << qint64(999) << true;
    // A time before the last look can't be measured against it, so it leads to a new look instead
    // of waiting for the clock to catch up.
    QTest::newRow("deleted, the clock gone back") << "delete" << qint64(-1) << false;
}

void TestPlatformFiles::logFileThatLosesItsName()
{
    QFETCH(QString, change);
    QFETCH(qint64, lookAt);
    QTemporaryDir scratch;
    const QString folder = scratch.filePath(QStringLiteral("logs"));
    QVERIFY(QDir().mkdir(folder));
    const QString path = folder + QStringLiteral("/log.txt");
    const QString moved = folder + QStringLiteral("/log.txt.1");
    LogFile log;
    QVERIFY(log.create(path));
    // This first look sets the reference time of 5000 and must find the file. A row's 1000 then
    // means a second look at 6000, and its -1 one at 4999.
    QVERIFY(log.stillThere(5000));

    if (change == QLatin1String("delete")) {
        QVERIFY(QFile::remove(path));
    } else if (change == QLatin1String("rename")) {
        QVERIFY(QFile::rename(path, moved));
    } else if (change == QLatin1String("replace")) {
        QVERIFY(QFile::rename(path, moved));
        // The temporary QFile creates an empty file and closes it at the end of the statement. The
        // name exists again but leads to a different file, so checking for mere existence would
        // not be enough.
        QVERIFY(QFile(path).open(QIODevice::WriteOnly));
    } else if (change == QLatin1String("rename folder")) {
        // The log file itself is not touched; only the path to it stops leading there.
        QVERIFY(QDir().rename(folder, folder + QStringLiteral(".old")));
    } else {
        QVERIFY(QFile::rename(path, moved) && QFile::rename(moved, path));
    }
    QTEST(log.stillThere(5000 + lookAt), "there");
    // Still open: the writes go on to wherever the file is now.
    QVERIFY(log.isOpen());
}

PMETER_TEST_MAIN(TestPlatformFiles)
#include "test_platformfiles.moc"
