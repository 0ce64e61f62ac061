// Soak test: the whole program runs continuous measurement into a log file for thousands of
// readings against the virtual instrument in chaos mode, a seeded mix of silent, short, garbled,
// slow, cut-off and badly formed replies. The test plays the operator, who starts the run again
// whenever the program stops it, and checks every run's file against the readings the instrument
// answered. Then the same with "keep going after faults": one run that never stops, every answered
// reading recorded once and every fault counted as the instrument's own list says.
// PMETER_SOAK_READINGS sets the number of readings, PMETER_SOAK_SEED the chaos seed.
#include "log/memo.h"
#include "platform/cp1251.h"
#include "platform/exception.h"
#include "platform/numconv.h"
#include "platform/timer.h"
#include "programtest.h"
#include "protocol/linkstatistics.h"
#include "resident.h"
#include "testmain.h"
#include "widgets/dialogs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>
#include <iterator>
#include <memory>

namespace {

using Answer = VirtualInstrument::AnsweredReading;
using sim::Fault;

constexpr int kDefaultReadings = 3000;
constexpr unsigned kDefaultSeed = 11;
constexpr int kChaosPercent = 15;
// A silent instrument costs the read's whole time-out, and a short reply the pause after its
// last byte: short enough for thousands of readings, long enough that a busy machine does not
// delay the instrument's first byte past the first, or its slowest bytes (ten milliseconds
// apart) past the second.
constexpr int kReadTimeoutMs = 300;
constexpr int kReadIntervalMs = 150;
constexpr int kSecondsBetweenReadings = 29;
constexpr int kReplugWaitMs = 5000;
constexpr int kConnectAttempts = 20;
constexpr long kResidentGrowthLimitKb = 1024;
// Qt Test gives a test function five minutes; a long soak takes about 11 ms a reading.
constexpr qint64 kDefaultFunctionTimeoutMs = 300000;
constexpr qint64 kTimeoutPerReadingMs = 40;

const QString kCheckPower = QStringLiteral("Проверьте питание");
const QString kDisconnected = QStringLiteral("the device was disconnected.");
const QString kUpperMarker = QStringLiteral("Max");
const QString kLowerMarker = QStringLiteral("Min,1"); // a comma for the date's comma rule

// The log window's field switches for one run.
struct Layout
{
    const char *name;
    bool numbering;
    bool value;
    bool minMax;
    bool time;
    bool date;

