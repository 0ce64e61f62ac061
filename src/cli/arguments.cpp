#include "cli/arguments.h"

#include "cli/exitcode.h"
#include "platform/exception.h"
#include "platform/messagetext.h"
#include "platform/numconv.h"
#include "platform/portnames.h"
#include "publish/publisher.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#ifndef PMETER_VERSION
#define PMETER_VERSION "unknown"
#endif

namespace {

struct SubcommandRow
{
    Subcommand command;
    const char *name;
};

constexpr SubcommandRow kSubcommands[] = {
    {Subcommand::Ports, "ports"}, {Subcommand::Read, "read"},   {Subcommand::Status, "status"},
    {Subcommand::Set, "set"},     {Subcommand::Reset, "reset"}, {Subcommand::Store, "store"},
    {Subcommand::Ident, "ident"}, {Subcommand::Log, "log"},
};

std::optional<Subcommand> subcommandNamed(const QString &name)
{
    for (const SubcommandRow &row : kSubcommands) {
        if (name == QLatin1String(row.name))
            return row.command;
    }
    return std::nullopt;
}

[[noreturn]] void usage(const QString &message)
{
    throw CliError(ExitCode::Usage, message);
}

// A number typed with a point or a comma, in the form parseDecimal takes: the locale's separator.
QString withLocaleSeparator(QString text)
{
    const QChar separator = decimalSeparator();
    for (QChar &c : text) {
        if (c == QLatin1Char('.') || c == QLatin1Char(','))
            c = separator;
    }
    return text;
}

std::optional<long double> number(const QString &text)
{
    return decimalValue(withLocaleSeparator(text));
}

std::optional<int> wholeNumber(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    return text.toInt();
}

// The interval as the log window's field would take it: each character through the field's key
// filter (a point or a comma becomes the locale's separator), then the field's rule (600 s at
// most, cut to whole milliseconds). What the filter would drop is an error here.
int intervalMs(const QString &text)
{
    const auto wrong = [&text]() {
        usage(QStringLiteral("--interval wants a number of seconds, not %1").arg(quoted(text)));
    };
    QString field;
    for (const QChar typed : text) {
        const std::optional<QChar> taken = intervalKeyFilter(typed, decimalSeparator());
        if (!taken || *taken == QChar(0x08))
            wrong();
        field += *taken;
    }
    if (field.isEmpty())
        wrong();
    try {
        return intervalFromText(field).milliseconds;
    } catch (const Exception &) {
        wrong();
    }
    return 0;
}

qint64 durationMs(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral("^([0-9]+(?:[.,][0-9]*)?|[.,][0-9]+) *(s|m|h|d)?$"));
    const QRegularExpressionMatch match = form.match(text);
    const std::optional<long double> value =
        match.hasMatch() ? number(match.captured(1)) : std::nullopt;
    const QString unit = match.captured(2);
    const long double scale = unit == QLatin1String("d")   ? 86400000.0L
                              : unit == QLatin1String("h") ? 3600000.0L
                              : unit == QLatin1String("m") ? 60000.0L
                                                           : 1000.0L;
    const long double ms = value ? std::ceil(*value * scale) : 0;
    if (!value || ms < 1 || ms > std::numeric_limits<qint32>::max() * 1000.0L)
        usage(QStringLiteral("--duration wants a time such as 90, 90s, 30m, 8h or 2d, not %1")
                  .arg(quoted(text)));
    return static_cast<qint64>(ms);
}

int countOf(const QString &text)
{
    const std::optional<int> count = wholeNumber(text);
    if (!count)
        usage(QStringLiteral("--count wants a whole number of readings, not %1").arg(quoted(text)));
    return *count;
}

