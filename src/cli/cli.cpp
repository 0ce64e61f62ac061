#include "cli/cli.h"

#include "cli/arguments.h"
#include "cli/exitcode.h"
#include "cli/publishing.h"
#include "discovery/converters.h"
#include "discovery/devicesource.h"
#include "log/logrules.h"
#include "platform/clock.h"
#include "platform/cp1251.h"
#include "platform/exception.h"
#include "platform/logfile.h"
#include "platform/messagetext.h"
#include "platform/numconv.h"
#include "platform/portnames.h"
#include "protocol/commands.h"
#include "protocol/keepgoinglink.h"
#include "protocol/link.h"
#include "protocol/linkstatistics.h"
#include "protocol/reading.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>

namespace {

// The reader of standard output has gone: the run ends as a program killed by SIGPIPE would,
// but with the port released.
struct OutputClosed
{
};

void print(Output &out, const QString &text)
{
    if (!out.write(text.toUtf8())) {
        if (out.closed())
            throw OutputClosed{};
        throw CliError(ExitCode::Failure, QStringLiteral("cannot write to standard output"));
    }
}

// One JSON object on a line of its own, as --json prints each result.
QString jsonLine(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) +
           QLatin1Char('\n');
}

[[noreturn]] void malformed(const QByteArray &reply, const QString &why)
{
    throw CliError(
        ExitCode::ReplyMalformed,
        QStringLiteral("malformed reply from the instrument (%1): %2").arg(hex(reply), why));
}

// The exit code of a port that failed. The manual gives every port failure one code; a reason
// added later must be placed here (the switch has no default for that).
ExitCode exitCodeFor(PortError::Reason reason)
{
    switch (reason) {
    case PortError::Reason::PermissionDenied:
    case PortError::Reason::InUse:
    case PortError::Reason::NotFound:
    case PortError::Reason::Disconnected:
    case PortError::Reason::TimedOut:
    case PortError::Reason::Io:
        break;
    }
    return ExitCode::PortUnavailable;
}

// The port name the window would connect to: the last FTDI converter a discovery pass finds, else
// the port it starts on.
QString discoveredPortName(DeviceSource &devices)
{
    QString name = defaultPortName();
    for (const ListedConverter &converter : listConverters(devices).converters) {
        if (converter.portName)
            name = *converter.portName;
    }
    return name;
}

