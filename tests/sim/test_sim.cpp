/*
 * Tests a simulated measuring instrument on two levels. The first tests call its parts directly,
 * from tables of rows: bytes become frames, frames change the state or ask for a reply, and a
 * reply can be distorted by a chosen or randomly drawn fault. The later tests start a
 * VirtualInstrument and talk to it over a terminal line, through the small Peer class or the
 * program's own ComPort. There the instrument must be started before its path is asked for, and a
 * test waits for frames or for a reply before it looks at the state, because the instrument works
 * through its input on its own time. The settings file tests run inside a ScratchConfig.
 */
#include "chaos.h"
#include "fault.h"
#include "frameparser.h"
#include "instrumentrules.h"
#include "platform/comport.h"
#include "platform/cp1251.h"
#include "platform/exception.h"
#include "platform/portnames.h"
#include "platform/settings.h"
#include "scratchconfig.h"
#include "testmain.h"
#include "virtualinstrument.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <memory>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using State = sim::InstrumentState;

namespace sim {
// QCOMPARE finds this overload by argument-dependent lookup, so it has to stand in the namespace
// of InstrumentState. Without it a failed comparison could not print the two states. QTest frees
// the returned text with delete[], which is why it comes from qstrdup.
char *toString(const InstrumentState &s)
{
    // Each arg() call fills the lowest-numbered marker still left, so the calls must stay in the
    // order of the markers. A new field needs a marker and an arg() at the same place in the
    // sequence.
    return qstrdup(QStringLiteral("freq %1 units %2 avg %3 offset %4 ref %5 light %6 od %7 ph %8 "
                                  "lang %9 mem %10/%11/%12")
                       .arg(s.frequency)
                       .arg(s.units)
                       .arg(s.averaging)
                       .arg(s.offset)
                       .arg(s.reference)
                       .arg(s.light)
                       .arg(s.preAveraging)
                       .arg(s.peakHold)
                       .arg(s.language)
                       .arg(s.memories[0])
                       .arg(s.memories[1])
                       .arg(s.memories[2])
                       .toUtf8()
                       .constData());
}
} // namespace sim

// addColumn and QFETCH carry values through Qt's metatype system, so a type used as a test column
// has to be declared here, at global scope and before its first use.
Q_DECLARE_METATYPE(sim::InstrumentState)
Q_DECLARE_METATYPE(sim::ChaosSetting)
Q_DECLARE_METATYPE(sim::Fault)

namespace {

constexpr int kReplyTimeoutMs = 5000; // only ever waited out when a test fails
// Unlike the reply timeout, this is waited out in full by passing tests, so raising it slows the
// suite. It must still be longer than the instrument takes to begin a reply, because chaoticRun
// counts a request with no byte in this time as silence.
constexpr int kSilenceMs = 300;       // how long "nothing more comes" is watched

// Turns a UTF-8 literal into the one-byte-per-letter code the instrument sends. "мкВт" is 7 bytes
// or more in UTF-8 but 4 here, which just fills the unit part of a reading.
QByteArray cp(const char *utf8)
{
    return toCp1251(QString::fromUtf8(utf8));
}

// Gives a frame as text such as "command 465205", so that kind and bytes are compared together and
// a failure shows both.
QString describe(const sim::Frame &frame)
{
    // Indexed by the numeric value of the frame kind, so the names must follow the order of the
    // enumerators. A new kind without a name here would read past the end of the array.
    static const char *const names[] = {"reading", "command", "reset",
                                        "unlock",  "memory",  "unknown"};
    return QStringLiteral("%1 %2").arg(QLatin1String(names[int(frame.kind)]),
                                       QString::fromLatin1(frame.bytes.toHex()));
}

// Starts from a default State and applies one change, so that a row names just the fields that
// differ. It takes a plain function pointer, so the lambda passed in cannot capture anything.
State with(void (*change)(State &))
{
    State state;
    change(state);
    return state;
}

// The program's side of the line: the slave opened raw, as the serial port opens it.
class Peer
{
public:
    // A failed open is not reported here but leaves the descriptor at -1, which isOpen() tells.
    explicit Peer(const QString &path)
    {
        // O_NOCTTY keeps the line from becoming the test's controlling terminal. With O_NONBLOCK a
        // read returns at once, so all waiting happens in poll() with its time limit.
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios settings{};
        if (m_fd >= 0 && tcgetattr(m_fd, &settings) == 0) {
            // Raw mode switches off echo, line editing and character translation. In the default
            // mode replies would be held back until a line end that they do not contain, and the
            // echo would send them back to the instrument as input.
            cfmakeraw(&settings);
            tcsetattr(m_fd, TCSANOW, &settings);
        }
    }
    ~Peer() { close(); }
    // The descriptor has one owner. A copy would close the same number a second time, by then
    // perhaps belonging to another file.
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    bool hungUp() const { return m_hungUp; }

    // Can be called more than once: the descriptor is set to -1 after closing, so the destructor
    // does nothing after an explicit close.
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // A partial write counts as failure and the rest is not retried. The frames sent here are a
    // few bytes long and go out in one call.
    bool write(const QByteArray &bytes)
    {
        return ::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

    // Until `count` bytes have come, the line went dead, or `timeoutMs` passed.
    QByteArray read(int count, int timeoutMs = kReplyTimeoutMs)
    {
        QByteArray received;
        QElapsedTimer clock;
        clock.start();
        // The result may be longer than `count`, since each pass takes whatever is there up to the
        // buffer size. Tests that compare exact bytes therefore also fail on surplus bytes that
        // came along with the reply.
        while (received.size() < count && !m_hungUp) {
            // The limit covers the whole call and does not start again with each byte: with 300 ms
            // allowed and 120 ms gone, the next poll waits at most 180 ms.
            const int left = timeoutMs - int(clock.elapsed());
            if (left <= 0)
                break;
            pollfd line{m_fd, POLLIN, 0};
            // A timeout and an interrupted poll both go back to the top, where the remaining time
            // is worked out again and ends the loop if it is used up.
            if (poll(&line, 1, left) <= 0)
                continue;
            char buffer[512];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            // Data is looked at first, so bytes sent just before a hang-up are still collected
            // even if poll reports the hang-up with them. End of file, EIO, or a failed read
            // together with POLLHUP or POLLERR mark the line as dead. A bare EAGAIN does not.
            if (n > 0)
                received.append(buffer, int(n));
            else if (n == 0 || errno == EIO || (line.revents & (POLLHUP | POLLERR)))
                m_hungUp = true;
        }
        return received;
    }

private:
    int m_fd = -1;
    // Once set it stays set, and read() then returns empty at once. After a hang-up a new Peer has
    // to be made.
    bool m_hungUp = false;
};

} // namespace

// QTest runs each private slot as a test, except that a slot ending in _data only supplies the
// rows for the test of the same name. Each test builds its own parser, state or instrument, so
// none depends on what another left behind. The class is defined in a source file, which is why
// the moc output is included at the end.
class TestSim : public QObject
{
    Q_OBJECT

private slots:
    void parser_data();
    void parser();
    void commands_data();
    void commands();
    void resetKeepsMemories();
    void readingReply_data();
    void readingReply();
    void memoryReply_data();
    void memoryReply();
    void parseFault_data();
    void parseFault();
    void distortReply_data();
    void distortReply();
    void garbageHasNoZeroByte();
    void parseChaos_data();
    void parseChaos();
    void chaosDraws_data();
    void chaosDraws();
    void chaosSequenceDependsOnlyOnSeed();

    void commandsSetStateAndStatusReportsIt();
    void resetFrameRestoresDefaults();
    void identificationRead_data();
    void identificationRead();
    void silentFault();
    void shortReplyFault();
    void hangUpFault();
    void pacing_data();
    void pacing();
    void lineSurvivesPortClosedBetweenExchanges();
    void exclusiveUseEndsWithTheProgramsClose();
    void exclusiveUseOutlastsQuickReopensAndEndsWithTheLastClose();
    void stoppedLineKeepsItsNameFromTheNextTerminal();
    void refusedOpenLeavesTheHolderExclusive();
    void mapPort();
    void mapKeepsTheRestOfTheSettingsFile_data();
    void mapKeepsTheRestOfTheSettingsFile();
    void failedMapLeavesTheSettingsFileAsItWas_data();
    void failedMapLeavesTheSettingsFileAsItWas();
    void chaosRunGoesOnThroughHangUps();
};

// `chunks` and `times` run in parallel: all bytes of chunk i arrive at time i, in milliseconds.
// `frames` holds what describe() makes of each frame that comes out.
void TestSim::parser_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<QStringList>("frames");

