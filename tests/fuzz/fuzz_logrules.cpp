// The log record rules: record line, header line, interval field, its key filter and the default
// file name.

#include "fuzzcheck.h"
#include "log/logrules.h"
#include "platform/cp1251.h"
#include "platform/exception.h"
#include "platform/numconv.h"

#include <QRegularExpression>

#include <cmath>
#include <variant>

namespace {

// Exactly two characters long, which body() relies on when it cuts the line end off.
const QLatin1String kLineEnd("\r\n");
const QChar kTab = QLatin1Char('\t');

// The text is quoted as it was given, blanks included, so a caller must pass the very text that
// was converted.
QString conversionMessage(const QString &text)
{
    return QLatin1Char('\'') + text + QLatin1String("' is not a valid floating point value");
}

// What one recordLine call left behind. After a conversion error the line is still a default one,
// while alarmsHeard keeps the bounds reported before the throw.
struct Made
{
    RecordLine line;
    QString error; // the conversion error's message, empty when the line was made
    QList<Bound> alarmsHeard;
};

// Turns a conversion error into data, so that the checks can compare failed and finished lines
// alike. Another kind of exception is not caught here and ends the run.
Made make(const RecordSettings &settings,
          const QString &value,
          const QString &unit,
          qint32 number,
          const QDateTime &now)
{
    Made made;
    try {
        // The callback's bounds are gathered apart from the list the line itself carries, so that
        // the two can be compared.
        made.line = recordLine(settings, value, unit, number, now,
                               [&](Bound bound) { made.alarmsHeard.append(bound); });
    } catch (const ConversionError &error) {
        made.error = error.message();
    }
    return made;
}

// A line without its CR LF; the empty line has none.
QString body(const QString &line)
{
    // Only the final CR LF goes; one inside a value or a marker stays.
    return line.endsWith(kLineEnd) ? line.chopped(2) : line;
}

// The first comma of the whole line counts, whichever column holds it: "a,b<tab>c,d" becomes
// "a.b<tab>c,d".
QString withFirstCommaAsPoint(QString text)
{
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    if (comma >= 0)
        text[comma] = QLatin1Char('.');
    return text;
}

// Reads with the decimal separator set last, so the entry point has to call setDecimalSeparator
// before any check runs.
std::optional<long double> number(const QString &text)
{
    try {
        return parseDecimal(text);
    } catch (const ConversionError &) {
        return std::nullopt;
    }
}

// Builds the expected line from the rule's own output with one field switched off, then adds that
// field's text by hand. The early returns matter: later checks rely on the numbers being present
// and on the date being off.
void checkRecordLine(const RecordSettings &settings,
                     const QString &value,
                     const QString &unit,
                     qint32 count,
                     const QDateTime &now)
{
    const RecordFields &fields = settings.fields;
    const Made made = make(settings, value, unit, count, now);
    const QString detail = QStringLiteral("fields %1%2%3%4%5 value %6 unit %7 line %8")
                               .arg(fields.numbering)
                               .arg(fields.value)
                               .arg(fields.minMax)
                               .arg(fields.time)
                               .arg(fields.date)
                               .arg(shown(value), shown(unit), shown(made.line.text));

    // Only Min/Max converts anything; it takes the upper threshold, the value, then the lower.
    if (!fields.minMax) {
        FUZZ_CHECK(made.error.isEmpty(), detail + QStringLiteral(": ") + made.error);
        FUZZ_CHECK(made.line.alarms.isEmpty() && made.alarmsHeard.isEmpty(), detail);
    }
    // Parsed here even with Min/Max off, where a missing number is no fault; the results are used
    // only under fields.minMax.
    const std::optional<long double> upper = number(settings.upperThreshold);
    const std::optional<long double> v = number(value);
    const std::optional<long double> lower = number(settings.lowerThreshold);
    if (fields.minMax) {
        // The first text that fails in conversion order is the one the message must name: with
        // upper "x" and value "----" it is 'x'.
        const QString failed = !upper   ? settings.upperThreshold
                               : !v     ? value
                               : !lower ? settings.lowerThreshold
                                        : QString();
        if (!upper || !v || !lower) {
            FUZZ_CHECK(made.error == conversionMessage(failed), detail + made.error);
            // The upper alarm has sounded already when only the lower threshold is no number.
            const bool upperHeard = upper && v && *v > *upper && settings.upperAlarm;
            FUZZ_CHECK(made.alarmsHeard ==
                           (upperHeard ? QList<Bound>{Bound::Upper} : QList<Bound>{}),
                       detail);
            return;
        }
        FUZZ_CHECK(made.error.isEmpty(), detail + made.error);
    }
    const QString &line = made.line.text;
    FUZZ_CHECK(made.line.alarms == made.alarmsHeard, detail);

    // With all fields off the line has not even a CR LF, so this case must leave before the line
    // end is checked.
    if (!fields.any()) {
        FUZZ_CHECK(line.isEmpty(), detail);
        return;
    }
    // Each column closes with its own tab, the last one too, hence a tab right before the line
    // end.
    FUZZ_CHECK(line.endsWith(QLatin1String("\t\r\n")), detail);

    // Each field group, switched on alone among the later ones, adds exactly its own text.
    const auto without = [&](bool RecordFields::*field) {
        RecordSettings less = settings;
        less.fields.*field = false;
        return make(less, value, unit, count, now).line.text;
    };
    if (fields.date) {
        const QDate date = now.date();
        // Day and month have no leading zeros: 5 March 2024 gives "5.3.2024".
        const QString dateText =
            QStringLiteral("%1.%2.%3").arg(date.day()).arg(date.month()).arg(date.year());
        FUZZ_CHECK(line == withFirstCommaAsPoint(body(without(&RecordFields::date))) + dateText +
                               kTab + kLineEnd,
                   detail);
        return; // the comma rule reaches into the other fields; they are checked with date off
    }
    // The date is off from here on, so the time is the last column and can be compared as a
    // suffix.
    if (fields.time) {
        const QTime time = now.time();
        const QString timeText =
            QStringLiteral("%1:%2:%3").arg(time.hour()).arg(time.minute()).arg(time.second());
        FUZZ_CHECK(line == body(without(&RecordFields::time)) + timeText + kTab + kLineEnd, detail);
    }
    // Carries its tab and is empty with numbering off, so it can stand as the prefix in both cases
    // below.
    const QString numberText = fields.numbering ? QString::number(count) + kTab : QString();
    if (fields.numbering) {
        FUZZ_CHECK(line == numberText + body(without(&RecordFields::numbering)) + kLineEnd, detail);
    }
    if (fields.value) {
        // The line made without the value still begins with the number; for record 12 the three
        // characters "12<tab>" are cut so that they are not counted twice.
        const QString rest = body(without(&RecordFields::value)).mid(numberText.size());
        FUZZ_CHECK(line == numberText + value + kTab + unit + kTab + rest + kLineEnd, detail);
    }
    if (fields.minMax) {
        // Equal is neither above nor below.
        const bool above = *v > *upper;
        const bool below = *v < *lower;
        QList<Bound> alarms;
        if (above && settings.upperAlarm)
            alarms.append(Bound::Upper);
        if (below && settings.lowerAlarm)
            alarms.append(Bound::Lower);
        FUZZ_CHECK(made.line.alarms == alarms, detail);
        RecordSettings alone = settings;
        alone.fields = {false, false, true, false, false};
        // The markers depend on the comparison alone, not on the alarm switches. Within bounds the
        // marker is empty but its tab is still written.
        const QString marker =
            (above ? settings.upperMarker : QString()) + (below ? settings.lowerMarker : QString());
        FUZZ_CHECK(make(alone, value, unit, count, now).line.text == marker + kTab + kLineEnd,
                   detail);
    }
}

void checkHeaderLine(const RecordFields &fields)
{
    const QString header = headerLine(fields);
    // The switches add up as 0 or 1; the value counts twice because it brings a unit column with
    // it.
    const int columns =
        fields.numbering + 2 * fields.value + fields.minMax + fields.time + fields.date;
    // Unlike a record line, a header with no columns still has its CR LF.
    FUZZ_CHECK(header.endsWith(kLineEnd), shown(header));
    FUZZ_CHECK(header.count(kTab) == columns, shown(header));
    FUZZ_CHECK(columns == 0 || header.endsWith(QLatin1String("\t\r\n")), shown(header));
    // Every column name is written to the file as it stands.
    FUZZ_CHECK(fromCp1251(toCp1251(header)) == header, shown(header));
}

void checkInterval(const QString &text)
{
    // An empty field stands for 5 seconds, so the expected text and number come from "5".
    const QString field = text.isEmpty() ? QStringLiteral("5") : text;
    const QString detail = shown(text);
    const std::optional<long double> seconds = number(field);
    try {
        const IntervalSetting interval = intervalFromText(text);
        // Success is allowed only for a number that is not negative; this also makes the uses of
        // *seconds below valid.
        FUZZ_CHECK(seconds && *seconds >= 0, detail);
        FUZZ_CHECK(interval.milliseconds >= 0 && interval.milliseconds <= 600000, detail);
        // From 600 seconds on both results are replaced: "750" gives the text "600" and 600000 ms.
        if (*seconds >= 600) {
            FUZZ_CHECK(interval.fieldText == QLatin1String("600"), detail);
            FUZZ_CHECK(interval.milliseconds == 600000, detail);
        } else {
            FUZZ_CHECK(interval.fieldText == field, detail);
            // Whole milliseconds, cut towards zero.
            const long double exact = *seconds * 1000;
            // The small allowance covers a product that falls a hair below a whole millisecond
            // here but not in the rule.
            FUZZ_CHECK(interval.milliseconds <= exact + 1e-6L, detail);
            FUZZ_CHECK(exact - interval.milliseconds < 1, detail);
        }
    } catch (const ConversionError &error) {
        // ConversionError is itself an Exception, so its handler must come first, or unreadable
        // text would land among the negative intervals.
        FUZZ_CHECK(!seconds, detail);
        FUZZ_CHECK(error.message() == conversionMessage(field), error.message());
    } catch (const Exception &error) {
        FUZZ_CHECK(seconds && *seconds < 0, detail);
        FUZZ_CHECK(error.message() ==
                       QLatin1Char('\'') + field + QLatin1String("' is not a valid interval"),
                   error.message());
    }
}

// An empty optional never equals a character, so each equality below also demands that the key was
// taken.
void checkKeyFilter(QChar typed, QChar separator)
{
    const std::optional<QChar> taken = intervalKeyFilter(typed, separator);
    const QString detail = QString::number(typed.unicode(), 16);
    if (typed == QLatin1Char('.') || typed == QLatin1Char(','))
        FUZZ_CHECK(taken == separator, detail);
    else if ((typed >= QLatin1Char('0') && typed <= QLatin1Char('9')) || typed == QChar(0x08))
        FUZZ_CHECK(taken == typed, detail);
    else
        FUZZ_CHECK(!taken, detail);
}

void checkFileName(const QDate &date)
{
    // Static, because the fuzzer calls this over and over and the pattern needs compiling just
    // once.
    static const QRegularExpression shape(
        QStringLiteral("^Data_From_Powermeter_([0-9]{2})([0-9]{2})([0-9]{2})\\.txt$"));
    const QString name = defaultLogFileName(date);
    const QRegularExpressionMatch match = shape.match(name);
    FUZZ_CHECK(match.hasMatch(), name);
    if (!date.isValid())
        return;
    // A remainder keeps the sign of the year, and early Julian days give negative years: -44
    // becomes 56, while 2024 becomes 24.
    FUZZ_CHECK(match.captured(1).toInt() == (date.year() % 100 + 100) % 100, name);
    FUZZ_CHECK(match.captured(2).toInt() == date.month(), name);
    FUZZ_CHECK(match.captured(3).toInt() == date.day(), name);
}

} // namespace