// The serial port of one run and the link over it. As in the window, each exchange opens the port
// and closes it again; the port is resolved and its lock file held for the whole run, however it
// ends.
class Session final : public InstrumentLink::Owner
{
public:
    Session(const Invocation &invocation, CliContext &context)
        : m_path(invocation.devicePath)
    {
        if (context.timeouts)
            port.setTimeouts(*context.timeouts);
        port.setStopDescriptor(context.pacer.stopDescriptor());
        if (!m_path.isEmpty()) {
            const QString path = m_path;
            port.setDeviceResolver([path](const QString &) { return path; });
            if (const std::optional<int> number = portNumberForDevice(QFileInfo(path).fileName()))
                port.setPortName(portName(*number));
        } else {
            port.setPortName(
                invocation.portName.isEmpty()
                    ? discoveredPortName(context.devices ? *context.devices : deviceSource())
                    : invocation.portName);
        }
        port.beginConnection();
    }
    ~Session() override
    {
        try {
            port.endConnection();
        } catch (const Exception &) {
            // Ending anyway: the descriptor and the lock file are gone.
        }
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool connectionWanted() const override { return true; }
    void connectionFailed(const PortError &error) override { failed(error); }

    void open() { link.connectPort(); }
    void close() { link.closePort(); }

    // The port in a published reading: "COM4", or the device path given.
    QString name() const { return m_path.isEmpty() ? port.portName() : m_path; }
    // The port's part of the MQTT client id: its COM name, else the device's file name.
    QString id() const
    {
        return port.portName().isEmpty() ? QFileInfo(m_path).fileName() : port.portName();
    }

    // The port as the operator named it: "COM4 (/dev/pts/3)", or the device path given.
    QString where() const
    {
        return m_path.isEmpty() ? QStringLiteral("%1 (%2)").arg(port.portName(), port.devicePath())
                                : m_path;
    }
    // A port error as the run's exit: a device path given by the operator names the port. A
    // refused device says what to do about it.
    [[noreturn]] void failed(const PortError &error) const
    {
        QString message = m_path.isEmpty() ? error.message() : error.messageNaming(m_path);
        if (error.reason() == PortError::Reason::PermissionDenied)
            message += QStringLiteral("; add the user to the dialout group");
        throw CliError(exitCodeFor(error.reason()), message);
    }

    ComPort port;
    InstrumentLink link{port, *this};

private:
    QString m_path;
};

// Runs `body` on a session; a failure of the port after it opened (a converter pulled out)
// becomes the port's exit code.
template<typename Body>
int withSession(const Invocation &invocation, CliContext &context, Body body)
{
    Session session(invocation, context);
    try {
        return body(session);
    } catch (const PortError &error) {
        session.failed(error);
    }
}

// --- reading -------------------------------------------------------------------------------

struct Reading
{
    QByteArray reply; // the bytes received
    CheckedReply checked;
};

// One reading exchange with the window's rules: purge, request, up to 9 bytes, the texts taken
// and the value normalised.
Reading takeReading(Session &session)
{
    session.open();
    ReplyBuffer buffer{};
    const int count = readingExchange(session.port, buffer);
    session.close();
    if (count == 0)
        throw CliError(ExitCode::InstrumentSilent,
                       QStringLiteral("no reply from the instrument on %1: is it switched on?")
                           .arg(session.where()));
    return {QByteArray(reinterpret_cast<const char *>(buffer.data()), count),
            checkReply(buffer, count)};
}

void requireNumber(const Reading &reading)
{
    const QString &value = reading.checked.value;
    if (!decimalValue(value))
        malformed(reading.reply, QStringLiteral("the value %1 is no number").arg(quoted(value)));
}

// The value of a record as a number, when it is one.
std::optional<double> numberIn(const QString &value)
{
    const std::optional<long double> number = decimalValue(value);
    return number ? std::optional<double>(static_cast<double>(*number)) : std::nullopt;
}

// The exit code of a run that was not stopped by a failure: by a signal, else 7 when readings
// were not published.
int exitCodeOfRun(qint64 notPublished, Pacer &pacer)
{
    if (const int signal = pacer.stopSignal())
        return stoppedBySignal(signal);
    return notPublished > 0 ? static_cast<int>(ExitCode::NotPublished) : 0;
}

int endOfRun(std::optional<RunPublishing> &publishing, Pacer &pacer)
{
    return exitCodeOfRun(publishing ? publishing->finish() : 0, pacer);
}

// --- keep going ----------------------------------------------------------------------------

// A run that keeps going after faults: a reading every interval, a failed one counted and
// skipped, a lost port looked for every 500 ms and the next reading taken as soon as it is back.
// It ends at its count of answered readings, at its duration or by a stop signal; its statistics
// go to stderr at the end and whenever SIGUSR1 asks. `answered` gets each sound reply.
class KeepGoingRun
{
public:
    KeepGoingRun(const Invocation &invocation, CliContext &context, Session &session)
        : m_invocation(invocation)
        , m_context(context)
        , m_link(session.port, m_statistics, [&context] { return context.pacer.elapsedMs(); })
    {
        m_context.pacer.statisticsWanted = [this] {
            report(m_statistics.summaryFields());
        };
        m_statistics.startRun();
    }
    // A run that failed still says how it went.
    ~KeepGoingRun()
    {
        m_context.pacer.statisticsWanted = nullptr;
        if (!m_ended)
            report(m_statistics.summaryFields());
    }
    KeepGoingRun(const KeepGoingRun &) = delete;
    KeepGoingRun &operator=(const KeepGoingRun &) = delete;