    // The length is given because the literal has a zero byte in it. The first four bytes are
    // address 0x6280 and count 255, low byte first, as the memory reply tests use them, and the
    // frame ends in "RZ".
    const QByteArray memoryRead("\x80\x62\xFF\x00RZ", 6);
    QTest::newRow("reading request")
        << QByteArrayList{QByteArray(1, '\0')} << QList<qint64>{0} << QStringList{"reading 00"};
    QTest::newRow("three reading requests at once")
        << QByteArrayList{QByteArray(3, '\0')} << QList<qint64>{0}
        << QStringList{"reading 00", "reading 00", "reading 00"};
    QTest::newRow("command") << QByteArrayList{"FR\x05"} << QList<qint64>{0}
                             << QStringList{"command 465205"};
    // A zero byte is a reading request only where a new frame could begin. As the third byte of a
    // command it is the argument.
    QTest::newRow("command with argument zero is no reading")
        << QByteArrayList{QByteArray("ST\0", 3)} << QList<qint64>{0}
        << QStringList{"command 535400"};
    // Taken together the arrivals last 300 ms, but no gap is longer than 150 ms. The stall limit
    // counts from the previous byte, not from the start of the frame.
    QTest::newRow("command split over three arrivals")
        << QByteArrayList{"M", "G", "\x02"} << QList<qint64>{0, 150, 300}
        << QStringList{"command 4d4702"};
    QTest::newRow("reset") << QByteArrayList{"\xFF\xFF\xFF"} << QList<qint64>{0}
                           << QStringList{"reset ffffff"};
    // 0xFF opens a frame of three bytes whatever follows. The whole frame is reported as unknown,
    // so the zero inside it does not become a reading request.
    QTest::newRow("0xFF frame that is no reset")
        << QByteArrayList{QByteArray("\xFF\x00R", 3)} << QList<qint64>{0}
        << QStringList{"unknown ff0052"};
    // None of these four bytes can begin a frame, so each is dropped without a trace and the zero
    // after them is still understood.
    QTest::newRow("unknown bytes dropped")
        << QByteArrayList{QByteArray("\x80\x01zq", 4) + QByteArray(1, '\0')} << QList<qint64>{0}
        << QStringList{"reading 00"};
    QTest::newRow("unlock and memory read")
        << QByteArrayList{"BL\x5A" + memoryRead} << QList<qint64>{0}
        << QStringList{"unlock 424c5a", "memory 8062ff00525a"};
    // After a good unlock the next six bytes belong to one frame. Otherwise the four zeros would
    // be taken as four reading requests.
    QTest::newRow("memory read frame with zero bytes in it")
        << QByteArrayList{"BL\x5A" + QByteArray("\x00\x00\x00\x00RZ", 6)} << QList<qint64>{0}
        << QStringList{"unlock 424c5a", "memory 00000000525a"};
    QTest::newRow("memory read not ending in RZ")
        << QByteArrayList{"BL\x5A" + QByteArray("\x80\x62\xFF\x00RX", 6)} << QList<qint64>{0}
        << QStringList{"unlock 424c5a", "unknown 8062ff005258"};
    // With the wrong byte the unlock is an ordinary command and the rest is parsed from scratch:
    // 80 and 62 are dropped, FF 00 52 forms an unknown frame, and the 5A left over completes
    // nothing.
    QTest::newRow("wrong unlock byte: the memory read is bytes of no meaning")
        << QByteArrayList{"BL\x01" + memoryRead} << QList<qint64>{0}
        << QStringList{"command 424c01", "unknown ff0052"};
    // At 201 ms the pending "FR" is thrown away, so the 05 stands alone, begins no frame and is
    // dropped too. The zero that follows is then a reading request and not an argument.
    QTest::newRow("stalled partial frame dropped")
        << QByteArrayList{"FR", "\x05", QByteArray(1, '\0')} << QList<qint64>{0, 201, 201}
        << QStringList{"reading 00"};
    // The limit itself is still allowed: 200 ms keeps the partial frame, 201 ms in the row above
    // drops it.
    QTest::newRow("200 ms between bytes is no stall")
        << QByteArrayList{"FR", "\x05"} << QList<qint64>{0, 200} << QStringList{"command 465205"};
    // If the unlock still held, the zero would be the first byte of a memory read and nothing
    // would come out.
    QTest::newRow("unlock lapses after a stall")
        << QByteArrayList{"BL\x5A", QByteArray(1, '\0')} << QList<qint64>{0, 201}
        << QStringList{"unlock 424c5a", "reading 00"};
}

void TestSim::parser()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QList<qint64>, times);
    QFETCH(QStringList, frames);

    // The argument is the unlock byte this parser accepts, so the rows with "BL\x5A" unlock it and
    // the one with "BL\x01" does not.
    sim::FrameParser parser(0x5A);
    QStringList parsed;
    for (int i = 0; i < chunks.size(); ++i) {
        for (const char byte : chunks.at(i)) {
            // feed() takes one byte and returns a frame only when that byte completes one. The
            // cast keeps bytes from 0x80 up positive where char is signed.
            if (const std::optional<sim::Frame> frame =
                    parser.feed(std::uint8_t(byte), times.at(i)))
                parsed.append(describe(*frame));
        }
    }
    QCOMPARE(parsed, frames);
}

// `expected` is the complete state after one command on a default state, so a command that touches
// a field it should not is caught as well. An empty `reply` stands for no answer.
void TestSim::commands_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<State>("expected");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("frequency") << QByteArray("FR\x24") << with([](State &s) { s.frequency = 36; })
                               << QByteArray();
    QTest::newRow("units") << QByteArray("MG\x02") << with([](State &s) { s.units = 2; })
                           << QByteArray();
    QTest::newRow("averaging count")
        << QByteArray("AV\x40") << with([](State &s) { s.averaging = 64; }) << QByteArray();
    QTest::newRow("offset") << QByteArray("AT\x3C") << with([](State &s) { s.offset = 60; })
                            << QByteArray();
    // Choosing a reference changes two fields: the reading becomes a ratio, so the units go to dB
    // (0) along with it.
    QTest::newRow("reference switches to dB") << QByteArray("RM\x02") << with([](State &s) {
        s.reference = 2;
        s.units = 0;
    }) << QByteArray();
    // The high bit turns the command from selecting into storing: 0x83 is 0x80 plus memory 3,
    // which is index 2. The stored value is the input power that commands() passes in, and
    // reference and units stay as they were.
    QTest::newRow("store in memory 3")
        << QByteArray("RM\x83") << with([](State &s) { s.memories[2] = -17.5; }) << QByteArray();
    QTest::newRow("reference argument of no meaning")
        << QByteArray("RM\x05") << State() << QByteArray();
    QTest::newRow("light") << QByteArray("LI\x01") << with([](State &s) { s.light = 1; })
                           << QByteArray();
    QTest::newRow("pre-averaging")
        << QByteArray("OD\x80") << with([](State &s) { s.preAveraging = 128; }) << QByteArray();
    QTest::newRow("peak hold") << QByteArray("PH\x01") << with([](State &s) { s.peakHold = 1; })
                               << QByteArray();
    QTest::newRow("language") << QByteArray("LG\x01") << with([](State &s) { s.language = 1; })
                              << QByteArray();
    QTest::newRow("no-selection argument kept as sent")
        << QByteArray("FR\xFF") << with([](State &s) { s.frequency = 255; }) << QByteArray();
    // The four bytes are frequency, averaging, units and offset, here with their defaults 0, 1, 1
    // and 0. Only the argument zero asks for them, as the next row shows.
    QTest::newRow("status") << QByteArray("ST\0", 3) << State()
                            << QByteArray("\x00\x01\x01\x00", 4);
    QTest::newRow("status with another argument")
        << QByteArray("ST\x01") << State() << QByteArray();
    QTest::newRow("unknown letters") << QByteArray("XY\x01") << State() << QByteArray();
    QTest::newRow("wrong unlock") << QByteArray("BL\x01") << State() << QByteArray();
}