RecordFields fieldsOf(const QString &text)
{
    RecordFields fields;
    fields.value = false;
    if (text.isEmpty() || text == QLatin1String("none"))
        return fields;
    for (const QString &name : text.split(QLatin1Char(','))) {
        const QString field = name.trimmed().toLower();
        if (field == QLatin1String("number"))
            fields.numbering = true;
        else if (field == QLatin1String("power"))
            fields.value = true;
        else if (field == QLatin1String("minmax"))
            fields.minMax = true;
        else if (field == QLatin1String("time"))
            fields.time = true;
        else if (field == QLatin1String("date"))
            fields.date = true;
        else
            usage(QStringLiteral("--fields takes number, power, minmax, time and date, not %1")
                      .arg(quoted(name)));
    }
    return fields;
}

QString threshold(const QString &option, const QString &text)
{
    if (!number(text))
        usage(QStringLiteral("%1 wants a number, not %2").arg(option, quoted(text)));
    return withLocaleSeparator(text);
}

void setPort(Invocation &invocation, const QString &text)
{
    if (text.startsWith(QLatin1Char('/'))) {
        invocation.devicePath = text;
        invocation.portName.clear();
        return;
    }
    const std::optional<int> port = parsePortName(text);
    if (!port)
        usage(QStringLiteral("--port wants COM1 to COM96 or a device path, not %1")
                  .arg(quoted(text)));
    invocation.portName = portName(*port);
    invocation.devicePath.clear();
}

// --- publishing ----------------------------------------------------------------------------

std::optional<BrokerAddress> brokerOf(const QString &url)
{
    // An empty URL is "no publishing", so that a service can always pass its PUBLISH setting.
    if (url.isEmpty())
        return std::nullopt;
    if (!publishingBuiltIn())
        usage(QStringLiteral("--publish: this build of pmeter-cli cannot publish (it has no MQTT "
                             "library)"));
    const BrokerUrlResult parsed = parseBrokerUrl(url);
    if (!parsed.address)
        usage(QStringLiteral("--publish: %1").arg(parsed.error));
    return parsed.address;
}

int qosOf(const QString &text)
{
    if (text != QLatin1String("0") && text != QLatin1String("1") && text != QLatin1String("2"))
        usage(QStringLiteral("--qos takes 0, 1 or 2, not %1").arg(quoted(text)));
    return text.toInt();
}

// --- set -----------------------------------------------------------------------------------

CommandFrame settingFrame(Setting setting, int state)
{
    const SettingCommand command = settingCommand(setting);
    const std::optional<std::uint8_t> argument = settingArgument(command.rule, state);
    // Every value accepted below has an argument; the window sends nothing only without a
    // selection, which a command line cannot make.
    return {command.letters, argument.value_or(0)};
}

[[noreturn]] void wrongValue(const QString &setting, const QString &value, const QString &wanted)
{
    usage(QStringLiteral("set %1 takes %2, not %3").arg(setting, wanted, quoted(value)));
}

int onOff(const QString &setting, const QString &value)
{
    const QString v = value.toLower();
    if (v == QLatin1String("on") || v == QLatin1String("1"))
        return 1;
    if (v == QLatin1String("off") || v == QLatin1String("0"))
        return 0;
    wrongValue(setting, value, QStringLiteral("on or off"));
}

QString withoutSuffix(const QString &value, const QStringList &suffixes)
{
    for (const QString &suffix : suffixes) {
        if (value.endsWith(suffix, Qt::CaseInsensitive))
            return value.left(value.size() - suffix.size()).trimmed();
    }
    return value.trimmed();
}