    template<typename Answered>
    void run(Answered answered)
    {
        Pacer &pacer = m_context.pacer;
        for (int taken = 0; !timeIsUp();) {
            if (m_link.isWaiting() && !m_link.look()) {
                if (!pacer.wait(pauseOf(KeepGoingLink::kLookIntervalMs)))
                    return;
                continue;
            }
            CheckedReply reply;
            if (m_link.takeReading(reply) == KeepGoingLink::Outcome::Answered) {
                answered(reply);
                if (++taken == m_invocation.count)
                    return;
            }
            const int pause =
                m_link.isWaiting() ? KeepGoingLink::kLookIntervalMs : m_invocation.intervalMs;
            if (!pacer.wait(pauseOf(pause)))
                return;
        }
    }

    // Ends a run that went its way with the statistics line, which counts the readings the
    // broker did not get when the run publishes. Returns the run's exit code.
    int end(std::optional<RunPublishing> &publishing)
    {
        m_context.pacer.statisticsWanted = nullptr;
        QStringList fields = m_statistics.summaryFields();
        qint64 notPublished = 0;
        if (publishing) {
            notPublished = publishing->finish(RunPublishing::CountLine::Omitted);
            fields.append(QStringLiteral("%1 not published").arg(notPublished));
        }
        report(fields);
        m_ended = true;
        return exitCodeOfRun(notPublished, m_context.pacer);
    }

    // Runs before each statistics line, e.g. to end the progress line.
    std::function<void()> beforeReport;

private:
    bool timeIsUp() const
    {
        return m_invocation.durationMs && m_context.pacer.elapsedMs() >= *m_invocation.durationMs;
    }
    // A pause, cut at the end of the duration.
    qint64 pauseOf(qint64 ms) const
    {
        if (!m_invocation.durationMs)
            return ms;
        return std::min(
            ms, std::max<qint64>(0, *m_invocation.durationMs - m_context.pacer.elapsedMs()));
    }
    void report(const QStringList &fields)
    {
        if (beforeReport)
            beforeReport();
        m_context.err.write(
            QStringLiteral("pmeter-cli: %1\n").arg(LinkStatistics::summaryLine(fields)).toUtf8());
    }

