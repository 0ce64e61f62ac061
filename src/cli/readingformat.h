#pragma once

#include "publish/publishrules.h"

#include <QByteArray>
#include <QString>

#include <optional>

// How `read --format` prints each reading on standard output for another program; without it a
// reading is printed for people: "-20.5 dBm".
enum class ReadingFormat {
    Json,   // the MQTT message of the reading, one a line
    Influx, // InfluxDB line protocol, for Telegraf's exec and execd inputs
    Csv,    // comma-separated values under a header line
};

// --format's word for a format: "json", "influx" or "csv"; none for another word.
std::optional<ReadingFormat> readingFormatNamed(const QString &word);

// The lines a format prints before the first reading: the CSV header, nothing for the others.
QByteArray formatHeader(ReadingFormat format);

// One reading as a line of `format`, line end included. `meter` names the meter in the line
// protocol's tags and the CSV's column; JSON takes the keys the broker gets, no more.
QByteArray
formattedReading(ReadingFormat format, const PublishedReading &reading, const QString &meter);

// The parts of those lines, each by the rules of its format.
QByteArray influxLine(const PublishedReading &reading, const QString &meter);
QByteArray csvLine(const PublishedReading &reading, const QString &meter);
// A tag value of the line protocol: commas, equals signs, spaces and backslashes escaped.
QString influxTagValue(const QString &text);
// A string field of the line protocol, quotes included: double quotes and backslashes escaped.
QString influxStringField(const QString &text);
// A CSV field: quoted, with its quotes doubled, when it holds a comma, a quote or a line end.
QString csvField(const QString &text);
// A value as a decimal number with a point, always with a fraction ("-30.0"), shortest form that
// reads back as the same double.
QString decimalNumber(double value);