CommandFrame setFrame(const QString &setting, const QString &value)
{
    if (setting == QLatin1String("frequency")) {
        const std::optional<long double> ghz =
            number(withoutSuffix(value, {QStringLiteral("GHz"), QStringLiteral("ГГц")}));
        const long double tenths = ghz ? *ghz * 10 : -1;
        const std::optional<int> index =
            ghz && std::fabs(tenths - std::round(tenths)) < 1e-6L && tenths < 1000
                ? frequencyIndex(static_cast<int>(std::lround(tenths)))
                : std::nullopt;
        if (!index)
            wrongValue(setting, value, QStringLiteral("0.1 or 0.5 to 18 GHz in steps of 0.5"));
        return settingFrame(Setting::FrequencyCorrection, *index);
    }
    if (setting == QLatin1String("averaging")) {
        const std::optional<int> count = wholeNumber(value);
        for (int index = 0; count && index < SettingRange::AveragingCount; ++index) {
            if (*count == 1 << index)
                return settingFrame(Setting::Averaging, index);
        }
        wrongValue(setting, value, QStringLiteral("1, 2, 4, 8, 16, 32 or 64"));
    }
    if (setting == QLatin1String("units")) {
        // The window's list in either language: dB, dBm, W.
        const QStringList names[SettingRange::UnitsCount] = {
            {QStringLiteral("dB"), QStringLiteral("дБ")},
            {QStringLiteral("dBm"), QStringLiteral("дБм")},
            {QStringLiteral("W"), QStringLiteral("Вт")},
        };
        for (int index = 0; index < SettingRange::UnitsCount; ++index) {
            if (names[index].contains(value, Qt::CaseInsensitive))
                return settingFrame(Setting::Units, index);
        }
        wrongValue(setting, value, QStringLiteral("dB, dBm or W"));
    }
    if (setting == QLatin1String("offset")) {
        const std::optional<int> offset =
            wholeNumber(withoutSuffix(value, {QStringLiteral("dB"), QStringLiteral("дБ")}));
        if (!offset || *offset >= SettingRange::OffsetCount)
            wrongValue(setting, value, QStringLiteral("0 to 60 (dB)"));
        return settingFrame(Setting::AttenuationOffset, *offset);
    }
    if (setting == QLatin1String("reference")) {
        const QString v = value.toLower();
        const std::optional<int> memory =
            wholeNumber(v.startsWith(QLatin1String("memory")) ? v.mid(6).trimmed() : v);
        if (v == QLatin1String("current"))
            return settingFrame(Setting::Reference, 0);
        if (!memory || *memory >= SettingRange::ReferenceCount)
            wrongValue(setting, value, QStringLiteral("current or memory 1 to 3"));
        return settingFrame(Setting::Reference, *memory);
    }
    if (setting == QLatin1String("light"))
        return settingFrame(Setting::Light, onOff(setting, value));
    if (setting == QLatin1String("peak-hold"))
        return settingFrame(Setting::PeakHold, onOff(setting, value));
    if (setting == QLatin1String("preaveraging"))
        return settingFrame(Setting::PreAveraging, onOff(setting, value));
    if (setting == QLatin1String("auto-power"))
        usage(QStringLiteral("auto-power is the program's continuous measurement, not a setting of "
                             "the instrument: use 'pmeter-cli log' or 'pmeter-cli read --count'"));
    usage(QStringLiteral("set knows frequency, averaging, units, offset, reference, light, "
                         "peak-hold and preaveraging, not %1")
              .arg(quoted(setting)));
}

CommandFrame storeFrame(const QString &slot)
{
    const std::optional<int> memory = wholeNumber(slot);
    if (!memory || *memory < 1 || *memory > SettingRange::MemorySlots)
        usage(QStringLiteral("store takes a memory from 1 to 3, not %1").arg(quoted(slot)));
    return {Command::Reference, static_cast<std::uint8_t>(Command::StoreBase + *memory)};
}

// --- options -------------------------------------------------------------------------------

enum Scope : unsigned {
    Common = 0,
    PortsScope = 1U << 0,
    ReadScope = 1U << 1,
    StatusScope = 1U << 2,
    LogScope = 1U << 3,
};

unsigned scopeOf(Subcommand command)
{
    switch (command) {
    case Subcommand::Ports:
        return PortsScope;
    case Subcommand::Read:
        return ReadScope;
    case Subcommand::Status:
        return StatusScope;
    case Subcommand::Log:
        return LogScope;
    default:
        return 0;
    }
}

