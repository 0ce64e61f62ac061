/*
 * Turns the text of command line options, and the arguments of set and store, into checked values.
 * Each function takes the text as typed and either hands back a usable value or leaves through
 * usage(), which throws CliError with the Usage code, so callers need no error path of their own.
 * The functions do not depend on one another's order; setPort() alone writes into the Invocation
 * instead of returning its result.
 */
#include "cli/optionvalues.h"

#include "cli/exitcode.h"
#include "log/logrules.h"
#include "platform/exception.h"
#include "platform/messagetext.h"
#include "platform/numconv.h"
#include "platform/portnames.h"
#include "protocol/instrumentsettings.h"
#include "publish/homeassistant.h"
#include "publish/publisher.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

// The noreturn mark matters to the callers: after a failed check has called this, they go on to
// dereference their optionals without a second test.
[[noreturn]] void usage(const QString &message)
{
    throw CliError(ExitCode::Usage, message);
}

// The interval as the log window's field would take it: each character through the field's key
// filter (a point or a comma becomes the locale's separator), then the field's rule (cut to
// whole milliseconds); more than 600 s is refused. What the filter would drop is an error here.
int intervalMs(const QString &text)
{
    const auto wrong = [&text]() {
        usage(QStringLiteral("--interval wants a number of seconds, not %1").arg(quoted(text)));
    };
    QString field;
    for (const QChar typed : text) {
        const std::optional<QChar> taken = intervalKeyFilter(typed, decimalSeparator());
        // The key filter also lets the backspace character through, which edits a field but is no
        // part of a number, so it is refused like a dropped one.
        if (!taken || *taken == QChar(0x08))
            wrong();
        field += *taken;
    }
    // An empty text passes the loop without a fault and is caught here.
    if (field.isEmpty())
        wrong();
    // The window clamps a longer one; a command line that asks for more is a mistake.
    if (const std::optional<long double> seconds = decimalValue(field);
        seconds && *seconds > kLongestIntervalSeconds)
        usage(QStringLiteral("--interval takes at most %1 seconds, not %2")
                  .arg(kLongestIntervalSeconds)
                  .arg(quoted(text)));
    // The upper limit is already checked, so what can still fail is the field's own rule; its
    // exception becomes the same message as a bad character.
    try {
        return intervalFromText(field).milliseconds;
    } catch (const Exception &) {
        wrong();
    }
    // Not reached, since wrong() throws. The lambda carries no noreturn mark, so the function
    // still needs a return here.
    return 0;
}

qint64 durationMs(const QString &text)
{
    // Takes "90", "1.5 h" and ",5m", but no sign, no exponent and no capital unit. The second
    // group is empty when no unit is typed, which counts as seconds.
    static const QRegularExpression form(
        QStringLiteral("^([0-9]+(?:[.,][0-9]*)?|[.,][0-9]+) *(s|m|h|d)?$"));
    const QRegularExpressionMatch match = form.match(text);
    const std::optional<long double> value =
        match.hasMatch() ? typedDecimalValue(match.captured(1)) : std::nullopt;
    const QString unit = match.captured(2);
    const long double scale = unit == QLatin1String("d")   ? 86400000.0L
                              : unit == QLatin1String("h") ? 3600000.0L
                              : unit == QLatin1String("m") ? 60000.0L
                                                           : 1000.0L;
    // Rounded up, so a tiny duration does not vanish: "0.0004" is 0.4 ms and becomes 1, while "0"
    // stays 0 and is refused below.
    const long double ms = value ? std::ceil(*value * scale) : 0;
    // The upper bound is 2147483647 seconds, so "24855d" passes and "24856d" does not. Comparing
    // in long double before the cast keeps a huge number from overflowing the result.
    if (!value || ms < 1 || ms > std::numeric_limits<qint32>::max() * 1000.0L)
        usage(QStringLiteral("--duration wants a time such as 90, 90s, 30m, 8h or 2d, not %1")
                  .arg(quoted(text)));
    return static_cast<qint64>(ms);
}

int countOf(const QString &text)
{
    const std::optional<int> count = wholeNumberValue(text);
    if (!count)
        usage(QStringLiteral("--count wants a whole number of readings, not %1").arg(quoted(text)));
    return *count;
}

RecordFields fieldsOf(const QString &text)
{
    RecordFields fields;
    // The list says everything about the value: it is recorded only when "power" is named, so
    // "time,date" gives a record without it.
    fields.value = false;
    if (text.isEmpty() || text == QLatin1String("none"))
        return fields;
    // Spaces and capitals do not matter, and a repeated name sets the same flag again. An empty
    // element, as in "power,,time", matches no name and is refused.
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
    // A value beyond a double's range (1e309) would compare as infinity.
    const std::optional<long double> value = typedDecimalValue(text);
    if (!value || !std::isfinite(static_cast<double>(*value)))
        usage(QStringLiteral("%1 wants a number, not %2").arg(option, quoted(text)));
    // The parsed number serves only as the test; the typed text goes on, so it is not rounded by a
    // trip through a double.
    return withLocaleSeparator(text);
}