    const Invocation &m_invocation;
    CliContext &m_context;
    LinkStatistics m_statistics;
    KeepGoingLink m_link;
    bool m_ended = false;
};

void printReading(const Invocation &invocation,
                  CliContext &context,
                  const CheckedReply &reading,
                  const QDateTime &now)
{
    if (invocation.json) {
        const QJsonObject object{
            {QStringLiteral("time"), isoTimeWithOffset(now)},
            {QStringLiteral("value"), static_cast<double>(reading.number)},
            {QStringLiteral("unit"), unitWord(reading.texts.unit)},
            {QStringLiteral("unitText"), fromCp1251(reading.texts.unit)},
            {QStringLiteral("text"), reading.value},
        };
        print(context.out, jsonLine(object));
    } else {
        print(context.out, reading.value + QLatin1Char(' ') + reading.unit + QLatin1Char('\n'));
    }
}

// A reading as the broker gets it; a log adds what only it knows.
PublishedReading publishedReading(const CheckedReply &reading, const QDateTime &now)
{
    PublishedReading published;
    published.value = numberIn(reading.value);
    published.unit = unitWord(reading.texts.unit);
    published.text = fromCp1251(reading.texts.display);
    published.time = now;
    return published;
}

int readCommand(const Invocation &invocation, CliContext &context)
{
    std::optional<QByteArray> password = brokerPassword(invocation);
    return withSession(invocation, context, [&](Session &session) {
        std::optional<RunPublishing> publishing;
        if (invocation.broker)
            publishing.emplace(invocation, std::move(password), context, session.name(),
                               session.id());
        const auto answered = [&](const CheckedReply &reading, const QDateTime &now) {
            printReading(invocation, context, reading, now);
            if (publishing)
                publishing->publish(publishedReading(reading, now));
        };
        if (invocation.keepGoing) {
            KeepGoingRun run(invocation, context, session);
            run.run(
                [&](const CheckedReply &reading) { answered(reading, localClock().localNow()); });
            return run.end(publishing);
        }
        for (int taken = 0;;) {
            const Reading reading = takeReading(session);
            const QDateTime now = localClock().localNow();
            if (!reading.checked.isSound())
                malformed(reading.reply, reading.checked.problem);
            answered(reading.checked, now);
            if (++taken == invocation.count || !context.pacer.wait(invocation.intervalMs))
                break;
        }
        return endOfRun(publishing, context.pacer);
    });
}

// --- log -----------------------------------------------------------------------------------

// The progress line of `log` on a terminal: rewritten in place after every record, ended when the
// run ends, however it ends.
class Progress
{
public:
    explicit Progress(CliContext &context)
        : m_context(context)
    {}
    ~Progress() { end(); }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    void show(int records, qint64 elapsedMs, const QString &value, const QString &unit)
    {
        if (!m_context.errIsTerminal)
            return;
        const QString rate = elapsedMs > 0 ? QString::number(records * 60000.0 / elapsedMs, 'f', 1)
                                           : QStringLiteral("-");
        const QString line = QStringLiteral("\r\x1b[Krecords: %1  rate: %2/min  last: %3 %4")
                                 .arg(records)
                                 .arg(rate, value, unit);
        m_shown = m_context.err.write(line.toUtf8()) || m_shown;
    }
    // Ends the line shown, so that another line can follow; the next show() begins a new one.
    void end()
    {
        if (m_shown)
            m_context.err.write("\n");
        m_shown = false;
    }

private:
    CliContext &m_context;
    bool m_shown = false;
};

[[noreturn]] void fileError(const QString &what, const QString &fileName, int error)
{
    QString message = QStringLiteral("cannot %1 the log file %2").arg(what, fileName);
    if (error != 0)
        message += QStringLiteral(": ") + systemError(error);
    throw CliError(ExitCode::FileNotWritable, message);
}

// Opening a FIFO for writing waits for a reader, and a directory cannot hold records: both are
// refused before the open. Devices (/dev/null) are written as they are.
void refuseSpecialFile(const QString &fileName)
{
    const FileKind kind = fileKind(fileName);
    if (kind == FileKind::Directory)
        fileError(QStringLiteral("create"), fileName, EISDIR);
    if (kind == FileKind::Pipe)
        throw CliError(ExitCode::FileNotWritable,
                       QStringLiteral("cannot create the log file %1: it is a FIFO or a socket, "
                                      "not a file")
                           .arg(fileName));
}

// A log file that could not be created, with the reason an operator can act on.
[[noreturn]] void logFileCreateFailed(const LogFile &file, const QString &fileName)
{
    if (file.heldByAnotherRun())
        throw CliError(
            ExitCode::FileNotWritable,
            QStringLiteral("cannot create the log file %1: in use by another run").arg(fileName));
    fileError(QStringLiteral("create"), fileName, file.error());
}

AlarmState alarmOf(const RecordSettings &settings, const RecordLine &record)
{
    if (!settings.fields.minMax)
        return AlarmState::Off;
    if (record.crossed.isEmpty())
        return AlarmState::Within;
    return record.crossed.first() == Bound::Upper ? AlarmState::Upper : AlarmState::Lower;
}

// Names tried after a pattern's own name is taken: "-2" to "-999" before its extension.
constexpr int kNumberedNames = 999;

// Where a run's records go: its log file, or standard output for "-o -".
class LogTarget
{
public:
    explicit LogTarget(Output &standardOutput)
        : m_standardOutput(standardOutput)
    {}

    // Creates the run's log file: --output's, replacing a file that is there unless
    // --no-clobber; or the pattern's at the run's start, never replacing anything.
    void open(const Invocation &invocation, const QDateTime &start);
    // The file's name as messages give it.
    const QString &name() const { return m_name; }
    // Writes whole or raises: exit code 6, or the end of a closed pipe.
    void write(const QByteArray &bytes);
    void close() { m_file.close(); }

private:
    void create(const QString &fileName, LogFile::Creation creation);