struct OptionRow
{
    const char *name;
    bool takesValue;
    unsigned scope; // Common: every command
    std::function<void(Invocation &, const QString &)> apply;
};

const std::vector<OptionRow> &options()
{
    static const std::vector<OptionRow> rows{
        {"--port", true, Common,
         [](Invocation &i, const QString &v) {
             setPort(i, v);
         }},
        {"--json", false, PortsScope | ReadScope | StatusScope,
         [](Invocation &i, const QString &) {
             i.json = true;
         }},
        {"--count", true, ReadScope | LogScope,
         [](Invocation &i, const QString &v) {
             i.count = countOf(v);
         }},
        {"--interval", true, ReadScope | LogScope,
         [](Invocation &i, const QString &v) {
             i.intervalMs = intervalMs(v);
         }},
        {"--keep-going", false, ReadScope | LogScope,
         [](Invocation &i, const QString &) {
             i.keepGoing = true;
         }},
        {"--duration", true, LogScope,
         [](Invocation &i, const QString &v) {
             i.durationMs = durationMs(v);
         }},
        {"--output", true, LogScope,
         [](Invocation &i, const QString &v) {
             i.output = v;
         }},
        {"--no-clobber", false, LogScope,
         [](Invocation &i, const QString &) {
             i.noClobber = true;
         }},
        {"--output-pattern", true, LogScope,
         [](Invocation &i, const QString &v) {
             if (v.isEmpty())
                 usage(QStringLiteral("--output-pattern wants a pattern such as "
                                      "pm1-%Y%m%d-%H%M%S.txt"));
             i.outputPattern = v;
         }},
        {"--fields", true, LogScope,
         [](Invocation &i, const QString &v) {
             i.record.fields = fieldsOf(v);
         }},
        {"--upper", true, LogScope,
         [](Invocation &i, const QString &v) {
             i.record.upperThreshold = threshold(QStringLiteral("--upper"), v);
         }},
        {"--upper-marker", true, LogScope,
         [](Invocation &i, const QString &v) {
             i.record.upperMarker = v;
         }},
        {"--lower", true, LogScope,
         [](Invocation &i, const QString &v) {
             i.record.lowerThreshold = threshold(QStringLiteral("--lower"), v);
         }},
        {"--lower-marker", true, LogScope,
         [](Invocation &i, const QString &v) {
             i.record.lowerMarker = v;
         }},
        {"--identification", false, LogScope,
         [](Invocation &i, const QString &) {
             i.identification = true;
         }},
        {"--publish", true, ReadScope | LogScope,
         [](Invocation &i, const QString &v) {
             i.broker = brokerOf(v);
         }},
        {"--qos", true, ReadScope | LogScope,
         [](Invocation &i, const QString &v) {
             i.qos = qosOf(v);
         }},
        {"--mqtt-insecure", false, ReadScope | LogScope,
         [](Invocation &i, const QString &) {
             i.verifyCertificate = false;
         }},
        {"--mqtt-password-file", true, ReadScope | LogScope,
         [](Invocation &i, const QString &v) {
             if (v.isEmpty())
                 usage(QStringLiteral("--mqtt-password-file wants a file"));
             i.passwordFile = v;
         }},
    };
    return rows;
}

const OptionRow *optionNamed(const QString &name)
{
    for (const OptionRow &row : options()) {
        if (name == QLatin1String(row.name))
            return &row;
    }
    return nullptr;
}

struct GivenOption
{
    const OptionRow *row;
    QString name;
    QString value;
};

bool isGiven(const std::vector<GivenOption> &given, const char *name)
{
    return std::any_of(given.cbegin(), given.cend(), [name](const GivenOption &option) {
        return option.name == QLatin1String(name);
    });
}

