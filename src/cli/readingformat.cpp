/*
 * Turns a reading into one line of text as json, influx or csv. readingFormatNamed() picks the
 * format from the operator's word, formatHeader() gives what stands before the first line, and
 * formattedReading() hands each reading to the writer of its format. The influx and csv writers
 * share the number format and the test for a usable number, but quote texts by rules of their own.
 * Nothing is kept between calls, so printing the header once is up to the caller.
 */
#include "cli/readingformat.h"

#include <QLocale>
#include <QStringList>

#include <cmath>

namespace {

// The line protocol takes no line end inside a value; a reading's texts never hold one, but a
// device path might.
QString withoutLineEnds(QString text)
{
    // Each character becomes a space of its own, so a CR LF pair leaves two.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

QString escaped(const QString &text, QLatin1String special)
{
    QString out;
    // Room for a few backslashes without growing; more of them are no error.
    out.reserve(text.size() + 4);
    for (const QChar c : withoutLineEnds(text)) {
        if (special.contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

bool hasNumber(const PublishedReading &reading)
{
    // NaN and infinity count as no number, just like a value that is absent.
    return reading.value && std::isfinite(*reading.value);
}

const QLatin1String kCsvHeader("time,meter,port,value,unit,text\n");

} // namespace

std::optional<ReadingFormat> readingFormatNamed(const QString &word)
{
    // The match is exact, case included: "CSV" gives nullopt.
    if (word == QLatin1String("json"))
        return ReadingFormat::Json;
    if (word == QLatin1String("influx"))
        return ReadingFormat::Influx;
    if (word == QLatin1String("csv"))
        return ReadingFormat::Csv;
    return std::nullopt;
}

QByteArray formatHeader(ReadingFormat format)
{
    return format == ReadingFormat::Csv ? QByteArray(kCsvHeader.data(), kCsvHeader.size())
                                        : QByteArray();
}

QString decimalNumber(double value)
{
    // The shortest text that reads back as the same double: 0.1 stays "0.1", while 12 gives "12"
    // and becomes "12.0" below. Texts with an exponent, such as "1e+20", and "nan" or "inf" are
    // left alone, since ".0" would spoil them.
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) &&
        !text.contains(QLatin1Char('n')) && !text.contains(QLatin1Char('i')))
        text += QLatin1String(".0");
    return text;
}

QString influxTagValue(const QString &text)
{
    return escaped(text, QLatin1String("\\, ="));
}

QString influxStringField(const QString &text)
{
    // Within the quotes commas and spaces may stand as they are; only a quote or a backslash needs
    // escaping.
    return QLatin1Char('"') + escaped(text, QLatin1String("\\\"")) + QLatin1Char('"');
}

QString csvField(const QString &text)
{
    // Line ends are kept here, unlike in the line protocol: quotes make them part of the field. A
    // quote inside is doubled, so a"b becomes "a""b".
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray influxLine(const PublishedReading &reading, const QString &meter)
{
    // A tag may not be empty: it is left out instead.
    QString line = QStringLiteral("pmeter");
    if (!meter.isEmpty())
        line += QStringLiteral(",meter=") + influxTagValue(meter);
    if (!reading.port.isEmpty())
        line += QStringLiteral(",port=") + influxTagValue(reading.port);
    // One type per field for the whole run: the value is always a float, and left out when the
    // reading is no number (the line protocol has no null), so the unit is the field that stays.
    line += QLatin1Char(' ');
    // The comma can be added at once because the unit always follows.
    if (hasNumber(reading))
        line += QStringLiteral("value=") + decimalNumber(*reading.value) + QLatin1Char(',');
    line += QStringLiteral("unit=") + influxStringField(reading.unit);
    // The trailing i marks an integer, so 7 is written as 7i, unlike the float of the value.
    if (reading.number)
        line += QStringLiteral(",number=%1i").arg(*reading.number);
    // Milliseconds are scaled to the nanoseconds that the line protocol takes by default: 1500 ms
    // becomes 1500000000.
    line += QStringLiteral(" %1\n").arg(reading.time.toMSecsSinceEpoch() * 1000000);
    return line.toUtf8();
}

QByteArray csvLine(const PublishedReading &reading, const QString &meter)
{
    // Without a number the column stays empty but keeps its place, and the text column still has
    // the reading. The number needs no csvField(), as it holds neither comma nor quote.
    const QString value = hasNumber(reading) ? decimalNumber(*reading.value) : QString();
    const QStringList fields{isoTimeWithOffset(reading.time), csvField(meter),
                             csvField(reading.port),          value,
                             csvField(reading.unit),          csvField(reading.text)};
    return (fields.join(QLatin1Char(',')) + QLatin1Char('\n')).toUtf8();
}

QByteArray
formattedReading(ReadingFormat format, const PublishedReading &reading, const QString &meter)
{
    switch (format) {
    case ReadingFormat::Json:
        // The meter argument is not used for json: the message is made from the reading alone, so
        // its own meter must be filled in before.
        return readingMessage(reading) + '\n';
    case ReadingFormat::Influx:
        return influxLine(reading, meter);
    case ReadingFormat::Csv:
        // Leaves the switch for the return below, so that the function ends in a return whatever
        // the value of `format`.
        break;
    }
    return csvLine(reading, meter);
}
