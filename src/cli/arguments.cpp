/*
 * Turns the words of a pmeter-cli command line into an Invocation. parseArguments() looks for help
 * and version first; otherwise tokenise() cuts the line into command, options and operands,
 * apply() runs each option's function from the options() table and builds the instrument's frame
 * from the operands, and check() tests the rules that need the whole line. The typed options are
 * kept beside the Invocation, because some rules ask whether an option was given, which its stored
 * value cannot tell. Faults go to usage(), and the code after such a call relies on its not
 * returning.
 */
#include "cli/arguments.h"

#include "cli/optionvalues.h"
#include "platform/messagetext.h"
#include "publish/homeassistant.h"

#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <vector>

#ifndef PMETER_VERSION
// Stands in when the build defines no version: versionText() then gives "pmeter-cli unknown".
#define PMETER_VERSION "unknown"
#endif

namespace {

struct SubcommandRow
{
    Subcommand command;
    const char *name;
};

// Read in both directions, by name in subcommandNamed() and by command in subcommandName(). A
// command without a row cannot be typed. Subcommand::None has no row on purpose of both: no word
// gives it, and its name comes out empty.
constexpr SubcommandRow kSubcommands[] = {
    {Subcommand::Ports, "ports"}, {Subcommand::Read, "read"},   {Subcommand::Status, "status"},
    {Subcommand::Set, "set"},     {Subcommand::Reset, "reset"}, {Subcommand::Store, "store"},
    {Subcommand::Ident, "ident"}, {Subcommand::Log, "log"},
};

// The match is exact and case-sensitive: "read" is a command, "Read" and "rea" are not.
std::optional<Subcommand> subcommandNamed(const QString &name)
{
    for (const SubcommandRow &row : kSubcommands) {
        if (name == QLatin1String(row.name))
            return row.command;
    }
    return std::nullopt;
}

// --- options -------------------------------------------------------------------------------

enum Scope : unsigned {
    // Zero shares no bit with any scope, so a mask test can never find it: apply() has to compare
    // with Common before it masks. The other values are one bit each, so that a row can join
    // several with "|".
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
    // The remaining commands have no options of their own. With no bit set, only the Common rows
    // pass the test in apply().
    default:
        return 0;
    }
}

struct OptionRow
{
    const char *name;
    bool takesValue;
    unsigned scope; // Common: every command
    // Runs from apply() once the scope has been accepted, not while the line is being cut. The
    // text is empty for an option that takes no value.
    std::function<void(Invocation &, const QString &)> apply;
    // The value only after "=" ("--ha-discovery=lab"), else this one: the next word stays a word.
    const char *optionalValue = nullptr;
};

// Built at the first call and constant from then on. GivenOption keeps pointers to these rows, so
// the vector must not grow or move after that.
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
        {"--format", true, ReadScope,
         [](Invocation &i, const QString &v) {
             i.format = readingFormatOf(v);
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
             // Refused here because check() reads an empty pattern as no pattern given, and
             // "--output-pattern=" would get a misleading message.
             if (v.isEmpty())
                 usage(QStringLiteral("--output-pattern wants a pattern such as "
                                      "pm1-%Y%m%d-%H%M%S.txt"));
             i.outputPattern = v;
         }},
        {"--rotate", true, LogScope,
         [](Invocation &i, const QString &v) {
             i.rotation = rotationOf(v);
         }},
        {"--fields", true, LogScope,
         [](Invocation &i, const QString &v) {
             // Replaces the whole set of fields. Whether it includes minmax is tested in check(),
             // after all options have run, so --fields may stand before or after --upper and
             // --lower.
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
             i.passwordFile = fileOf(QLatin1String("--mqtt-password-file"), v);
         }},
        {"--mqtt-cafile", true, ReadScope | LogScope,
         [](Invocation &i, const QString &v) {
             i.caFile = fileOf(QLatin1String("--mqtt-cafile"), v);
         }},
        {"--mqtt-cert", true, ReadScope | LogScope,
         [](Invocation &i, const QString &v) {
             i.certFile = fileOf(QLatin1String("--mqtt-cert"), v);
         }},
        {"--mqtt-key", true, ReadScope | LogScope,
         [](Invocation &i, const QString &v) {
             i.keyFile = fileOf(QLatin1String("--mqtt-key"), v);
         }},
        {"--meter", true, ReadScope | LogScope,
         [](Invocation &i, const QString &v) {
             i.meter = meterOf(v);
         }},
        {"--ha-discovery", true, ReadScope | LogScope,
         [](Invocation &i, const QString &v) { i.discoveryPrefix = discoveryPrefixOf(v); },
         kDefaultDiscoveryPrefix},
        {"--statistics-interval", true, ReadScope | LogScope,
         [](Invocation &i, const QString &v) {
             i.statisticsIntervalMs = statisticsIntervalMs(v);
         }},
    };
    return rows;
}

// Wants the full name as the table has it, without "=" and value; null when there is no such row.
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
    // Never null: optionAt() refuses an unknown name before it builds one of these.
    const OptionRow *row;
    // The table's spelling, with "-o" already turned into "--output" and no "=value" left on it,
    // so the rules can compare it directly.
    QString name;
    QString value;
};