// The options of publishing go with --publish; an empty --publish turns them off with it.
void checkPublishing(const Invocation &invocation, const std::vector<GivenOption> &given)
{
    const bool mqttOptions = isGiven(given, "--qos") || isGiven(given, "--mqtt-insecure") ||
                             isGiven(given, "--mqtt-password-file");
    if (mqttOptions && !isGiven(given, "--publish"))
        usage(QStringLiteral("--qos, --mqtt-insecure and --mqtt-password-file go with --publish"));
    if (!invocation.passwordFile.isEmpty() && invocation.broker &&
        invocation.broker->user.isEmpty())
        usage(QStringLiteral("--mqtt-password-file needs a user name in the --publish URL: "
                             "mqtt://USER@HOST/PREFIX"));
}

// The command line cut into its parts: the command, its options with their values as typed, and
// the words that follow the command.
struct CommandLine
{
    Subcommand command = Subcommand::None;
    std::vector<GivenOption> options;
    QStringList operands;
};

const QLatin1String kEndOfOptions("--");

// Help and version win over everything else before "--", whatever is wrong with the line; the
// help is the first command's the line names.
std::optional<Invocation> helpOrVersion(const QStringList &arguments)
{
    Invocation invocation;
    bool optionsEnded = false;
    for (const QString &argument : arguments) {
        if (!optionsEnded && argument == kEndOfOptions)
            optionsEnded = true;
        else if (!optionsEnded &&
                 (argument == QLatin1String("--help") || argument == QLatin1String("-h")))
            invocation.help = true;
        else if (!optionsEnded && argument == QLatin1String("--version"))
            invocation.version = true;
        else if (invocation.command == Subcommand::None)
            invocation.command = subcommandNamed(argument).value_or(Subcommand::None);
    }
    if (!invocation.help && !invocation.version)
        return std::nullopt;
    return invocation;
}

// A word that starts with "-" names an option, but for "-" alone and a negative number, which is
// a value ("set offset -3" is refused as an offset, not as an option).
bool isOption(const QString &word)
{
    static const QRegularExpression negativeNumber(QStringLiteral("^-[.,]?[0-9]"));
    return word.size() > 1 && word.startsWith(QLatin1Char('-')) &&
           !negativeNumber.match(word).hasMatch();
}

// The option at `arguments[at]` with its value, given after "=" or as the next word, whatever
// that word is; `at` is left on the last word taken.
GivenOption optionAt(const QStringList &arguments, int &at)
{
    const QString &argument = arguments.at(at);
    const qsizetype equals = argument.indexOf(QLatin1Char('='));
    QString name = equals > 0 ? argument.left(equals) : argument;
    if (name == QLatin1String("-o"))
        name = QStringLiteral("--output");
    const OptionRow *row = optionNamed(name);
    if (!row)
        usage(QStringLiteral("unknown option %1").arg(quoted(argument)));
    QString value;
    if (row->takesValue) {
        if (equals > 0)
            value = argument.mid(equals + 1);
        else if (at + 1 < arguments.size())
            value = arguments.at(++at);
        else
            usage(QStringLiteral("%1 wants a value").arg(name));
    } else if (equals > 0) {
        usage(QStringLiteral("%1 takes no value").arg(name));
    }
    return {row, name, value};
}

// Options may stand before or after the command; "--" ends them. Faults of form are raised in the
// order of the line.
CommandLine tokenise(const QStringList &arguments)
{
    CommandLine line;
    bool optionsEnded = false;
    for (int at = 0; at < arguments.size(); ++at) {
        const QString &argument = arguments.at(at);
        if (!optionsEnded && argument == kEndOfOptions) {
            optionsEnded = true;
        } else if (!optionsEnded && isOption(argument)) {
            line.options.push_back(optionAt(arguments, at));
        } else if (line.command == Subcommand::None) {
            const std::optional<Subcommand> command = subcommandNamed(argument);
            if (!command)
                usage(QStringLiteral("unknown command %1 (see pmeter-cli --help)")
                          .arg(quoted(argument)));
            line.command = *command;
        } else {
            line.operands.append(argument);
        }
    }
    if (line.command == Subcommand::None)
        usage(QStringLiteral("no command given (see pmeter-cli --help)"));
    return line;
}