void TestSim::commands()
{
    QFETCH(QByteArray, frame);
    QFETCH(State, expected);
    QFETCH(QByteArray, reply);

    State state;
    const std::optional<QByteArray> answer = sim::applyCommand(state, frame, -17.5);
    QCOMPARE(state, expected);
    // An absent answer and an empty one look alike after value_or, so the rows need no separate
    // column for "no answer".
    QCOMPARE(answer.value_or(QByteArray()), reply);
}

void TestSim::resetKeepsMemories()
{
    State state = with([](State &s) {
        s.frequency = 5;
        s.units = 0;
        s.averaging = 8;
        s.offset = 10;
        s.reference = 1;
        s.light = 1;
        s.language = 1;
        s.memories = {-30.0, -20.0, -10.0};
    });
    sim::resetState(state);
    // The expected state is a default one with the three memories put back, so this shows both
    // that the fields changed above returned to their defaults and that the memories outlived the
    // reset.
    QCOMPARE(state, with([](State &s) { s.memories = {-30.0, -20.0, -10.0}; }));
}

// Each reply is five characters of value, right-aligned with a decimal comma, and four bytes of
// unit filled up with zero bytes. The lengths are spelled out because a plain literal would lose
// those zeros.
void TestSim::readingReply_data()
{
    QTest::addColumn<State>("state");
    QTest::addColumn<double>("powerDbm");
    QTest::addColumn<QByteArray>("reply");

    // Units 0 is dB, 1 is dBm and 2 is watts with a fitting prefix. Language 0 gives Russian unit
    // names and 1 English ones.
    const auto units = [](int units, int language) {
        State state;
        state.units = std::uint8_t(units);
        state.language = std::uint8_t(language);
        return state;
    };
    QTest::newRow("dBm Russian") << units(1, 0) << -12.34 << "-12,3" + cp("дБм") + '\0';
    QTest::newRow("dBm English") << units(1, 1) << -12.34 << QByteArray("-12,3dBm\0", 9);
    QTest::newRow("dB Russian") << units(0, 0) << -12.34
                                << "-12,3" + cp("дБ") + QByteArray(2, '\0');
    QTest::newRow("dB English") << units(0, 1) << -12.34 << QByteArray("-12,3dB\0\0", 9);
    QTest::newRow("short value right-aligned")
        << units(1, 1) << -5.26 << QByteArray(" -5,3dBm\0", 9);
    // -0.04 rounds to zero at one decimal, and the minus sign has to go with it.
    QTest::newRow("no negative zero") << units(1, 1) << -0.04 << QByteArray("  0,0dBm\0", 9);
    // "-100,0" would need six characters, so the decimal is dropped and the four characters left
    // are padded to five.
    QTest::newRow("three digits before the comma")
        << units(1, 1) << -100.04 << QByteArray(" -100dBm\0", 9);
    // 0 dBm is 1 mW, so -20 dBm is 0.01 mW or 10 uW. Watts are shown with four significant digits,
    // which with the comma fill the five characters: "10,00".
    QTest::newRow("microwatts Russian") << units(2, 0) << -20.0 << "10,00" + cp("мкВт");
    QTest::newRow("microwatts English") << units(2, 1) << -20.0 << QByteArray("10,00uW\0\0", 9);
    QTest::newRow("nanowatts Russian") << units(2, 0) << -40.0 << "100,0" + cp("нВт") + '\0';
    QTest::newRow("nanowatts English") << units(2, 1) << -45.0 << QByteArray("31,62nW\0\0", 9);
    QTest::newRow("milliwatts Russian") << units(2, 0) << 0.0 << "1,000" + cp("мВт") + '\0';
    QTest::newRow("milliwatts English") << units(2, 1) << 5.0 << QByteArray("3,162mW\0\0", 9);
    // -30.0001 dBm is about 999.98 nW, which rounds to 1000 at four digits and no longer fits
    // below the next prefix. The unit must therefore be chosen with the rounding in mind, or the
    // reply would read "1000,nW" or similar.
    QTest::newRow("just under 1 uW rounds up a unit")
        << units(2, 1) << -30.0001 << QByteArray("1,000uW\0\0", 9);
    QTest::newRow("hundreds of microwatts")
        << units(2, 1) << -0.044 << QByteArray("989,9uW\0\0", 9);
    QTest::newRow("units of no meaning read as dBm")
        << units(7, 1) << -20.0 << QByteArray("-20,0dBm\0", 9);

    // The offset in dB is added to the input before display: -25 + 10 = -15.
    State offset = units(1, 1);
    offset.offset = 10;
    QTest::newRow("offset added") << offset << -25.0 << QByteArray("-15,0dBm\0", 9);
    // Reference 2 means the second memory, index 1, so the result is -20 - (-30) = 10 dB. The
    // zeros in the other two memories would give -20 if the wrong one were taken.
    State relative = units(0, 1);
    relative.reference = 2;
    relative.memories = {0.0, -30.0, 0.0};
    QTest::newRow("dB relative to memory 2") << relative << -20.0 << QByteArray(" 10,0dB\0\0", 9);
    relative.reference = 0;
    QTest::newRow("dB relative to the current input")
        << relative << -20.0 << QByteArray("-20,0dB\0\0", 9);
}

void TestSim::readingReply()
{
    QFETCH(State, state);
    QFETCH(double, powerDbm);
    QFETCH(QByteArray, reply);

    const QByteArray built = sim::readingReply(state, powerDbm);
    // The size is checked apart from the content because the reader on the line has nothing but
    // the byte count to tell where a reading ends.
    QCOMPARE(built.size(), sim::kReadingReplySize);
    QCOMPARE(built, reply);
}

// The identification text lies at address 0x6280 in an otherwise zero memory. A read may start
// before, inside or away from it, and returns as many bytes as were asked for.
void TestSim::memoryReply_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("reply");

    const QByteArray text("M3 #7");
    QTest::newRow("identification, rest zero") << 0x6280 << 8 << QByteArray("M3 #7\0\0\0", 8);
    QTest::newRow("count shorter than the text") << 0x6280 << 3 << QByteArray("M3 ");
    // 0x6282 is two bytes into the text, which skips "M3". The text runs out after three more
    // characters and a zero fills the fourth place.
    QTest::newRow("from inside the text") << 0x6282 << 4 << QByteArray(" #7\0", 4);
    // The read starts two bytes ahead of the text, so two zeros come first and then its first two
    // characters.
    QTest::newRow("ending where the text starts") << 0x627E << 4 << QByteArray("\0\0M3", 4);
    QTest::newRow("elsewhere") << 0x0000 << 4 << QByteArray(4, '\0');
    QTest::newRow("count zero") << 0x6280 << 0 << QByteArray();
}

void TestSim::memoryReply()
{
    QFETCH(int, address);
    QFETCH(int, count);
    QFETCH(QByteArray, reply);

    QCOMPARE(sim::memoryReply("M3 #7", std::uint16_t(address), std::uint16_t(count)), reply);
}

// The accepted form is a name in any letter case with an optional ":number". In the invalid rows
// the last two columns are only fillers, since parseFault() compares them only when parsing
// succeeded.
void TestSim::parseFault_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<sim::Fault>("fault");
    QTest::addColumn<int>("parameter");

    using sim::Fault;
    QTest::newRow("none") << "none" << true << Fault::None << 0;
    QTest::newRow("silent") << "silent" << true << Fault::Silent << 0;
    QTest::newRow("short with count") << "short:3" << true << Fault::ShortReply << 3;
    // Without a number each fault takes its own default: 5 bytes for a short reply here, 4 bytes
    // before a hang-up further down, and 0 for the faults that need none.
    QTest::newRow("short by default 5") << "short" << true << Fault::ShortReply << 5;
    QTest::newRow("garbage") << "garbage" << true << Fault::Garbage << 0;
    QTest::newRow("bad unit variant") << "bad-unit:2" << true << Fault::BadUnit << 2;
    QTest::newRow("bad value") << "bad-value" << true << Fault::BadValue << 0;
    QTest::newRow("trickle gap") << "trickle:15" << true << Fault::Trickle << 15;
    QTest::newRow("hang-up by default 4") << "hang-up" << true << Fault::HangUp << 4;
    QTest::newRow("letter case") << "SILENT" << true << Fault::Silent << 0;
    QTest::newRow("unknown name") << "noisy" << false << Fault::None << 0;
    QTest::newRow("parameter no number") << "short:x" << false << Fault::None << 0;
    QTest::newRow("negative parameter") << "trickle:-5" << false << Fault::None << 0;
    QTest::newRow("two parameters") << "short:1:2" << false << Fault::None << 0;
}