// True for an option typed with an empty value as well, which the Invocation alone could not tell
// from one left out.
bool isGiven(const std::vector<GivenOption> &given, const char *name)
{
    return std::any_of(given.cbegin(), given.cend(), [name](const GivenOption &option) {
        return option.name == QLatin1String(name);
    });
}

// The options of publishing go with --publish, given once; an empty --publish turns them off
// with it. TLS's options want an mqtts:// URL.
void checkPublishing(const Invocation &invocation, const std::vector<GivenOption> &given)
{
    const bool mqttOptions =
        std::any_of(given.cbegin(), given.cend(), [](const GivenOption &option) {
            // The prefix takes in every --mqtt- row, a new one included. --meter is not in this
            // list, so it is accepted without --publish.
            return option.name.startsWith(QLatin1String("--mqtt-")) ||
                   option.name == QLatin1String("--qos") ||
                   option.name == QLatin1String("--ha-discovery") ||
                   option.name == QLatin1String("--statistics-interval");
        });
    if (mqttOptions && !isGiven(given, "--publish"))
        usage(QStringLiteral("--qos, --ha-discovery, --statistics-interval and the --mqtt- "
                             "options go with --publish"));
    // Counted among the typed options, since the second --publish would simply have replaced the
    // first in the Invocation.
    if (std::count_if(given.cbegin(), given.cend(), [](const GivenOption &option) {
            return option.name == QLatin1String("--publish");
        }) > 1)
        usage(QStringLiteral("--publish is given twice: a run publishes to one broker"));
    // Both empty or both filled passes. This stands before the broker test below, so half a pair
    // is refused even when an empty --publish has turned publishing off.
    if (invocation.certFile.isEmpty() != invocation.keyFile.isEmpty())
        usage(QStringLiteral("--mqtt-cert and --mqtt-key go together"));
    // The rules from here on read the broker's user and TLS setting, so they need one.
    if (!invocation.broker)
        return;
    if (!invocation.passwordFile.isEmpty() && invocation.broker->user.isEmpty())
        usage(QStringLiteral("--mqtt-password-file needs a user name in the --publish URL: "
                             "mqtt://USER@HOST/PREFIX"));
    if (!invocation.broker->tls) {
        // --mqtt-key needs no entry: the pair rule above has made sure that a key comes with its
        // certificate, and --mqtt-cert is in the list.
        for (const char *tlsOption : {"--mqtt-insecure", "--mqtt-cafile", "--mqtt-cert"}) {
            if (isGiven(given, tlsOption))
                usage(QStringLiteral("%1 is for TLS: the --publish URL wants mqtts://")
                          .arg(QLatin1String(tlsOption)));
        }
    }
}

// The command line cut into its parts: the command, its options with their values as typed, and
// the words that follow the command.
struct CommandLine
{
    // None marks that no command has been met yet; tokenise() does not return a line that still
    // has it.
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
    // Looks at every word by itself, without knowing which ones are values: "--port --help" asks
    // for help here, although optionAt() would take "--help" as the port. A command is still
    // picked up after "--", so "--help -- read" gives read's help.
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
    // Only the command, help and version are filled in. No other option has been applied or
    // checked, so the caller must act on these two flags first.
    return invocation;
}

// A word that starts with "-" names an option, but for "-" alone and a negative number, which is
// a value ("set offset -3" is refused as an offset, not as an option).
bool isOption(const QString &word)
{
    // Only the beginning is tested: "-3", "-.5", "-,5" and also "-3x" are values, while "-o" is an
    // option. Static, so that the pattern is set up once for all words.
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
    // Cut at the first "=", so a value may contain more of them: "--output=a=b" gives "--output"
    // and "a=b".
    QString name = equals > 0 ? argument.left(equals) : argument;
    // The short form has no row. Renaming it before the lookup leaves the messages and the later
    // rules a single name to deal with.
    if (name == QLatin1String("-o"))
        name = QStringLiteral("--output");
    const OptionRow *row = optionNamed(name);
    if (!row)
        usage(QStringLiteral("unknown option %1").arg(quoted(argument)));
    QString value;
    // Must be asked before takesValue, which such a row sets too: the other branch would swallow
    // the next word. "--ha-discovery read" thus takes the default prefix and leaves "read" to be
    // the command.
    if (row->optionalValue) {
        value = equals > 0 ? argument.mid(equals + 1) : QLatin1String(row->optionalValue);
    } else if (row->takesValue) {
        // "--port=" counts as a value given, an empty one; whether that is acceptable is left to
        // the option's own function.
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
        // Only the first "--" is dropped. A second one is an ordinary word and ends up as the
        // command or an operand.
        if (!optionsEnded && argument == kEndOfOptions) {
            optionsEnded = true;
        } else if (!optionsEnded && isOption(argument)) {
            // Moves `at` onto the option's value if that was a word of its own, so the loop's step
            // goes on behind it.
            line.options.push_back(optionAt(arguments, at));
        } else if (line.command == Subcommand::None) {
            // The first word that is neither an option nor an option's value has to be the
            // command; the plain words after it become operands.
            const std::optional<Subcommand> command = subcommandNamed(argument);
            if (!command)
                usage(QStringLiteral("unknown command %1 (see pmeter-cli --help)")
                          .arg(quoted(argument)));
            line.command = *command;
        } else {
            line.operands.append(argument);
        }
    }
    // Reached with an empty line or with options alone. Since this comes after the loop, a lone
    // unknown option is reported as such and not as a missing command.
    if (line.command == Subcommand::None)
        usage(QStringLiteral("no command given (see pmeter-cli --help)"));
    return line;
}