void setPort(Invocation &invocation, const QString &text)
{
    // A leading slash alone tells a device path from a port name. Each branch clears the other's
    // field, so a later call replaces an earlier choice and the two are not set together.
    if (text.startsWith(QLatin1Char('/'))) {
        invocation.devicePath = text;
        invocation.portName.clear();
        return;
    }
    const std::optional<int> port = parsePortName(text);
    if (!port)
        usage(QStringLiteral("--port wants COM1 to COM96 or a device path, not %1")
                  .arg(quoted(text)));
    // The name is rebuilt from the parsed number, so the stored spelling does not depend on how it
    // was typed.
    invocation.portName = portName(*port);
    invocation.devicePath.clear();
}

// --- publishing ----------------------------------------------------------------------------

std::optional<BrokerAddress> brokerOf(const QString &url)
{
    // An empty URL is "no publishing", so that a service can always pass its PUBLISH setting.
    if (url.isEmpty())
        return std::nullopt;
    // Asked after the empty URL has returned, so a build without the library still accepts "no
    // publishing".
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
    // Compared as text because toInt() would also take "+1" or "01"; after this check it cannot
    // fail.
    if (text != QLatin1String("0") && text != QLatin1String("1") && text != QLatin1String("2"))
        usage(QStringLiteral("--qos takes 0, 1 or 2, not %1").arg(quoted(text)));
    return text.toInt();
}

QString meterOf(const QString &text)
{
    if (!isMeterName(text))
        usage(QStringLiteral("--meter wants a name of letters, digits, - and _, not %1")
                  .arg(quoted(text)));
    return text;
}

QString discoveryPrefixOf(const QString &text)
{
    // An empty fault text means the prefix is accepted.
    const QString fault = discoveryPrefixFault(text);
    if (!fault.isEmpty())
        usage(QStringLiteral("--ha-discovery: %1").arg(fault));
    return text;
}

qint64 statisticsIntervalMs(const QString &text)
{
    // Zero needs its own case, since durationMs() refuses anything under 1 ms. Only the bare "0"
    // counts: "0s" is still an error.
    if (text == QLatin1String("0"))
        return 0;
    try {
        return durationMs(text);
    } catch (const CliError &) {
        // durationMs() names --duration in its message, so its error is replaced by one that names
        // this option.
        usage(QStringLiteral("--statistics-interval wants a time such as 10, 10s or 5m, or 0, "
                             "not %1")
                  .arg(quoted(text)));
    }
}

QString fileOf(QLatin1String option, const QString &text)
{
    // Only a missing name is refused here; the file itself is not looked at.
    if (text.isEmpty())
        usage(QStringLiteral("%1 wants a file").arg(option));
    return text;
}

ReadingFormat readingFormatOf(const QString &text)
{
    const std::optional<ReadingFormat> format = readingFormatNamed(text);
    if (!format)
        usage(QStringLiteral("--format takes json, influx or csv, not %1").arg(quoted(text)));
    return *format;
}

LogRotation rotationOf(const QString &text)
{
    const std::optional<LogRotation> rotation = logRotationNamed(text);
    if (!rotation)
        usage(QStringLiteral("--rotate takes daily, hourly or a size such as 100M, not %1")
                  .arg(quoted(text)));
    return *rotation;
}

// --- set -----------------------------------------------------------------------------------

namespace {

// "frequency, averaging, ... and preaveraging"
QString settingNames()
{
    // Built from the settings table, so a setting added there shows up in the message too.
    // takeLast() needs at least one entry.
    QStringList names;
    for (const InstrumentSetting &setting : instrumentSettings())
        names.append(QLatin1String(setting.name));
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

} // namespace

CommandFrame setFrame(const QString &name, const QString &value)
{
    const InstrumentSetting *setting = instrumentSettingNamed(name);
    // Asked only when the table does not know the name, and before the general refusal, so that
    // the user is pointed to the commands that do this.
    if (!setting && name == QLatin1String("auto-power"))
        usage(QStringLiteral("auto-power is the program's continuous measurement, not a setting of "
                             "the instrument: use 'pmeter-cli log' or 'pmeter-cli read --count'"));
    if (!setting)
        usage(QStringLiteral("set knows %1, not %2").arg(settingNames(), quoted(name)));
    // The value is read by the setting's own entry, which also supplies the wording of what it
    // takes; the entry's rule then turns the state into the frame's argument.
    const std::optional<int> state = parseSettingValue(*setting, value);
    if (!state) {
        usage(QStringLiteral("set %1 takes %2, not %3")
                  .arg(name, QLatin1String(setting->wanted), quoted(value)));
    }
    // Every value the table names has an argument; the window sends nothing only without a
    // selection, which a command line cannot make.
    return {setting->letters, settingArgument(setting->rule, *state).value_or(0)};
}

CommandFrame storeFrame(const QString &slot)
{
    const std::optional<int> memory = wholeNumberValue(slot);
    // The limit comes from SettingRange::MemorySlots while the message spells out 3, so the two
    // must change together.
    if (!memory || *memory < 1 || *memory > SettingRange::MemorySlots)
        usage(QStringLiteral("store takes a memory from 1 to 3, not %1").arg(quoted(slot)));
    // The memory's number is added to the base, so memory 2 sends StoreBase + 2. The range check
    // above comes before the narrowing to one byte.
    return {Command::Reference, static_cast<std::uint8_t>(Command::StoreBase + *memory)};
}