void TestSim::parseFault()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(sim::Fault, fault);
    QFETCH(int, parameter);

    const std::optional<sim::FaultSetting> parsed = sim::parseFault(text);
    QCOMPARE(parsed.has_value(), valid);
    if (parsed) {
        QCOMPARE(parsed->fault, fault);
        QCOMPARE(parsed->parameter, parameter);
    }
}

// The meaning of `parameter` depends on the fault: bytes kept for a short reply, bytes sent before
// a hang-up, the gap in milliseconds for a trickle, and the number of a variant for a bad unit or
// value.
void TestSim::distortReply_data()
{
    QTest::addColumn<sim::Fault>("fault");
    QTest::addColumn<int>("parameter");
    QTest::addColumn<bool>("isReading");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("expected");

    using sim::Fault;
    const QByteArray reading = "989,9" + cp("мкВт");
    const QByteArray status("\x05\x08\x01\x0A", 4);
    QTest::newRow("none") << Fault::None << 0 << true << reading << reading;
    QTest::newRow("silent reading") << Fault::Silent << 0 << true << reading << QByteArray();
    QTest::newRow("silent status") << Fault::Silent << 0 << false << status << QByteArray();
    QTest::newRow("short reading")
        << Fault::ShortReply << 3 << true << reading << QByteArray("989");
    QTest::newRow("short status") << Fault::ShortReply << 2 << false << status << status.left(2);
    // A count beyond the end of the reply leaves it whole and adds no filler.
    QTest::newRow("short longer than the reply")
        << Fault::ShortReply << 20 << false << status << status;
    // Only the last four bytes are replaced and the value "989,9" stays, so the reply keeps its
    // nine bytes. The next three rows do the same with the other variants.
    QTest::newRow("unit with a trailing space")
        << Fault::BadUnit << 0 << true << reading << QByteArray("989,9dBm ");
    QTest::newRow("watts without prefix")
        << Fault::BadUnit << 1 << true << reading << "989,9" + cp("Вт") + QByteArray(2, '\0');
    QTest::newRow("unit xyz") << Fault::BadUnit << 2 << true << reading
                              << QByteArray("989,9xyz\0", 9);
    QTest::newRow("unit in another letter case")
        << Fault::BadUnit << 3 << true << reading << QByteArray("989,9DBM\0", 9);
    // A status has no unit in it, so this fault passes over a reply that is not a reading.
    QTest::newRow("bad unit leaves the status alone")
        << Fault::BadUnit << 0 << false << status << status;
    QTest::newRow("value of dashes")
        << Fault::BadValue << 0 << true << reading << "--,--" + cp("мкВт");
    QTest::newRow("value of letters")
        << Fault::BadValue << 1 << true << reading << " ab,c" + cp("мкВт");
    // This fault and the hang-up act while the reply is being written, not on its bytes, so
    // distortReply() hands the reply back unchanged. Their effect is tested on a running
    // instrument.
    QTest::newRow("pacing keeps the bytes") << Fault::Trickle << 20 << true << reading << reading;
    QTest::newRow("hang-up cuts as it writes") << Fault::HangUp << 2 << true << reading << reading;
}

void TestSim::distortReply()
{
    QFETCH(sim::Fault, fault);
    QFETCH(int, parameter);
    QFETCH(bool, isReading);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, expected);

    // The seed is fixed, but none of the rows depends on the numbers drawn. Garbage, which does,
    // has a test of its own.
    std::mt19937 random(1);
    QCOMPARE(sim::distortReply(reply, isReading, {fault, parameter}, random), expected);
}

// The input is nothing but zeros, so a byte passed through undistorted would show up at once. The
// 50 rounds share one generator and check 12750 bytes; if a zero were as likely as other values,
// about 50 would turn up. The first byte must also have its high bit set.
void TestSim::garbageHasNoZeroByte()
{
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        const QByteArray garbage =
            sim::distortReply(QByteArray(255, '\0'), false, {sim::Fault::Garbage, 0}, random);
        QCOMPARE(garbage.size(), 255);
        QVERIFY(!garbage.contains('\0'));
        QVERIFY(std::uint8_t(garbage.at(0)) >= 0x80);
    }
}

// The form is "seed" or "seed:rate". The seed must fit in 32 unsigned bits, so 4294967295 is the
// last one accepted, and the rate is a percentage from 0 to 100 with 25 as its default.
void TestSim::parseChaos_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<int>("rate");

    QTest::newRow("seed alone, rate 25") << "42" << true << 42u << 25;
    QTest::newRow("seed and rate") << "7:60" << true << 7u << 60;
    QTest::newRow("rate 0") << "7:0" << true << 7u << 0;
    QTest::newRow("rate 100") << "7:100" << true << 7u << 100;
    QTest::newRow("largest seed") << "4294967295" << true << 4294967295u << 25;
    QTest::newRow("seed too large") << "4294967296" << false << 0u << 0;
    QTest::newRow("rate above 100") << "7:101" << false << 0u << 0;
    QTest::newRow("negative rate") << "7:-1" << false << 0u << 0;
    QTest::newRow("negative seed") << "-7" << false << 0u << 0;
    QTest::newRow("no seed") << ":25" << false << 0u << 0;
    QTest::newRow("empty") << "" << false << 0u << 0;
    QTest::newRow("three parts") << "7:25:1" << false << 0u << 0;
    QTest::newRow("rate no number") << "7:x" << false << 0u << 0;
}

void TestSim::parseChaos()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(unsigned, seed);
    QFETCH(int, rate);

    const std::optional<sim::ChaosSetting> parsed = sim::parseChaos(text);
    QCOMPARE(parsed.has_value(), valid);
    if (parsed) {
        QCOMPARE(parsed->seed, seed);
        QCOMPARE(parsed->ratePercent, rate);
    }
}

void TestSim::chaosDraws_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("isReading");
    QTest::addColumn<int>("replySize");
    // Both bounds are faults per thousand draws. At rate 25 the standard deviation over 4000 draws
    // is about 7 per thousand, so the margin of 30 is more than four times that.
    QTest::addColumn<int>("leastFaultsPerMille");
    QTest::addColumn<int>("mostFaultsPerMille");

    // 4000 draws: a fixed sequence, so the bounds are exact for these seeds, yet wide enough
    // to hold for any seed a test might pick.
    QTest::newRow("readings, rate 25") << 25 << true << 9 << 220 << 280;
    QTest::newRow("status replies, rate 25") << 25 << false << 4 << 220 << 280;
    QTest::newRow("identification, rate 60") << 60 << false << 255 << 570 << 630;
    QTest::newRow("rate 0: all good") << 0 << true << 9 << 0 << 0;
    QTest::newRow("rate 100: all faulty") << 100 << true << 9 << 1000 << 1000;
}