    int fieldCount() const
    {
        return int(numbering) + 2 * int(value) + int(minMax) + int(time) + int(date);
    }
};

const Layout kLayouts[] = {
    {"every field", true, true, true, true, true},
    {"numbered values", true, true, false, false, false},
    {"values with time and date", false, true, false, true, true},
    {"markers and date", false, false, true, false, true},
};

// The instrument's units setting for one run, with thresholds around its readings (the input
// wanders around -20 dBm, that is 10 uW).
struct UnitsSetting
{
    const char *name;
    std::uint8_t units;
    std::uint8_t language;
    QString upper;
    QString lower;
};

const UnitsSetting kUnits[] = {
    {"dBm", 1, 0, QStringLiteral("-19,8"), QStringLiteral("-20,2")},
    {"W", 2, 0, QStringLiteral("10,5"), QStringLiteral("9,5")},
    {"dB, Latin", 0, 1, QStringLiteral("-19,8"), QStringLiteral("-20,2")},
    {"dBm, Latin", 1, 1, QStringLiteral("-19,8"), QStringLiteral("-20,2")},
    {"W, Latin", 2, 1, QStringLiteral("10,5"), QStringLiteral("9,5")},
    {"dB", 0, 0, QStringLiteral("-19,8"), QStringLiteral("-20,2")},
};

int readingsWanted()
{
    bool ok = false;
    const int readings = qEnvironmentVariableIntValue("PMETER_SOAK_READINGS", &ok);
    return ok && readings > 0 ? readings : kDefaultReadings;
}

unsigned seedWanted()
{
    bool ok = false;
    const unsigned seed = qEnvironmentVariable("PMETER_SOAK_SEED").toUInt(&ok);
    return ok ? seed : kDefaultSeed;
}

// The reading requests among the frames the instrument has taken.
int readingRequests(const QList<QByteArray> &frames)
{
    return int(std::count(frames.cbegin(), frames.cend(), QByteArray(1, '\0')));
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The units of the reading table, Latin and Windows-1251 Cyrillic: only these are converted for
// the trend graph.
bool isTableUnit(const QByteArray &unit)
{
    static const QByteArray units[] = {
        "dB", "\xE4\xC1",         "dBm", "\xE4\xC1\xEC", "nW", "\xED\xC2\xF2",
        "uW", "\xEC\xEA\xC2\xF2", "mW",  "\xEC\xC2\xF2",
    };
    return std::find(std::begin(units), std::end(units), unit) != std::end(units);
}

// A field of the reply as a record holds it: a control byte would split the record, so it
// reads "?".
QString shown(QByteArray field)
{
    for (char &byte : field) {
        const auto code = static_cast<unsigned char>(byte);
        if (code < 0x20 || code == 0x7F)
            byte = '?';
    }
    return fromCp1251(field);
}

// The value as the locale (decimal comma) reads it: the first point becomes a comma, blanks go.
QString normalised(QString value)
{
    const int point = value.indexOf(QLatin1Char('.'));
    if (point >= 0)
        value[point] = QLatin1Char(',');
    return value.remove(QLatin1Char(' '));
}

QString faultName(Fault fault)
{
    static const char *const names[] = {"none",     "silent",    "short",   "garbage",
                                        "bad unit", "bad value", "trickle", "hang-up"};
    return QLatin1String(names[int(fault)]);
}

QString describe(const Answer &answer)
{
    return QStringLiteral("%1 reply %2")
        .arg(faultName(answer.fault.fault), QString::fromLatin1(answer.reply.toHex(' ')));
}

// What the program must make of one answered reading.
struct Outcome
{
    enum class Kind {
        Record, // a record line in the file
        Pause,  // a value that is no number: the error display, the run paused
        Cut,    // the line went dead before the reply's end: the error display, the run paused
    };
    Kind kind = Kind::Record;
    QByteArray line;
    QString error;
    int alarms = 0;
};

Outcome outcomeOf(const Answer &answer,
                  const Layout &layout,
                  const UnitsSetting &units,
                  int number,
                  const QDateTime &at)
{
    if (answer.fault.fault == Fault::HangUp)
        return {Outcome::Kind::Cut, {}, {}, 0};
    const QString value = normalised(shown(answer.valueText()));
    const QString unit = shown(answer.unitText());
    const QChar tab = QLatin1Char('\t');
    Outcome outcome;
    try {
        if (isTableUnit(answer.unitText()))
            parseDecimal(value); // the trend graph's point
        QString line;
        if (layout.numbering)
            line += QString::number(number) + tab;
        if (layout.value)
            line += value + tab + unit + tab;
        if (layout.minMax) {
            const long double v = parseDecimal(value);
            if (v > parseDecimal(units.upper)) {
                line += kUpperMarker;
                ++outcome.alarms;
            }
            if (v < parseDecimal(units.lower)) {
                line += kLowerMarker;
                ++outcome.alarms;
            }
            line += tab;
        }
        if (layout.time) {
            const QTime time = at.time();
            line +=
                QStringLiteral("%1:%2:%3").arg(time.hour()).arg(time.minute()).arg(time.second()) +
                tab;
        }
        if (layout.date) {
            const QDate date = at.date();
            line += QStringLiteral("%1.%2.%3").arg(date.day()).arg(date.month()).arg(date.year());
            const int comma = line.indexOf(QLatin1Char(','));
            if (comma >= 0)
                line[comma] = QLatin1Char('.');
            line += tab;
        }
        outcome.line = toCp1251(line + QStringLiteral("\r\n"));
    } catch (const ConversionError &error) {
        return {Outcome::Kind::Pause, {}, exceptionDisplayText(error.message()), 0};
    }
    return outcome;
}

QByteArray headerOf(const Layout &layout)
{
    QString header;
    if (layout.numbering)
        header += QStringLiteral("Номер\t");
    if (layout.value)
        header += QStringLiteral("Мощность\tЕдиницы\t");
    if (layout.minMax)
        header += QStringLiteral("Min/Max\t");
    if (layout.time)
        header += QStringLiteral("Время\t");
    if (layout.date)
        header += QStringLiteral("Дата\t");
    return toCp1251(header + QStringLiteral("\r\n"));
}

// How a run ended.
enum class End { Operator, CheckPower, Pause, Disconnected };
const char *const kEndNames[] = {"stopped by the operator", "no reply", "value no number",
                                 "line dead"};

} // namespace

class TestSoak : public ProgramTest
{
    Q_OBJECT

public:
    TestSoak()
    {
        const qint64 needed = readingsWanted() * kTimeoutPerReadingMs;
        if (needed > kDefaultFunctionTimeoutMs &&
            !qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
            qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(needed));
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void continuousLogAgainstChaoticInstrument();
    void keepGoingAgainstChaoticInstrument();

private:
    // One run, from the operator's ticks to the program's or the operator's stop.
    struct Run
    {
        int index = 0;
        const Layout *layout = nullptr;
        const UnitsSetting *units = nullptr;
        QString path;
        int hangUpsBefore = 0;
        QList<QDateTime> readingTimes; // the clock at each tick
        bool stoppedByProgram = false;
        // Reading requests the instrument had taken when the program said it got no reply.
        int requestsTakenAtNoReply = -1;
    };

    void connectInstrument();
    void startRun(Run &run);
    void takeReadings(Run &run, int readingsLeft);
    void checkRun(const Run &run);

    QTemporaryDir m_folder;
    int m_readings = 0; // ticks so far
    int m_records = 0;  // records checked
    QMap<Fault, int> m_faults;
    QMap<End, int> m_ends;
    int m_reconnects = 0;
    int m_minMaxPauses = 0; // readings that only the Min/Max comparison found no number
    int m_lateAnswers = 0;  // replies sent after the program had given up on them
};

void TestSoak::initTestCase()
{
    VirtualInstrument::Options options;
    options.chaos = sim::ChaosSetting{seedWanted(), kChaosPercent};
    m_program = std::make_unique<ProgramFixture>(options);
    ComTimeouts timeouts;
    timeouts.readTotalConstant = kReadTimeoutMs;
    timeouts.readInterval = kReadIntervalMs;
    timeouts.readTotalPerByte = 0;
    mainWindow().port().setTimeouts(timeouts);
    // From the last minutes of a year: the records' times and dates cross midnight and the new
    // year.
    m_program->clock.now = QDateTime(QDate(2024, 12, 31), QTime(23, 50, 0));
    // The test's own ticks only: the timer's real interval never runs out during a run.
    logWindow().intervalField->setText(QStringLiteral("600"));
    logWindow().upperMarkerField->setText(kUpperMarker);
    logWindow().lowerMarkerField->setText(kLowerMarker);
    logWindow().upperAlarmBox->setChecked(true);
    logWindow().lowerAlarmBox->setChecked(true);
}

void TestSoak::cleanupTestCase()
{
    m_program.reset();
}

// Ticks "Установить связь" until the connect's status query gets through: it meets the chaos too.
void TestSoak::connectInstrument()
{
    CheckBox *box = controls().connectBox;
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        m_program->dialogs.entries.clear();
        if (box->isChecked())
            box->setChecked(false);
        const int hangUps = m_program->sim.hangUps();
        box->setChecked(true);
        if (box->isChecked() && m_program->dialogs.entries.isEmpty())
            return;
        // A hang-up in the status reply: the line comes back on a new pseudo-terminal.
        if (m_program->dialogs.texts().join(QLatin1Char(' ')).endsWith(kDisconnected))
            QVERIFY(m_program->sim.waitForHangUps(hangUps + 1, kReplugWaitMs));
    }
    QFAIL(qPrintable(QStringLiteral("no connection after %1 attempts: %2")
                         .arg(kConnectAttempts)
                         .arg(m_program->dialogs.texts().join(QStringLiteral("; ")))));
}

void TestSoak::startRun(Run &run)
{
    run.layout = &kLayouts[run.index % std::size(kLayouts)];
    run.units = &kUnits[run.index % std::size(kUnits)];
    run.path =
        m_folder.filePath(QStringLiteral("run-%1.txt").arg(run.index, 6, 10, QLatin1Char('0')));

    // Someone turns the instrument's units between runs; the program sends nothing of its own.
    sim::InstrumentState state = m_program->sim.state();
    state.units = run.units->units;
    state.language = run.units->language;
    m_program->sim.setState(state);

    LogWindow &log = logWindow();
    QVERIFY(log.isEnabled());
    log.numberingBox->setChecked(run.layout->numbering);
    log.powerBox->setChecked(run.layout->value);
    log.minMaxBox->setChecked(run.layout->minMax);
    log.timeBox->setChecked(run.layout->time);
    log.dateBox->setChecked(run.layout->date);
    log.upperThresholdField->setText(run.units->upper);
    log.lowerThresholdField->setText(run.units->lower);
    m_program->dialogs.saveAnswers.append(run.path);
    log.saveToFileBox->setChecked(true);
    QCOMPARE(log.fileNameField->text(), run.path);

    // Only this run's readings, frames and boxes are kept, so that nothing grows with the soak.
    m_program->sim.clearAnsweredReadings();
    m_program->sim.clearFrames();
    m_program->dialogs.entries.clear();
    m_program->beeper.count = 0;
    run.hangUpsBefore = m_program->sim.hangUps();

    controls().continuousBox->setChecked(true);
    QVERIFY2(m_program->dialogs.entries.isEmpty(),
             qPrintable(m_program->dialogs.texts().join(QStringLiteral("; "))));
    QVERIFY(controls().measurementTimer->isActive());
    QVERIFY(mainWindow().measurementLog().file.isOpen());
}

void TestSoak::takeReadings(Run &run, int readingsLeft)
{
    Timer *timer = controls().measurementTimer;
    // The moment the read has given up, not later, tells whether the instrument was too slow.
    m_program->dialogs.inside = [&](const RecordingDialogs::Entry &entry) {
        if (entry.text == kCheckPower)
            run.requestsTakenAtNoReply = readingRequests(m_program->sim.frames());
    };
    const auto noLongerInside = qScopeGuard([this] { m_program->dialogs.inside = nullptr; });
    for (int i = 0; i < readingsLeft; ++i) {
        m_program->clock.now = m_program->clock.now.addSecs(kSecondsBetweenReadings);
        run.readingTimes.append(m_program->clock.now);
        QVERIFY(timer->isActive());
        timer->fire();
        ++m_readings;
        if (!controls().continuousBox->isChecked() || !timer->isActive()) {
            run.stoppedByProgram = true;
            return;
        }
    }
}

void TestSoak::checkRun(const Run &run)
{
    const QString where = QStringLiteral("run %1 (%2, %3): ")
                              .arg(run.index)
                              .arg(QLatin1String(run.layout->name), QLatin1String(run.units->name));
    const auto fail = [&](const QString &what) {
        QFAIL(qPrintable(where + what));
    };

    // Every tick sent one reading request, and the instrument answered all of them but possibly
    // the last. Once it has taken them all, its list of answers is complete. (A status request
    // of the connect may come in late, when its reply no longer counts.)
    const int ticks = int(run.readingTimes.size());
    int requests = 0;
    for (int frames = ticks; m_program->sim.waitForFrames(frames, kReplugWaitMs);) {
        const QList<QByteArray> taken = m_program->sim.frames();
        requests = readingRequests(taken);
        if (requests >= ticks)
            break;
        frames = int(taken.size()) + ticks - requests;
    }
    const QList<Answer> answers = m_program->sim.answeredReadings();
    QVERIFY2(
        requests == ticks,
        qPrintable(where +
                   QStringLiteral("%1 reading requests for %2 ticks").arg(requests).arg(ticks)));
    QVERIFY2(answers.size() == ticks || answers.size() == ticks - 1,
             qPrintable(where +
                        QStringLiteral("%1 answers for %2 ticks").arg(answers.size()).arg(ticks)));
    // The program gave up on the last reading before the instrument had even taken the request:
    // the machine was too busy, and the reply came after the read's time-out, like none at all.
    const bool lateLastAnswer = run.stoppedByProgram && answers.size() == ticks &&
                                run.requestsTakenAtNoReply >= 0 &&
                                run.requestsTakenAtNoReply < ticks &&
                                m_program->dialogs.texts() == QStringList{kCheckPower};
    m_lateAnswers += lateLastAnswer;
    const int considered = int(answers.size()) - int(lateLastAnswer);

    // What the file must hold, from the instrument's list alone.
    QList<QByteArray> expected;
    QList<int> sources; // the answer behind each expected line
    int alarms = 0;
    std::optional<End> end;
    QString endError;
    for (int i = 0; i < considered; ++i) {
        const Answer &answer = answers.at(i);
        ++m_faults[answer.fault.fault];
        const Outcome outcome = outcomeOf(answer, *run.layout, *run.units, int(expected.size()) + 1,
                                          run.readingTimes.at(i));
        if (outcome.kind == Outcome::Kind::Record) {
            expected.append(outcome.line);
            sources.append(i);
            alarms += outcome.alarms;
            continue;
        }
        if (i != considered - 1)
            return fail(QStringLiteral("the run went on after reading %1 (%2), which stops it")
                            .arg(i)
                            .arg(describe(answer)));
        end = outcome.kind == Outcome::Kind::Pause ? End::Pause : End::Disconnected;
        endError = outcome.error;
        if (outcome.kind == Outcome::Kind::Pause && run.layout->minMax &&
            !isTableUnit(answer.unitText()))
            ++m_minMaxPauses;
    }
    if (!end) {
        if (!run.stoppedByProgram)
            end = End::Operator;
        else if (considered == ticks)
            return fail(QStringLiteral("stopped after reading %1 (%2), which does not stop a run")
                            .arg(ticks - 1)
                            .arg(describe(answers.constLast())));
        // The last request got nothing back in time: silence, or a hang-up before the first byte.
        else if (lateLastAnswer)
            end = End::CheckPower;
        else if (m_program->sim.hangUps() > run.hangUpsBefore ||
                 m_program->dialogs.texts().join(QLatin1Char(' ')).endsWith(kDisconnected))
            end = End::Disconnected;
        else
            end = End::CheckPower;
    }
    ++m_ends[*end];

    // The program stopped where the instrument's answers say, and said why.
    const QList<RecordingDialogs::Entry> &boxes = m_program->dialogs.entries;
    const QString shownBoxes = m_program->dialogs.texts().join(QStringLiteral("; "));
    const bool running = controls().continuousBox->isChecked();
    const bool ticking = controls().measurementTimer->isActive();
    switch (*end) {
    case End::Operator:
        QVERIFY2(boxes.isEmpty() && running && ticking, qPrintable(where + shownBoxes));
        QCOMPARE(answers.size(), ticks);
        break;
    case End::CheckPower:
        QVERIFY2(boxes.size() == 1 && boxes[0].kind == Dialogs::Kind::ErrorBox &&
                     boxes[0].text == kCheckPower && boxes[0].caption == QLatin1String("ERROR!"),
                 qPrintable(where + shownBoxes));
        QVERIFY2(!running && !ticking, qPrintable(where + QStringLiteral("still running")));
        if (!lateLastAnswer)
            QCOMPARE(m_program->sim.hangUps(), run.hangUpsBefore);
        break;
    case End::Pause:
        QVERIFY2(boxes.size() == 1 && boxes[0].kind == Dialogs::Kind::ErrorDisplay &&
                     boxes[0].text == endError,
                 qPrintable(where + shownBoxes + QStringLiteral(" instead of ") + endError));
        QVERIFY2(running && !ticking, qPrintable(where + QStringLiteral("not paused")));
        QCOMPARE(m_program->sim.hangUps(), run.hangUpsBefore);
        break;
    case End::Disconnected:
        QVERIFY2(boxes.size() == 1 && boxes[0].kind == Dialogs::Kind::ErrorDisplay &&
                     boxes[0].text.endsWith(kDisconnected),
                 qPrintable(where + shownBoxes));
        QVERIFY2(running && !ticking, qPrintable(where + QStringLiteral("not paused")));
        QVERIFY(m_program->sim.waitForHangUps(run.hangUpsBefore + 1, kReplugWaitMs));
        QCOMPARE(m_program->sim.hangUps(), run.hangUpsBefore + 1);
        break;
    }
    QCOMPARE(m_program->beeper.count, alarms);

    // The operator unticks "Непрерывно" where the program has not: the file is closed either way.
    if (running)
        controls().continuousBox->setChecked(false);
    QVERIFY(!mainWindow().measurementLog().file.isOpen());

    // Every line whole, and exactly the expected records in order.
    const QByteArray bytes = fileBytes(run.path);
    const QByteArray header = headerOf(*run.layout);
    if (!bytes.startsWith(header))
        return fail(
            QStringLiteral("header %1").arg(QString::fromLatin1(bytes.left(80).toHex(' '))));
    QList<QByteArray> lines;
    for (qsizetype at = header.size(); at < bytes.size();) {
        const qsizetype lineEnd = bytes.indexOf("\r\n", at);
        const QByteArray line = bytes.mid(at, lineEnd < 0 ? -1 : lineEnd + 2 - at);
        if (lineEnd < 0 || line.count('\t') != run.layout->fieldCount() ||
            !line.endsWith("\t\r\n") || line.indexOf('\r') != line.size() - 2 ||
            line.indexOf('\n') != line.size() - 1)
            return fail(QStringLiteral("line %1 is no whole record: %2")
                            .arg(lines.size())
                            .arg(QString::fromLatin1(line.toHex(' '))));
        lines.append(line);
        at = lineEnd + 2;
    }
    for (int i = 0; i < std::min(lines.size(), expected.size()); ++i) {
        if (lines.at(i) != expected.at(i))
            return fail(QStringLiteral("line %1 from reading %2 (%3): %4 instead of %5")
                            .arg(i)
                            .arg(sources.at(i))
                            .arg(describe(answers.at(sources.at(i))),
                                 QString::fromLatin1(lines.at(i).toHex(' ')),
                                 QString::fromLatin1(expected.at(i).toHex(' '))));
    }
    if (lines.size() != expected.size())
        return fail(
            QStringLiteral("%1 records instead of %2").arg(lines.size()).arg(expected.size()));
    m_records += int(lines.size());
}

void TestSoak::continuousLogAgainstChaoticInstrument()
{
    const int wanted = readingsWanted();
    QElapsedTimer elapsed;
    elapsed.start();
    long middleKb = 0;
    int runs = 0;

    connectInstrument();
    if (QTest::currentTestFailed())
        return;
    while (m_readings < wanted) {
        Run run;
        run.index = runs++;
        startRun(run);
        if (QTest::currentTestFailed())
            return;
        takeReadings(run, wanted - m_readings);
        if (QTest::currentTestFailed())
            return;
        checkRun(run);
        if (QTest::currentTestFailed())
            return;
        QFile::remove(run.path);
        // Every start adds the header to the memo, which keeps lines up to a cap of its own (a
        // hundred megabytes). The operator empties it, so that the resident size shows what
        // else grows.
        logWindow().memo->clear();
        // The event loop runs between the operator's clicks.
        QCoreApplication::processEvents();

        // A dead line leaves the port open: the operator unticks and ticks "Установить связь".
        if (!controls().connectBox->isChecked() || m_program->sim.hangUps() != run.hangUpsBefore) {
            ++m_reconnects;
            connectInstrument();
            if (QTest::currentTestFailed())
                return;
        }
        if (middleKb == 0 && m_readings >= wanted / 2)
            middleKb = residentKb();
    }
    const long endKb = residentKb();

    QStringList faults;
    for (auto it = m_faults.cbegin(); it != m_faults.cend(); ++it)
        faults << QStringLiteral("%1 x%2").arg(faultName(it.key())).arg(it.value());
    QStringList ends;
    for (auto it = m_ends.cbegin(); it != m_ends.cend(); ++it)
        ends << QStringLiteral("%1 x%2")
                    .arg(QLatin1String(kEndNames[int(it.key())]))
                    .arg(it.value());
    qInfo().noquote() << QStringLiteral("%1 readings, %2 records in %3 runs, %4 reconnects, %5 s")
                             .arg(m_readings)
                             .arg(m_records)
                             .arg(runs)
                             .arg(m_reconnects)
                             .arg(double(elapsed.elapsed()) / 1000.0, 0, 'f', 1);
    qInfo().noquote() << QStringLiteral("faults: %1; ends: %2; replies after the time-out: %3")
                             .arg(faults.join(QStringLiteral(", ")),
                                  ends.join(QStringLiteral(", ")))
                             .arg(m_lateAnswers);
    qInfo().noquote() << QStringLiteral("resident: %1 kB at the middle, %2 kB at the end")
                             .arg(middleKb)
                             .arg(endKb);

    QCOMPARE(m_readings, wanted);
    // The default seed meets every kind of trouble in a default run.
    if (wanted >= kDefaultReadings) {
        for (Fault fault : {Fault::None, Fault::ShortReply, Fault::Garbage, Fault::BadUnit,
                            Fault::BadValue, Fault::Trickle, Fault::HangUp})
            QVERIFY2(m_faults.value(fault) > 0, qPrintable(faultName(fault)));
        for (End end : {End::CheckPower, End::Pause, End::Disconnected})
            QVERIFY2(m_ends.value(end) > 0, kEndNames[int(end)]);
        QVERIFY(m_minMaxPauses > 0);
    }
#if !defined(__SANITIZE_ADDRESS__)
    // Nothing is kept per reading or per run. The sanitizer's quarantine keeps freed memory
    // resident, so the sizes tell nothing there.
    QVERIFY2(endKb - middleKb < kResidentGrowthLimitKb,
             qPrintable(
                 QStringLiteral("%1 kB more at the end than at the middle").arg(endKb - middleKb)));
#endif
}

namespace {

// What one reading of a run that keeps going came to, as the statistics tell it.
enum class Attempt { Answered, TimedOut, Malformed, PortFailed };

const char *attemptName(Attempt attempt)
{
    static const char *const names[] = {"answered", "time-out", "malformed", "port failure"};
    return names[int(attempt)];
}

struct Tally
{
    int answered = 0;
    int timeOuts = 0;
    int malformed = 0;
    int portFailures = 0;
    int reconnects = 0;