// The words after the command: set's setting and value, store's memory, none for the others.
void applyOperands(Invocation &invocation, const QStringList &operands)
{
    const Subcommand command = invocation.command;
    const int wanted = command == Subcommand::Set ? 2 : command == Subcommand::Store ? 1 : 0;
    // Names the first word too many: for "store 1 2" one operand is wanted, so operands.at(1), the
    // "2", is reported.
    if (operands.size() > wanted)
        usage(QStringLiteral("%1: unexpected argument %2")
                  .arg(subcommandName(command), quoted(operands.at(wanted))));
    // Only set and store want operands, so these two messages cover every case of too few.
    if (operands.size() < wanted)
        usage(command == Subcommand::Set
                  ? QStringLiteral("set wants a setting and a value, e.g. set units dBm")
                  : QStringLiteral("store wants a memory from 1 to 3"));
    // The count is exact by now, which makes at(0) and at(1) valid. Commands not named here keep
    // the frame a new Invocation has.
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
    // Set before the options run, so that --count replaces it: one reading for read unless told
    // otherwise, 0 for the others.
    invocation.count = line.command == Subcommand::Read ? 1 : 0;
    const unsigned scope = scopeOf(line.command);
    // Line order matters for repeated options: "--output a --output b" leaves "b".
    for (const GivenOption &option : line.options) {
        // --count has the scopes 2 and 8, together 10: for read, 10 & 2 is 2 and it passes.
        // --rotate has 8 alone: 8 & 2 is 0 and read refuses it.
        if (option.row->scope != Common && !(option.row->scope & scope))
            usage(QStringLiteral("%1 does not take %2")
                      .arg(subcommandName(line.command), option.name));
        option.row->apply(invocation, option.value);
    }
    // Comes after the options, so a fault in an option's value is reported before one in the
    // operands.
    applyOperands(invocation, line.operands);
    return invocation;
}

// The rules between options: publishing's, log's file, its end, and the thresholds that need the
// Min/Max field.
void check(Invocation &invocation, const CommandLine &line)
{
    // Folds --json into the format, so that for read the format alone tells how to print. "--json
    // --format json" says the same thing twice and is accepted.
    if (invocation.command == Subcommand::Read && invocation.json) {
        if (invocation.format && *invocation.format != ReadingFormat::Json)
            usage(QStringLiteral("read takes --json or another --format, not both"));
        invocation.format = ReadingFormat::Json;
    }
    if (invocation.command == Subcommand::Read || invocation.command == Subcommand::Log)
        checkPublishing(invocation, line.options);
    // Everything below concerns log's own options, which apply() has already refused for other
    // commands.
    if (invocation.command != Subcommand::Log)
        return;
    // Tests the text and not the option, so "--output=" with nothing after it counts as no file.
    if (invocation.output.isEmpty() && invocation.outputPattern.isEmpty())
        usage(QStringLiteral("log wants --output FILE or --output-pattern PATTERN"));
    if (!invocation.output.isEmpty() && !invocation.outputPattern.isEmpty())
        usage(QStringLiteral("log takes --output or --output-pattern, not both"));
    if (invocation.rotation && invocation.outputPattern.isEmpty())
        usage(QStringLiteral("--rotate goes with --output-pattern, which names each new file"));
    // Taken from the typed options: a count left at its starting value would not show whether
    // --count was given.
    bool hasCount = false;
    bool thresholds = false;
    for (const GivenOption &option : line.options) {
        hasCount = hasCount || option.name == QLatin1String("--count");
        // The prefixes match the marker options too, so --upper-marker without minmax is refused
        // even if no threshold is set.
        thresholds = thresholds || option.name.startsWith(QLatin1String("--upper")) ||
                     option.name.startsWith(QLatin1String("--lower"));
    }
    if (hasCount && invocation.durationMs)
        usage(QStringLiteral("log takes --count or --duration, not both"));
    if (thresholds && !invocation.record.fields.minMax)
        usage(QStringLiteral("the thresholds and markers need minmax in --fields"));
}

} // namespace

// Gives the name as the user types it, for use in messages; empty for Subcommand::None.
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
    // Kept after apply() because check() needs the options as typed as well as the values they
    // produced.
    const CommandLine line = tokenise(arguments);
    Invocation invocation = apply(line);
    check(invocation, line);
    return invocation;
}

QString versionText()
{
    return QStringLiteral("pmeter-cli %1\n").arg(QLatin1String(PMETER_VERSION));
}