void TestSim::chaosDraws()
{
    QFETCH(int, rate);
    QFETCH(bool, isReading);
    QFETCH(int, replySize);
    QFETCH(int, leastFaultsPerMille);
    QFETCH(int, mostFaultsPerMille);

    using sim::Fault;
    sim::Chaos chaos({2024, rate});
    constexpr int kDraws = 4000;
    int faults = 0;
    QSet<Fault> seen;
    for (int i = 0; i < kDraws; ++i) {
        // The kind and size of the reply are passed in because they limit the draw: the size
        // bounds where a reply may be cut, and unit and value faults make sense only for a
        // reading.
        const sim::FaultSetting drawn = chaos.next(isReading, replySize);
        const int p = drawn.parameter;
        switch (drawn.fault) {
        case Fault::None:
        case Fault::Silent:
        case Fault::Garbage:
            QCOMPARE(p, 0);
            break;
        case Fault::ShortReply: // something, never all
            QVERIFY2(p >= 1 && p < replySize, qPrintable(QString::number(p)));
            break;
        case Fault::HangUp: // dead before the last byte
            // Zero is allowed here, unlike for a short reply: the line may go dead before a single
            // byte is sent.
            QVERIFY2(p >= 0 && p < replySize, qPrintable(QString::number(p)));
            break;
        case Fault::Trickle: // the reply still arrives whole
            QVERIFY2(p >= 1 && p <= sim::Chaos::kMaxTrickleMs, qPrintable(QString::number(p)));
            break;
        case Fault::BadUnit:
        case Fault::BadValue:
            QVERIFY(isReading);
            // Variants 0 to 3 are the ones a drawn unit or value fault may pick from.
            QVERIFY(p >= 0 && p < 4);
            break;
        }
        faults += drawn.fault != Fault::None;
        seen.insert(drawn.fault);
    }
    const int perMille = faults * 1000 / kDraws;
    QVERIFY2(perMille >= leastFaultsPerMille && perMille <= mostFaultsPerMille,
             qPrintable(QString::number(perMille)));
    // A reading can meet seven faults, other replies five, since the bad unit and bad value drop
    // out. Below rate 100 the set also holds None, which is taken off before comparing. At rate 0
    // None is alone, so the check is skipped.
    if (rate > 0)
        QCOMPARE(seen.size() - (rate < 100 ? 1 : 0), isReading ? 7 : 5);
}

void TestSim::chaosSequenceDependsOnlyOnSeed()
{
    const auto sequence = [](unsigned seed) {
        sim::Chaos chaos({seed, 50});
        QList<std::pair<int, int>> drawn;
        for (int i = 0; i < 200; ++i) {
            // Every third draw is for a 4-byte status and the others for a 9-byte reading. The
            // arguments influence the draw as well as the seed does, so both sequences must ask in
            // the same pattern to be comparable.
            const sim::FaultSetting fault = chaos.next(i % 3 != 0, i % 3 != 0 ? 9 : 4);
            drawn.append({int(fault.fault), fault.parameter});
        }
        return drawn;
    };
    QCOMPARE(sequence(5), sequence(5));
    QVERIFY(sequence(5) != sequence(6));
}

void TestSim::commandsSetStateAndStatusReportsIt()
{
    VirtualInstrument instrument;
    QString error;
    QVERIFY2(instrument.start(&error), qPrintable(error));
    Peer program(instrument.slavePath());
    QVERIFY(program.isOpen());

    // Each frame is a literal of its own for a reason: a hex escape takes in every hex digit that
    // follows, so "\x05AV" would swallow the A. There is no zero byte among these 15, so no length
    // is needed.
    QVERIFY(program.write(QByteArray("FR\x05"
                                     "AV\x08"
                                     "MG\x02"
                                     "AT\x0A"
                                     "LG\x01")));
    // write() returns as soon as the system has taken the bytes. Without this wait the state could
    // be read before the commands were applied.
    QVERIFY(instrument.waitForFrames(5, kReplyTimeoutMs));
    QCOMPARE(instrument.state(), with([](State &s) {
                 s.frequency = 5;
                 s.averaging = 8;
                 s.units = 2;
                 s.offset = 10;
                 s.language = 1;
             }));

    QVERIFY(program.write(QByteArray("ST\0", 3)));
    QCOMPARE(program.read(4), QByteArray("\x05\x08\x02\x0A", 4));

    // About -20 dBm in, 10 dB of offset: about 100 uW.
    QVERIFY(program.write(QByteArray(1, '\0')));
    const QByteArray reading = program.read(9);
    QCOMPARE(reading.size(), 9);
    QCOMPARE(reading.mid(5), QByteArray("uW\0\0", 4));
    const double value = QString::fromLatin1(reading.left(5)).replace(',', '.').toDouble();
    // The input varies a little, so the value is held only within a factor of two of 100 uW, which
    // is about 3 dB either way.
    QVERIFY2(value > 50 && value < 200, reading.constData());
    // Status replies are not counted here, although one was sent just before.
    QCOMPARE(instrument.readingsAnswered(), 1);
    QCOMPARE(instrument.frames().size(), 7); // listed before the reply went out
    QCOMPARE(instrument.frames().constLast(), QByteArray(1, '\0'));
}

void TestSim::resetFrameRestoresDefaults()
{
    VirtualInstrument instrument;
    QVERIFY(instrument.start());
    Peer program(instrument.slavePath());

    // "MG\x00" contains a zero byte, so the length must be given: four frames of three bytes make
    // 12. The literals are split to end each hex escape.
    QVERIFY(program.write(QByteArray("FR\x05"
                                     "MG\x00"
                                     "AV\x10"
                                     "AT\x03",
                                     12)));
    QVERIFY(program.write(QByteArray("\xFF\xFF\xFF"
                                     "ST\0",
                                     6)));
    // Frames are handled in order, so the status reply also proves that the reset before it is
    // done. The state can then be read without waiting for frames.
    QCOMPARE(program.read(4), QByteArray("\x00\x01\x01\x00", 4));
    QCOMPARE(instrument.state(), State());
}

void TestSim::identificationRead_data()
{
    QTest::addColumn<int>("unlockByte");
    QTest::addColumn<QByteArray>("reply");

    // In the one-byte code the size of the text is its number of characters. The 255 matches the
    // count in the memory read frame sent below, and the rest is zeros.
    const QByteArray text = cp("Измеритель мощности М3-ТЕСТ, зав. № 4711");
    QTest::newRow("right unlock byte") << 0x5A << text + QByteArray(255 - text.size(), '\0');
    QTest::newRow("wrong unlock byte: silence") << 0x5B << QByteArray();
}

void TestSim::identificationRead()
{
    QFETCH(int, unlockByte);
    QFETCH(QByteArray, reply);

    // The options go in through the constructor, so they must be complete before the instrument is
    // made.
    VirtualInstrument::Options options;
    options.unlockByte = 0x5A;
    options.identification = cp("Измеритель мощности М3-ТЕСТ, зав. № 4711");
    VirtualInstrument instrument(options);
    QVERIFY(instrument.start());
    Peer program(instrument.slavePath());

    // The program's two frames, back to back.
    QByteArray frames("BL");
    frames.append(char(unlockByte));
    frames.append(QByteArray("\x80\x62\xFF\x00RZ", 6));
    QVERIFY(program.write(frames));
    // Two frames result in both rows. With the right byte they are the unlock and the memory read,
    // with the wrong one a command and the unknown frame FF 00 52, as in the parser tests.
    QVERIFY(instrument.waitForFrames(2, kReplyTimeoutMs));
    // When silence is expected the read has to run its full time, so the short limit is used.
    // Otherwise it ends with the 255th byte, and the next line checks that nothing follows.
    QCOMPARE(program.read(255, reply.isEmpty() ? kSilenceMs : kReplyTimeoutMs), reply);
    QCOMPARE(program.read(1, kSilenceMs), QByteArray());
}

void TestSim::silentFault()
{
    VirtualInstrument instrument;
    QVERIFY(instrument.start());
    instrument.setFault(VirtualInstrument::Fault::Silent);
    Peer program(instrument.slavePath());

    QVERIFY(program.write(QByteArray("ST\0", 3) + QByteArray(1, '\0') + "MG\x02"));
    // The silence is timed only from here, after all three frames were taken in. Otherwise a slow
    // start could pass for a silent instrument.
    QVERIFY(instrument.waitForFrames(3, kReplyTimeoutMs));
    QCOMPARE(program.read(1, kSilenceMs), QByteArray());
    QCOMPARE(instrument.readingsAnswered(), 0);
    QCOMPARE(instrument.state().units, std::uint8_t(2)); // silent, not deaf

    instrument.setFault(VirtualInstrument::Fault::None);
    QVERIFY(program.write(QByteArray("ST\0", 3)));
    // The third byte is the unit set during the silence. An answer held back from that time would
    // arrive first and spoil the comparison.
    QCOMPARE(program.read(4), QByteArray("\x00\x01\x02\x00", 4));
}