// Bytes: field switches and alarms, the separator and text kinds (two bits per typed text, see
// fuzzText), the record number, a Julian day and a time of day, then length-prefixed texts:
// value, unit, the thresholds and markers, and an interval field.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    // The order of the reads is the format of the stored inputs; moving one changes what each of
    // them tests.
    const std::uint8_t switches = input.byte();
    const std::uint8_t kinds = input.byte();
    const qint32 count = qint32(input.u32());
    // Goes through a signed 32-bit number, so that days before the Julian epoch occur too.
    const qint64 julianDay = qint32(input.u32());
    const std::uint32_t seconds = input.u32();

    RecordSettings settings;
    settings.fields.numbering = switches & 1;
    settings.fields.value = switches & 2;
    settings.fields.minMax = switches & 4;
    settings.fields.time = switches & 8;
    settings.fields.date = switches & 16;
    settings.upperAlarm = switches & 32;
    settings.lowerAlarm = switches & 64;
    const QChar separator = switches & 128 ? QLatin1Char(',') : QLatin1Char('.');
    // The separator outlives one input, so it is set anew each time, before anything is converted.
    setDecimalSeparator(separator);

    // The value and unit come from the wire; what the log window's fields hold is typed.
    const QString value = fromCp1251(input.chunk());
    const QString unit = fromCp1251(input.chunk());
    settings.upperThreshold = fuzzText(input.chunk(), kinds & 3);
    // The shift binds tighter than the mask, so this takes bits 2 and 3. Of the four kinds
    // fuzzText folds 3 back to 0.
    settings.upperMarker = fuzzText(input.chunk(), kinds >> 2 & 3);
    settings.lowerThreshold = fuzzText(input.chunk(), kinds >> 4 & 3);
    settings.lowerMarker = fuzzText(input.chunk(), kinds >> 6 & 3);
    // Shares its two kind bits with the upper threshold, since the byte has none left.
    const QString interval = fuzzText(input.chunk(), kinds & 3);

    const QDate date = QDate::fromJulianDay(julianDay);
    // At most 86399 * 1000, which fits an int. The milliseconds are zero.
    const QTime time = QTime::fromMSecsSinceStartOfDay(int(seconds % 86400) * 1000);
    const QDateTime now(date, time);

    checkRecordLine(settings, value, unit, count, now);
    checkHeaderLine(settings.fields);
    checkInterval(interval);
    // The upper half of the same four bytes that gave the time serves as the typed UTF-16 unit.
    checkKeyFilter(QChar(char16_t(seconds >> 16)), separator);
    checkFileName(date);
    return 0;
}
