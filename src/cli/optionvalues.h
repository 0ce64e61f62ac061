#pragma once

#include "cli/arguments.h"

#include <QString>

#include <optional>

// The rules of the options' values and of set's and store's words. Each raises
// CliError(ExitCode::Usage) with a one-line text for a value it does not take.

[[noreturn]] void usage(const QString &message);

// --interval: seconds, as the log window's field takes them.
int intervalMs(const QString &text);
// --duration: 90, 90s, 30m, 8h or 2d.
qint64 durationMs(const QString &text);
int countOf(const QString &text);
RecordFields fieldsOf(const QString &text);
// --upper and --lower: a number, kept as typed with the locale's separator.
QString threshold(const QString &option, const QString &text);
// --port: a COM name or a device path.
void setPort(Invocation &invocation, const QString &text);
// --publish: none for an empty URL.
std::optional<BrokerAddress> brokerOf(const QString &url);
int qosOf(const QString &text);
// --meter: letters, digits, '-' and '_'.
QString meterOf(const QString &text);
// --ha-discovery=PREFIX: a topic prefix of its own.
QString discoveryPrefixOf(const QString &text);
// --statistics-interval: seconds as --duration takes them (90, 90s, 30m), or 0 for none but the
// last.
qint64 statisticsIntervalMs(const QString &text);
// A file an option names: refused when empty. The option's name is the program's own text,
// the file the operator's.
QString fileOf(QLatin1String option, const QString &text);
// --format: json, influx or csv.
ReadingFormat readingFormatOf(const QString &text);
// --rotate: daily, hourly or a size.
LogRotation rotationOf(const QString &text);

// set SETTING VALUE and store MEMORY as the frames the window's controls would send.
CommandFrame setFrame(const QString &setting, const QString &value);
CommandFrame storeFrame(const QString &slot);