// The words after the command: set's setting and value, store's memory, none for the others.
void applyOperands(Invocation &invocation, const QStringList &operands)
{
    const Subcommand command = invocation.command;
    const int wanted = command == Subcommand::Set ? 2 : command == Subcommand::Store ? 1 : 0;
    if (operands.size() > wanted)
        usage(QStringLiteral("%1: unexpected argument %2")
                  .arg(subcommandName(command), quoted(operands.at(wanted))));
    if (operands.size() < wanted)
        usage(command == Subcommand::Set
                  ? QStringLiteral("set wants a setting and a value, e.g. set units dBm")
                  : QStringLiteral("store wants a memory from 1 to 3"));
    if (command == Subcommand::Set)
        invocation.frame = setFrame(operands.at(0), operands.at(1));
    else if (command == Subcommand::Store)
        invocation.frame = storeFrame(operands.at(0));
    else if (command == Subcommand::Reset)
        invocation.frame = {Command::Reset, Command::ResetArgument};
}

// Each option in the order given, if the command takes it, then the operands.
Invocation apply(const CommandLine &line)
{
    Invocation invocation;
    invocation.command = line.command;
    invocation.count = line.command == Subcommand::Read ? 1 : 0;
    const unsigned scope = scopeOf(line.command);
    for (const GivenOption &option : line.options) {
        if (option.row->scope != Common && !(option.row->scope & scope))
            usage(QStringLiteral("%1 does not take %2")
                      .arg(subcommandName(line.command), option.name));
        option.row->apply(invocation, option.value);
    }
    applyOperands(invocation, line.operands);
    return invocation;
}

// The rules between options: publishing's, log's file, its end, and the thresholds that need the
// Min/Max field.
void check(const Invocation &invocation, const CommandLine &line)
{
    if (invocation.command == Subcommand::Read || invocation.command == Subcommand::Log)
        checkPublishing(invocation, line.options);
    if (invocation.command != Subcommand::Log)
        return;
    if (invocation.output.isEmpty() && invocation.outputPattern.isEmpty())
        usage(QStringLiteral("log wants --output FILE or --output-pattern PATTERN"));
    if (!invocation.output.isEmpty() && !invocation.outputPattern.isEmpty())
        usage(QStringLiteral("log takes --output or --output-pattern, not both"));
    bool hasCount = false;
    bool thresholds = false;
    for (const GivenOption &option : line.options) {
        hasCount = hasCount || option.name == QLatin1String("--count");
        thresholds = thresholds || option.name.startsWith(QLatin1String("--upper")) ||
                     option.name.startsWith(QLatin1String("--lower"));
    }
    if (hasCount && invocation.durationMs)
        usage(QStringLiteral("log takes --count or --duration, not both"));
    if (thresholds && !invocation.record.fields.minMax)
        usage(QStringLiteral("the thresholds and markers need minmax in --fields"));
}

} // namespace

QString subcommandName(Subcommand command)
{
    for (const SubcommandRow &row : kSubcommands) {
        if (row.command == command)
            return QLatin1String(row.name);
    }
    return QString();
}

Invocation parseArguments(const QStringList &arguments)
{
    if (const std::optional<Invocation> early = helpOrVersion(arguments))
        return *early;
    const CommandLine line = tokenise(arguments);
    Invocation invocation = apply(line);
    check(invocation, line);
    return invocation;
}

QString versionText()
{
    return QStringLiteral("pmeter-cli %1\n").arg(QLatin1String(PMETER_VERSION));
}