void TestSim::shortReplyFault()
{
    VirtualInstrument instrument;
    QVERIFY(instrument.start());
    instrument.setFixedReading("989,9", cp("мкВт"));
    instrument.setFault(VirtualInstrument::Fault::ShortReply, 3);
    Peer program(instrument.slavePath());

    QVERIFY(program.write(QByteArray(1, '\0')));
    QVERIFY(instrument.waitForFrames(1, kReplyTimeoutMs));
    // Asking for nine bytes makes the read wait out its limit, which shows that the reply really
    // ends after three.
    QCOMPARE(program.read(9, kSilenceMs), QByteArray("989"));
    // A shortened reading still counts as answered, unlike a silent one.
    QCOMPARE(instrument.readingsAnswered(), 1);

    QVERIFY(program.write(QByteArray("ST\0", 3)));
    QVERIFY(instrument.waitForFrames(2, kReplyTimeoutMs));
    QCOMPARE(program.read(4, kSilenceMs), QByteArray("\x00\x01\x01", 3));
}

void TestSim::hangUpFault()
{
    VirtualInstrument instrument;
    QVERIFY(instrument.start());
    instrument.setFixedReading("-12.3", "dBm");
    instrument.setFault(VirtualInstrument::Fault::HangUp, 4);
    const QString firstPath = instrument.slavePath();
    Peer program(firstPath);

    QVERIFY(program.write(QByteArray(1, '\0')));
    // The line goes dead after four of the nine bytes, which ends this read long before its
    // timeout.
    QCOMPARE(program.read(9), QByteArray("-12."));
    QVERIFY(program.hungUp());
    QVERIFY(instrument.waitForFrames(1, kReplyTimeoutMs));
    QVERIFY(!instrument.isRunning());
    // A hang-up is used up when it happens. If it stayed set, the reply after the restart would be
    // cut off again.
    QCOMPARE(instrument.fault().fault, VirtualInstrument::Fault::None);

    // The converter is plugged in again.
    QString error;
    QVERIFY2(instrument.restart(&error), qPrintable(error));
    QVERIFY(instrument.isRunning());
    // The path is asked for anew, because a restarted instrument may be on another terminal than
    // the one that went dead.
    Peer again(instrument.slavePath());
    QVERIFY(again.isOpen());
    QVERIFY(again.write(QByteArray(1, '\0')));
    QCOMPARE(again.read(9), QByteArray("-12.3dBm\0", 9));
    // Both readings count, the one cut off by the hang-up and the whole one after it.
    QCOMPARE(instrument.readingsAnswered(), 2);
}

void TestSim::pacing_data()
{
    QTest::addColumn<bool>("wireTiming");
    QTest::addColumn<int>("trickleMs");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("replySize");
    QTest::addColumn<int>("leastMs");

    // Lower bounds only: a loaded machine can make a reply later, never earlier. The request
    // itself is not paced.
    QTest::newRow("trickle 30 ms between bytes")
        << false << 30 << QByteArray(1, '\0') << 9 << 8 * 30;
    // At 19200 baud a byte of ten bits takes about 0.52 ms, and 255 bytes have 254 gaps: 254 * 52
    // / 100 gives 132 ms. The row above counts the same way, 8 gaps of 30 ms for 9 bytes. The
    // unlock byte here is 0, the one an instrument with default options accepts.
    QTest::newRow("19200 baud") << true << 0 << QByteArray("BL\0\x80\x62\xFF\x00RZ", 9) << 255
                                << 254 * 52 / 100;
}

void TestSim::pacing()
{
    QFETCH(bool, wireTiming);
    QFETCH(int, trickleMs);
    QFETCH(QByteArray, request);
    QFETCH(int, replySize);
    QFETCH(int, leastMs);

    VirtualInstrument::Options options;
    options.wireTiming = wireTiming;
    VirtualInstrument instrument(options);
    QVERIFY(instrument.start());
    if (trickleMs > 0)
        instrument.setFault(VirtualInstrument::Fault::Trickle, trickleMs);
    Peer program(instrument.slavePath());

    // The last byte cannot come earlier than the pacing allows after the request went out.
    QElapsedTimer sinceRequest;
    // Started before the request goes out, so any delay in between can only lengthen the measured
    // time and cannot make a correct pacing look too fast.
    sinceRequest.start();
    QVERIFY(program.write(request));
    QCOMPARE(program.read(replySize).size(), replySize);
    QVERIFY2(sinceRequest.elapsed() >= leastMs,
             qPrintable(QString::number(sinceRequest.elapsed())));
}

void TestSim::lineSurvivesPortClosedBetweenExchanges()
{
    VirtualInstrument instrument;
    QVERIFY(instrument.start());
    instrument.setFixedReading("1,5", "dBm");
    {
        Peer program(instrument.slavePath());
        QVERIFY(program.write(QByteArray("MG\x01") + QByteArray(1, '\0')));
        // Only the arrival of the frames is awaited, and the reply is left unread when the block
        // ends and closes the port.
        QVERIFY(instrument.waitForFrames(2, kReplyTimeoutMs));
    }
    // A reply that came while the port was closed waits for the next open.
    Peer program(instrument.slavePath());
    QVERIFY(program.isOpen());
    // The fixed value "1,5" is padded on the left to five characters like a measured one.
    QCOMPARE(program.read(9), QByteArray("  1,5dBm\0", 9));
    QVERIFY(program.write(QByteArray("ST\0", 3)));
    QCOMPARE(program.read(4), QByteArray("\x00\x01\x01\x00", 4));
}

namespace {

// Whether a program holds the terminal for exclusive use: anyone but root is refused the open,
// root is let in and asks.
bool heldExclusively(const QString &path)
{
    const int fd =
        ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // EBUSY is how the system refuses a terminal held exclusively. A failure for any other reason
    // counts as not held.
    if (fd < 0)
        return errno == EBUSY;
    int flag = 0;
    // TIOCGEXCL reads the exclusive flag without changing it. If the call fails, the terminal
    // counts as free.
    const bool held = ioctl(fd, TIOCGEXCL, &flag) == 0 && flag != 0;
    ::close(fd);
    return held;
}

} // namespace

// The inner block closes the port at its end. The instrument notices the close only some time
// later, so the final check is repeated until it holds or the timeout runs out.
void TestSim::exclusiveUseEndsWithTheProgramsClose()
{
    VirtualInstrument instrument;
    QVERIFY(instrument.start());
    {
        Peer program(instrument.slavePath());
        QCOMPARE(ioctl(program.fd(), TIOCEXCL), 0);
    }
    // Without the release the flag outlives the program's close, and a non-root program could
    // not open the port again.
    QTRY_VERIFY_WITH_TIMEOUT(!heldExclusively(instrument.slavePath()), kReplyTimeoutMs);
}

// A program that opens the line for every exchange sets the flag again, often before the
// instrument has handled its last close. The flag stays while a program has the line open and goes
// with the last close.
void TestSim::exclusiveUseOutlastsQuickReopensAndEndsWithTheLastClose()
{
    VirtualInstrument instrument;
    QVERIFY(instrument.start());
    instrument.setFixedReading("1,5", "dBm");
    for (int exchange = 0; exchange < 20; ++exchange) {
        Peer program(instrument.slavePath());
        QCOMPARE(ioctl(program.fd(), TIOCEXCL), 0);
        QVERIFY(program.write(QByteArray(1, '\0')));
        QCOMPARE(program.read(9), QByteArray("  1,5dBm\0", 9));
        // Checked in exchanges 4, 9, 14 and 19 only, since the check itself opens the terminal.
        // The other rounds reopen it with no such pause, and the last check comes just before the
        // final close.
        if (exchange % 5 == 4)
            QVERIFY(heldExclusively(instrument.slavePath()));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!heldExclusively(instrument.slavePath()), kReplyTimeoutMs);
}