    Output &m_standardOutput;
    bool m_toStandardOutput = false;
    LogFile m_file;
    QString m_name;
};

void LogTarget::open(const Invocation &invocation, const QDateTime &start)
{
    if (invocation.output == QLatin1String("-")) {
        m_toStandardOutput = true;
        m_name = QStringLiteral("standard output");
        return;
    }
    if (invocation.outputPattern.isEmpty()) {
        refuseSpecialFile(invocation.output);
        create(invocation.output,
               invocation.noClobber ? LogFile::Creation::New : LogFile::Creation::Replace);
        return;
    }
    const QString name = logFileNameFromPattern(invocation.outputPattern, start);
    if (name.isEmpty())
        throw CliError(ExitCode::FileNotWritable,
                       QStringLiteral("cannot create the log file: the pattern %1 gives no name")
                           .arg(quoted(invocation.outputPattern)));
    for (int n = 1; n <= kNumberedNames; ++n) {
        const QString candidate = n == 1 ? name : numberedFileName(name, n);
        if (m_file.create(candidate, LogFile::Creation::New)) {
            m_name = candidate;
            return;
        }
        if (m_file.error() != EEXIST)
            logFileCreateFailed(m_file, candidate);
    }
    throw CliError(ExitCode::FileNotWritable,
                   QStringLiteral("cannot create the log file %1: it and its %2 numbered names "
                                  "are taken")
                       .arg(name)
                       .arg(kNumberedNames - 1));
}

void LogTarget::create(const QString &fileName, LogFile::Creation creation)
{
    if (!m_file.create(fileName, creation))
        logFileCreateFailed(m_file, fileName);
    m_name = fileName;
}

void LogTarget::write(const QByteArray &bytes)
{
    if (!m_toStandardOutput) {
        if (!m_file.write(bytes))
            fileError(QStringLiteral("write"), m_name, m_file.error());
        return;
    }
    if (!m_standardOutput.write(bytes)) {
        if (m_standardOutput.closed())
            throw OutputClosed{};
        throw CliError(ExitCode::FileNotWritable,
                       QStringLiteral("cannot write the log to standard output"));
    }
}

int logCommand(const Invocation &invocation, CliContext &context)
{
    const QDateTime start = localClock().localNow();
    std::optional<QByteArray> password = brokerPassword(invocation);
    return withSession(invocation, context, [&](Session &session) {
        // The port first: a port that cannot be had leaves an existing file untouched.
        session.open();
        LogTarget log(context.out);
        log.open(invocation, start);
        if (!invocation.outputPattern.isEmpty())
            context.err.write(QStringLiteral("pmeter-cli: log file %1\n").arg(log.name()).toUtf8());

        std::optional<QByteArray> identification;
        if (invocation.identification)
            identification = session.link.readIdentification();
        session.close();
        log.write(headerBlock(identification, invocation.record.fields));

        std::optional<RunPublishing> publishing;
        if (invocation.broker)
            publishing.emplace(invocation, std::move(password), context, session.name(),
                               session.id());

        Pacer &pacer = context.pacer;
        qint32 recordCount = 0;
        int records = 0;
        const auto write = [&](const CheckedReply &reading, const QByteArray &reply,
                               Progress &progress) {
            const QDateTime now = localClock().localNow();
            if (invocation.record.fields.numbering)
                recordCount = nextRecordNumber(recordCount);
            RecordLine record;
            try {
                record =
                    recordLine(invocation.record, reading.value, reading.unit, recordCount, now);
            } catch (const ConversionError &error) {
                malformed(reply, error.message());
            }
            log.write(recordBytes(record));
            // The file is the record: a reading is published once it is there.
            if (publishing) {
                PublishedReading published = publishedReading(reading, now);
                if (invocation.record.fields.numbering)
                    published.number = recordCount;
                published.alarm = alarmOf(invocation.record, record);
                if (identification)
                    published.instrument = fromCp1251(*identification);
                publishing->publish(published);
            }
            progress.show(++records, pacer.elapsedMs(), reading.value, reading.unit);
        };

        Progress progress(context);
        if (invocation.keepGoing) {
            KeepGoingRun run(invocation, context, session);
            run.beforeReport = [&progress] {
                progress.end();
            };
            // Only sound readings come here: their values are numbers.
            run.run([&](const CheckedReply &reading) { write(reading, QByteArray(), progress); });
            log.close();
            return run.end(publishing);
        }
        const auto timeIsUp = [&]() {
            return invocation.durationMs && pacer.elapsedMs() >= *invocation.durationMs;
        };
        while (!timeIsUp()) {
            const Reading reading = takeReading(session);
            // The window converts the value of a unit it knows for its trend graph.
            if (reading.checked.unitKind)
                requireNumber(reading);
            write(reading.checked, reading.reply, progress);

            if (records == invocation.count)
                break;
            qint64 pause = invocation.intervalMs;
            if (invocation.durationMs)
                pause = std::min(pause,
                                 std::max<qint64>(0, *invocation.durationMs - pacer.elapsedMs()));
            if (!pacer.wait(pause))
                break;
        }
        log.close();
        progress.end();
        return endOfRun(publishing, pacer);
    });
}

// --- the other commands --------------------------------------------------------------------

int portsCommand(const Invocation &invocation, CliContext &context)
{
    const ConverterListing found =
        listConverters(context.devices ? *context.devices : deviceSource());
    if (found.status == DeviceEnumeration::Status::SetFailed)
        throw CliError(ExitCode::Failure,
                       QStringLiteral("cannot list the serial ports: %1").arg(found.errorText));
    const auto orDash = [](const QString &text) {
        return text.isEmpty() ? QStringLiteral("-") : text;
    };
    for (const ListedConverter &converter : found.converters) {
        const QString product = converter.product.isEmpty() ? converter.name : converter.product;
        if (invocation.json) {
            const QJsonObject object{
                {QStringLiteral("port"),
                 converter.portName ? QJsonValue(*converter.portName) : QJsonValue()},
                {QStringLiteral("device"),
                 converter.devicePath.isEmpty() ? QJsonValue() : QJsonValue(converter.devicePath)},
                {QStringLiteral("product"), product},
                {QStringLiteral("name"), converter.name},
            };
            print(context.out, jsonLine(object));
        } else {
            print(context.out, orDash(converter.portName.value_or(QString())) + QLatin1Char('\t') +
                                   orDash(converter.devicePath) + QLatin1Char('\t') +
                                   orDash(product) + QLatin1Char('\n'));
        }
    }
    if (found.status == DeviceEnumeration::Status::EndedWithError)
        throw CliError(
            ExitCode::Failure,
            QStringLiteral("the list of serial ports ended early: %1").arg(found.errorText));
    if (found.converters.isEmpty())
        context.err.write("pmeter-cli: no FTDI converter found\n");
    return 0;
}

QString decimal(long double value)
{
    QString text = QString::number(static_cast<double>(value), 'g', 6);
    return text.replace(QLatin1Char('.'), decimalSeparator());
}

int statusCommand(const Invocation &invocation, CliContext &context)
{
    return withSession(invocation, context, [&](Session &session) {
        session.open();
        const int count = session.link.statusExchange();
        session.close();
        const auto &buffer = session.link.commandBuffer;
        const QByteArray reply(reinterpret_cast<const char *>(buffer.data()), count);
        if (count == 0)
            throw CliError(ExitCode::InstrumentSilent,
                           QStringLiteral("no reply from the instrument on %1: is it switched on?")
                               .arg(session.where()));
        if (count < 4)
            malformed(reply, QStringLiteral("%1 bytes where 4 belong").arg(count));

        const std::optional<int> tenths = frequencyTenthsOfGHz(buffer[0]);
        const int averaging = averagingIndex(buffer[1]);
        const int units = buffer[2];
        const int offset = buffer[3];
        if (!tenths)
            malformed(reply,
                      QStringLiteral("frequency index %1 is beyond the list").arg(buffer[0]));
        if (averaging >= SettingRange::AveragingCount)
            malformed(reply,
                      QStringLiteral("averaging count %1 is beyond the list").arg(buffer[1]));
        if (units >= SettingRange::UnitsCount)
            malformed(reply, QStringLiteral("units index %1 is beyond the list").arg(units));
        if (offset >= SettingRange::OffsetCount)
            malformed(reply, QStringLiteral("offset %1 is beyond the list").arg(offset));

        const int averagingCount = 1 << averaging;
        if (invocation.json) {
            const QJsonObject object{
                {QStringLiteral("frequency_ghz"), *tenths / 10.0},
                {QStringLiteral("averaging"), averagingCount},
                {QStringLiteral("units"), unitsSettingWord(units)},
                {QStringLiteral("offset_db"), offset},
            };
            print(context.out, jsonLine(object));
        } else {
            print(context.out, QStringLiteral("frequency: %1 GHz\naveraging: %2\nunits: %3\n"
                                              "offset: %4 dB\n")
                                   .arg(decimal(*tenths / 10.0L))
                                   .arg(averagingCount)
                                   .arg(unitsSettingWord(units))
                                   .arg(offset));
        }
        return 0;
    });
}

int sendCommand(const Invocation &invocation, CliContext &context)
{
    return withSession(invocation, context, [&](Session &session) {
        const CommandFrame &frame = invocation.frame;
        session.link.sendCommand(frame.letters.first, frame.letters.second, frame.argument);
        return 0;
    });
}

int identCommand(const Invocation &invocation, CliContext &context)
{
    return withSession(invocation, context, [&](Session &session) {
        session.open();
        const QByteArray text = session.link.readIdentification();
        session.close();
        if (text.isEmpty())
            throw CliError(
                ExitCode::InstrumentSilent,
                QStringLiteral("no identification from the instrument on %1").arg(session.where()));
        print(context.out, fromCp1251(text) + QLatin1Char('\n'));
        return 0;
    });
}

} // namespace