    static Tally of(const LinkStatistics &statistics)
    {
        using Failure = LinkStatistics::Failure;
        return {statistics.answered(), statistics.count(Failure::TimedOut),
                statistics.count(Failure::Malformed), statistics.count(Failure::PortFailed),
                statistics.reconnects()};
    }
};

// The reading the statistics moved by between two tallies; nothing when none or more than one.
std::optional<Attempt> attemptBetween(const Tally &before, const Tally &after)
{
    const int moved[] = {after.answered - before.answered, after.timeOuts - before.timeOuts,
                         after.malformed - before.malformed,
                         after.portFailures - before.portFailures};
    std::optional<Attempt> attempt;
    for (int i = 0; i < 4; ++i) {
        if (moved[i] == 0)
            continue;
        if (moved[i] != 1 || attempt)
            return std::nullopt;
        attempt = Attempt(i);
    }
    return attempt;
}

bool isMalformedFault(Fault fault)
{
    return fault == Fault::ShortReply || fault == Fault::Garbage || fault == Fault::BadUnit ||
           fault == Fault::BadValue;
}

} // namespace

void TestSoak::keepGoingAgainstChaoticInstrument()
{
    const int wanted = readingsWanted();
    const Layout layout{"numbered values with time and date", true, true, false, true, true};
    const UnitsSetting &units = kUnits[0];
    QElapsedTimer elapsed;
    elapsed.start();

    connectInstrument();
    if (QTest::currentTestFailed())
        return;
    MainWindow &main = mainWindow();
    const MainWindowControls &ui = controls();
    ui.keepGoingAction->setChecked(true);
    sim::InstrumentState state = m_program->sim.state();
    state.units = units.units;
    state.language = units.language;
    m_program->sim.setState(state);
    LogWindow &log = logWindow();
    log.numberingBox->setChecked(layout.numbering);
    log.powerBox->setChecked(layout.value);
    log.minMaxBox->setChecked(layout.minMax);
    log.timeBox->setChecked(layout.time);
    log.dateBox->setChecked(layout.date);
    const QString path = m_folder.filePath(QStringLiteral("keep-going.txt"));
    m_program->dialogs.saveAnswers.append(path);
    log.saveToFileBox->setChecked(true);
    log.memo->clear();

    m_program->sim.clearAnsweredReadings();
    m_program->sim.clearFrames();
    m_program->dialogs.entries.clear();
    const int hangUpsBefore = m_program->sim.hangUps();
    const Tally start = Tally::of(main.linkStatistics());
    ui.continuousBox->setChecked(true);
    QVERIFY(ui.measurementTimer->isActive());

    // Every reading, in order, with the clock it was taken at.
    QList<Attempt> attempts;
    QList<QDateTime> times;
    const auto act = [&](const std::function<void()> &action) {
        m_program->clock.now = m_program->clock.now.addSecs(kSecondsBetweenReadings);
        const Tally before = Tally::of(main.linkStatistics());
        action();
        QVERIFY(m_program->finishExchange());
        const std::optional<Attempt> attempt =
            attemptBetween(before, Tally::of(main.linkStatistics()));
        QVERIFY2(attempt, "not one reading");
        attempts.append(*attempt);
        times.append(m_program->clock.now);
    };
    int looks = 0;
    for (int tick = 0; tick < wanted; ++tick) {
        QVERIFY2(ui.measurementTimer->isActive(),
                 qPrintable(QStringLiteral("tick %1: %2")
                                .arg(tick)
                                .arg(m_program->dialogs.texts().join(QStringLiteral("; ")))));
        act([&] { ui.measurementTimer->fire(); });
        if (QTest::currentTestFailed())
            return;
        // The line went dead: the instrument is back on a new pseudo-terminal once it has counted
        // the hang-up, and the program's next look finds it and reads at once (which may meet
        // another hang-up).
        while (ui.converterLookTimer->isActive()) {
            const int hangUps = hangUpsBefore + int(std::count(attempts.cbegin(), attempts.cend(),
                                                               Attempt::PortFailed));
            QVERIFY(m_program->sim.waitForHangUps(hangUps, kReplugWaitMs));
            const int reconnects = main.linkStatistics().reconnects();
            act([&] { ui.converterLookTimer->fire(); });
            ++looks;
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(main.linkStatistics().reconnects(), reconnects + 1);
        }
        QVERIFY2(m_program->dialogs.entries.isEmpty(),
                 qPrintable(m_program->dialogs.texts().join(QStringLiteral("; "))));
        QVERIFY(ui.continuousBox->isChecked());
    }
    ui.continuousBox->setChecked(false);
    QVERIFY(!main.measurementLog().file.isOpen());

    // Each reading against the instrument's own list of what it answered and how.
    const int requests = int(attempts.size());
    QVERIFY(m_program->sim.waitForFrames(requests, kReplugWaitMs));
    QCOMPARE(readingRequests(m_program->sim.frames()), requests);
    const QList<Answer> answers = m_program->sim.answeredReadings();
    QList<QByteArray> expected;
    QMap<Fault, int> faults;
    int next = 0;
    for (int i = 0; i < requests; ++i) {
        const Attempt attempt = attempts.at(i);
        const auto fail = [&](const QString &why) {
            QFAIL(qPrintable(QStringLiteral("reading %1 (%2): %3")
                                 .arg(i)
                                 .arg(QLatin1String(attemptName(attempt)), why)));
        };
        const Answer *answer = next < answers.size() ? &answers.at(next) : nullptr;
        switch (attempt) {
        case Attempt::Answered:
        case Attempt::Malformed: {
            if (!answer)
                return fail(QStringLiteral("the instrument answered nothing"));
            ++next;
            const bool good =
                answer->fault.fault == Fault::None || answer->fault.fault == Fault::Trickle;
            if (attempt == Attempt::Answered ? !good : !isMalformedFault(answer->fault.fault))
                return fail(describe(*answer));
            if (attempt == Attempt::Answered)
                expected.append(
                    outcomeOf(*answer, layout, units, int(expected.size()) + 1, times.at(i)).line);
            break;
        }
        case Attempt::PortFailed:
            // The line died after some bytes of the reply, or before the first.
            if (answer && answer->fault.fault == Fault::HangUp)
                ++next;
            break;
        case Attempt::TimedOut:
            break;
        }
        if (answer && next > 0 && answer == &answers.at(next - 1))
            ++faults[answer->fault.fault];
    }
    QCOMPARE(next, int(answers.size()));

    const Tally end = Tally::of(main.linkStatistics());
    const int hangUps = m_program->sim.hangUps() - hangUpsBefore;
    QCOMPARE(end.portFailures - start.portFailures, hangUps);
    QCOMPARE(end.reconnects - start.reconnects, hangUps);
    QCOMPARE(looks, hangUps);
    // Silence is the one fault the instrument lists no answer for; a hang-up before the first
    // byte the other reading without one.
    const int silentAnswers =
        requests - int(answers.size()) - (hangUps - faults.value(Fault::HangUp));
    QCOMPARE(end.timeOuts - start.timeOuts, silentAnswers);
    QCOMPARE(end.answered - start.answered, int(expected.size()));

    // Every answered reading recorded once, numbered without a gap; nothing else.
    const QByteArray bytes = fileBytes(path);
    const QByteArray header = headerOf(layout);
    QVERIFY(bytes.startsWith(header));
    const QByteArray records = bytes.mid(header.size());
    const QByteArray joined = expected.join();
    if (records != joined) {
        const QList<QByteArray> lines = records.split('\n');
        for (int i = 0; i < std::min(lines.size(), expected.size()); ++i) {
            if (lines.at(i) + '\n' != expected.at(i))
                QFAIL(qPrintable(QStringLiteral("record %1: %2 instead of %3")
                                     .arg(i)
                                     .arg(QString::fromLatin1(lines.at(i).toHex(' ')),
                                          QString::fromLatin1(expected.at(i).toHex(' ')))));
        }
        QFAIL(qPrintable(QStringLiteral("%1 bytes of records instead of %2")
                             .arg(records.size())
                             .arg(joined.size())));
    }

    QStringList counted;
    for (auto it = faults.cbegin(); it != faults.cend(); ++it)
        counted << QStringLiteral("%1 x%2").arg(faultName(it.key())).arg(it.value());
    qInfo().noquote() << QStringLiteral("keep going: %1 readings, %2 records, %3 time-outs, %4 "
                                        "malformed, %5 hang-ups, %6 s; answers: %7")
                             .arg(requests)
                             .arg(expected.size())
                             .arg(silentAnswers)
                             .arg(end.malformed - start.malformed)
                             .arg(hangUps)
                             .arg(double(elapsed.elapsed()) / 1000.0, 0, 'f', 1)
                             .arg(counted.join(QStringLiteral(", ")));
    if (wanted >= kDefaultReadings) {
        for (Fault fault : {Fault::ShortReply, Fault::Garbage, Fault::BadUnit, Fault::BadValue,
                            Fault::Trickle, Fault::HangUp})
            QVERIFY2(faults.value(fault) > 0, qPrintable(faultName(fault)));
        QVERIFY(silentAnswers > 0);
    }
}

PMETER_TEST_MAIN(TestSoak)
#include "test_soak.moc"