// A program that connected before the stop still has the line's name: opening it must fail as
// for an unplugged port, not reach the next terminal the system hands out under that name.
void TestSim::stoppedLineKeepsItsNameFromTheNextTerminal()
{
    VirtualInstrument instrument;
    QVERIFY(instrument.start());
    // Kept before stop(), while the instrument still has a line to name.
    const QString stopped = instrument.slavePath();
    instrument.stop();

    const int next = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(next >= 0);
    const auto closeNext = qScopeGuard([next] { ::close(next); });
    // A new terminal cannot be opened by its name until it has been granted and unlocked, so both
    // steps are needed to stand in for what another program would do.
    QVERIFY(grantpt(next) == 0 && unlockpt(next) == 0);
    // If the stopped line had given up its name, the system could hand it straight out again here.
    QVERIFY(QString::fromLocal8Bit(ptsname(next)) != stopped);

    const int fd =
        ::open(stopped.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // errno is saved at once because the close below may overwrite it.
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    QCOMPARE(fd, -1);
    QVERIFY2(error == EIO || error == ENOENT, std::strerror(error));

    // Started again, the instrument answers on a line of its own.
    QVERIFY(instrument.start());
    QVERIFY(instrument.slavePath() != stopped);
    Peer program(instrument.slavePath());
    QVERIFY(program.isOpen());
}

void TestSim::refusedOpenLeavesTheHolderExclusive()
{
    QTemporaryDir locks;
    // The previous folder is captured before it is replaced. The guard is declared after the
    // temporary folder and before the ports, so on leaving, the ports go first, then the old lock
    // folder is restored, and only then is the temporary one removed.
    const auto restoreLocks =
        qScopeGuard([previous = LockFile::directory()] { LockFile::setDirectory(previous); });
    LockFile::setDirectory(locks.path());
    VirtualInstrument instrument;
    QVERIFY(instrument.start());
    instrument.setFixedReading("1,5", "dBm");
    const QString path = instrument.slavePath();
    // Sends a port to the instrument's line whatever name it asks for, so both ports meet on the
    // same terminal and nothing has to be written to the settings.
    const auto toInstrument = [&](const QString &) {
        return path;
    };

    ComPort holder;
    holder.setDeviceResolver(toInstrument);
    holder.open();

    // A second port of the program finds the terminal held and closes it again at once.
    ComPort second;
    second.setDeviceResolver(toInstrument);
    QString refusal;
    // If the open were to succeed, `refusal` would stay empty and the check of its ending below
    // would fail.
    try {
        second.open();
    } catch (const PortError &error) {
        refusal = error.message();
    }
    QVERIFY2(refusal.endsWith(QStringLiteral("is in use by another program")), qPrintable(refusal));
    QVERIFY(!second.isOpen());

    // Once the holder has its reply, the instrument has seen the refused open's close too.
    const std::uint8_t request = 0;
    std::uint8_t reply[9];
    holder.clear(ComPort::Direction::Both);
    QCOMPARE(holder.write(&request, 1), 1);
    QCOMPARE(holder.read(reply, 9), 9);
    // The refused port opened and closed the same terminal. That close must not be taken for the
    // holder's, or the holder would lose its exclusive use while still working.
    QVERIFY(heldExclusively(path));

    // The holder's own close gives the terminal free.
    holder.close();
    QTRY_VERIFY_WITH_TIMEOUT(!heldExclusively(path), kReplyTimeoutMs);
}

void TestSim::mapPort()
{
    ScratchConfig config;
    {
        VirtualInstrument instrument;
        // Mapping needs a running line to point to, so before start() it is refused.
        QVERIFY(!instrument.mapPort("COM4")); // no line yet
        QVERIFY(instrument.start());
        // The name is given in small letters and looked up in capitals, so it must be stored or
        // compared without regard to case.
        QVERIFY(instrument.mapPort("com4"));
        QCOMPARE(devicePathFor("COM4"), instrument.slavePath());

        // The map is kept up by the instrument: after a restart the name leads to the current line
        // without another mapPort().
        QVERIFY(instrument.restart());
        QCOMPARE(devicePathFor("COM4"), instrument.slavePath());

        instrument.unmapPort();
        // A name without an entry falls back to the system's own port, numbered from zero, so COM4
        // becomes ttyS3.
        QCOMPARE(devicePathFor("COM4"), QStringLiteral("/dev/ttyS3"));

        QVERIFY(instrument.mapPort("COM7"));
        // Another instrument takes the name; leaving must not take it away from that one.
        config.set("ports/COM7", "/dev/pts/other");
    }
    // The inner block has ended, so the instrument is already gone. It removes its entry only if
    // that still points to its own line.
    QCOMPARE(devicePathFor("COM7"), QStringLiteral("/dev/pts/other"));
}

namespace {

// A file that cannot be opened yields a marker text, so that a missing file is not mistaken for an
// empty one.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// What a failed map finds at the settings file's path.
enum class SettingsPath { LargeFile, Fifo, Folder };
Q_DECLARE_METATYPE(SettingsPath)

void TestSim::mapKeepsTheRestOfTheSettingsFile_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("mapped"); // "%1" stands for the instrument's line
    QTest::addColumn<QByteArray>("unmapped");
    const QByteArray kept("; bench 3\n[instrument]\nunlock_byte=0x5A\nno equals sign\n"
                          "[ports]\n; the left converter\nCOM7=/dev/ttyUSB1\n");
    // The new entry goes to the end of the [ports] group, and removing it must give back the
    // earlier content byte for byte.
    QTest::newRow("comments and a line without an equals sign") << kept << kept + "COM4=%1\n"
                                                                << kept;
    // The old entry's spaces and trailing comment are lost when its line is rewritten. Unmapping
    // deletes the line and does not bring the old device back, while the neighbouring entry and
    // the line ends stay.
    QTest::newRow("entry rewritten in place, CR LF kept")
        << QByteArray("[ports]\r\nCOM4 = /dev/ttyUSB0 ; old\r\nCOM5=/dev/ttyUSB1\r\n")
        << QByteArray("[ports]\r\nCOM4=%1\r\nCOM5=/dev/ttyUSB1\r\n")
        << QByteArray("[ports]\r\nCOM5=/dev/ttyUSB1\r\n");
    // The last line must first be given a line end, or the group header would be joined to
    // "unlock_byte=7". The group stays behind, empty, after unmapping.
    QTest::newRow("no ports group, no last line end")
        << QByteArray("# mine\n[instrument]\nunlock_byte=7")
        << QByteArray("# mine\n[instrument]\nunlock_byte=7\n[ports]\nCOM4=%1\n")
        << QByteArray("# mine\n[instrument]\nunlock_byte=7\n[ports]\n");
    QTest::newRow("no file") << QByteArray() << QByteArray("[ports]\nCOM4=%1\n")
                             << QByteArray("[ports]\n");
}

void TestSim::mapKeepsTheRestOfTheSettingsFile()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, mapped);
    QFETCH(QByteArray, unmapped);
    ScratchConfig config;
    // An empty column means that the file is not created at all, which is a different case from an
    // empty file.
    if (!before.isEmpty())
        QVERIFY(writeBytes(config.filePath(), before));
    VirtualInstrument instrument;
    QVERIFY(instrument.start());
    QVERIFY(instrument.mapPort("COM4"));
    const QString line = instrument.slavePath();
    // The line's path is known only now, so it is put into the expected text here. The whole file
    // is compared, not just the entry.
    QCOMPARE(fileBytes(config.filePath()), QString::fromLatin1(mapped).arg(line).toLatin1());
    QCOMPARE(devicePathFor("COM4"), line);

    instrument.unmapPort();
    QCOMPARE(fileBytes(config.filePath()), unmapped);
    QCOMPARE(devicePathFor("COM4"), QStringLiteral("/dev/ttyS3"));
}

void TestSim::failedMapLeavesTheSettingsFileAsItWas_data()
{
    QTest::addColumn<SettingsPath>("found");
    QTest::newRow("over the size limit") << SettingsPath::LargeFile;
    QTest::newRow("FIFO") << SettingsPath::Fifo;
    QTest::newRow("folder") << SettingsPath::Folder;
}

