#include "cli/optionvalues.h"

#include "cli/exitcode.h"
#include "platform/exception.h"
#include "platform/messagetext.h"
#include "platform/numconv.h"
#include "platform/portnames.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

[[noreturn]] void usage(const QString &message)
{
    throw CliError(ExitCode::Usage, message);
}

namespace {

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

} // namespace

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