int runCli(const QStringList &arguments, CliContext &context)
{
    try {
        const Invocation invocation = parseArguments(arguments);
        if (invocation.help) {
            print(context.out, helpText(invocation.command));
            return 0;
        }
        if (invocation.version) {
            print(context.out, versionText());
            return 0;
        }
        switch (invocation.command) {
        case Subcommand::Ports:
            return portsCommand(invocation, context);
        case Subcommand::Read:
            return readCommand(invocation, context);
        case Subcommand::Status:
            return statusCommand(invocation, context);
        case Subcommand::Set:
        case Subcommand::Reset:
        case Subcommand::Store:
            return sendCommand(invocation, context);
        case Subcommand::Ident:
            return identCommand(invocation, context);
        case Subcommand::Log:
            return logCommand(invocation, context);
        case Subcommand::None:
            break;
        }
        throw CliError(ExitCode::Usage, QStringLiteral("no command given"));
    } catch (const CliError &error) {
        context.err.write(QStringLiteral("pmeter-cli: %1\n").arg(error.message()).toUtf8());
        return static_cast<int>(error.code());
    } catch (const OutputClosed &) {
        return stoppedBySignal(kBrokenPipeSignal);
    } catch (const StopRequested &) {
        // The session has released the port and the file is closed, with whole records only.
        if (const int signal = context.pacer.stopSignal())
            return stoppedBySignal(signal);
        return static_cast<int>(ExitCode::Failure);
    } catch (const Exception &error) {
        context.err.write(QStringLiteral("pmeter-cli: %1\n").arg(error.message()).toUtf8());
        return static_cast<int>(ExitCode::Failure);
    }
}