void TestSim::failedMapLeavesTheSettingsFileAsItWas()
{
    QFETCH(SettingsPath, found);
    ScratchConfig config;
    const QString path = config.filePath();
    // There is already an entry for the same port, so a map that went through in spite of the
    // obstacle would show as a changed line.
    QByteArray before("; kept\nno equals sign\n[ports]\nCOM4=/dev/ttyUSB0\n");
    switch (found) {
    case SettingsPath::LargeFile:
        // Fills the file with empty lines to one byte over the limit, the smallest size that has
        // to be refused.
        before += QByteArray(maxSettingsFileSize + 1 - before.size(), '\n');
        QVERIFY(writeBytes(path, before));
        break;
    case SettingsPath::Fifo:
        // Opening a FIFO for reading normally blocks until a writer appears, so a map that opens
        // whatever it finds would hang here.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    case SettingsPath::Folder:
        QVERIFY(QDir().mkpath(path));
        break;
    }
    VirtualInstrument instrument;
    QVERIFY(instrument.start());
    // Runs on another thread, so that a map that blocks can be noticed and reported without
    // hanging the whole test program.
    auto mapped = std::async(std::launch::async, [&] { return instrument.mapPort("COM4"); });
    if (mapped.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Give a reader blocked on the FIFO a writer that goes away, so the test ends.
        const int writer = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        ::close(writer);
        // A future from std::async waits for its thread when destroyed. The reader has to be
        // released before QFAIL returns, or leaving the function would block.
        mapped.wait();
        QFAIL("the map blocked on the settings file");
    }
    QVERIFY(!mapped.get());
    const QFileInfo after(path);
    // The object at the path must still be what it was: for the FIFO both this and the next check
    // expect false, and exists() then shows that it was not removed.
    QCOMPARE(after.isFile(), found == SettingsPath::LargeFile);
    QCOMPARE(after.isDir(), found == SettingsPath::Folder);
    QVERIFY(after.exists());
    if (found == SettingsPath::LargeFile)
        QVERIFY(fileBytes(path) == before);
    // No temporary file is left behind.
    QCOMPARE(QDir(config.folder() + QStringLiteral("/pmeter")).entryList(QDir::Files).size(),
             found == SettingsPath::LargeFile ? 1 : 0);
}

namespace {

// What the program's side saw of each reading request, in order: the bytes that came, and
// whether the line went dead after them.
struct Seen
{
    // Empty when the instrument stayed silent, and also when the line went dead before the first
    // byte. Only hungUp tells these two apart.
    QByteArray reply;
    bool hungUp = false;
    friend bool operator==(const Seen &a, const Seen &b)
    {
        return a.reply == b.reply && a.hungUp == b.hungUp;
    }
};

// A long run against a chaotic instrument as the program makes it: the port found through the
// map, one request at a time, a reply read until 9 bytes or a pause, the port opened again on
// the mapped path after a hang-up.
QList<Seen> chaoticRun(VirtualInstrument &instrument, int requests)
{
    constexpr int kPauseMs = 150; // ends a reply; the chaos's slowest bytes come every 10 ms
    QList<Seen> seen;
    std::unique_ptr<Peer> program;
    for (int i = 0; i < requests; ++i) {
        // The name is looked up each time a port is opened, so after a hang-up the map leads to
        // the new line and not to the dead one.
        if (!program)
            program = std::make_unique<Peer>(devicePathFor("COM4"));
        // A failure here ends the run early with what was collected. The caller notices because
        // the list is shorter than the number of requests.
        if (!program->isOpen() || !program->write(QByteArray(1, '\0')))
            return seen;
        Seen reading;
        // The first byte gets the longer limit, since it decides between a reply and silence.
        // After that a shorter pause is enough to call the reply finished.
        reading.reply = program->read(1, kSilenceMs);
        // A drawn hang-up comes before the ninth byte, so the loop is still asking for more when
        // the line goes dead and the hang-up is noted with the request that caused it.
        while (!reading.reply.isEmpty() && reading.reply.size() < 9 && !program->hungUp()) {
            const QByteArray more = program->read(1, kPauseMs);
            if (more.isEmpty())
                break;
            reading.reply += more;
        }
        reading.hungUp = program->hungUp();
        seen.append(reading);
        if (reading.hungUp) {
            program.reset();
            // Counts the hang-ups so far, this one included, and waits until the instrument has
            // dealt with as many. Opening the port sooner could still find the old path in the
            // map.
            const int hangUps = int(
                std::count_if(seen.cbegin(), seen.cend(), [](const Seen &s) { return s.hungUp; }));
            if (!instrument.waitForHangUps(hangUps, kReplyTimeoutMs))
                return seen;
        }
    }
    return seen;
}

} // namespace

void TestSim::chaosRunGoesOnThroughHangUps()
{
    constexpr int kRequests = 60;
    QList<Seen> firstRun;
    QList<VirtualInstrument::AnsweredReading> firstAnswers;
    for (int run = 0; run < 2; ++run) {
        // Made anew for each run, so the second starts with the same settings as the first and
        // finds no entry left over from it.
        ScratchConfig config;
        VirtualInstrument::Options options;
        options.chaos = sim::ChaosSetting{3, 50};
        VirtualInstrument instrument(options);
        QVERIFY(instrument.start());
        QVERIFY(instrument.mapPort("COM4"));

        const QList<Seen> seen = chaoticRun(instrument, kRequests);
        QCOMPARE(seen.size(), kRequests);
        const QList<VirtualInstrument::AnsweredReading> answers = instrument.answeredReadings();

        // Every reply the program got is listed, in order, with what was done to it.
        QList<QByteArray> received;
        int hangUps = 0;
        int silences = 0;
        QSet<sim::Fault> faults;
        for (const Seen &reading : seen) {
            if (!reading.reply.isEmpty())
                received.append(reading.reply);
            // The flag is added as 0 or 1. Silence is counted on the next line only when the line
            // stayed alive, so no request falls into both counts.
            hangUps += reading.hungUp;
            silences += reading.reply.isEmpty() && !reading.hungUp;
        }
        QList<QByteArray> listed;
        for (const VirtualInstrument::AnsweredReading &answer : answers) {
            listed.append(answer.reply);
            faults.insert(answer.fault.fault);
            // Replies with no fault must be complete and well formed. For the others only the
            // match with what the program received is checked.
            if (answer.fault.fault == sim::Fault::None) {
                QCOMPARE(answer.reply.size(), 9);
                QCOMPARE(answer.unitText(), cp("дБм")); // the instrument starts in dBm
                QVERIFY2(answer.valueText().contains(','), answer.reply.constData());
            }
        }
        // Silent requests and hang-ups without a byte are missing from both lists, so the two can
        // be compared entry by entry.
        QCOMPARE(received, listed);
        QCOMPARE(instrument.readingsAnswered(), answers.size());
        // The seed makes a run with every kind of trouble; the line came back after each
        // hang-up, on a new path that the map followed.
        QVERIFY2(hangUps >= 2, qPrintable(QString::number(hangUps)));
        QCOMPARE(instrument.hangUps(), hangUps);
        QVERIFY(silences >= 1);
        // None and six faults make seven.
        QCOMPARE(faults.size(), 7); // all but Silent, which answers nothing
        QVERIFY(faults.contains(sim::Fault::None));
        QVERIFY(instrument.isRunning());
        QCOMPARE(devicePathFor("COM4"), instrument.slavePath());

        // The same seed, the same run.
        if (run == 0) {
            firstRun = seen;
            firstAnswers = answers;
        } else {
            // Compares bytes and hang-ups of each request. The pauses in chaoticRun must therefore
            // stay well above the instrument's own delays, or a slow reply would be split
            // differently from one run to the next.
            QVERIFY(seen == firstRun);
            // Indexing the first run's answers is within range: what the program saw is equal in
            // both runs, and in each run it matches the instrument's list, so the lists have the
            // same length.
            for (int i = 0; i < answers.size(); ++i) {
                QCOMPARE(answers.at(i).reply, firstAnswers.at(i).reply);
                QCOMPARE(answers.at(i).fault.fault, firstAnswers.at(i).fault.fault);
            }
        }
    }
}

PMETER_TEST_MAIN(TestSim)
#include "test_sim.moc"
