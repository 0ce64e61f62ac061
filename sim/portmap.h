#pragma once

#include <QByteArray>
#include <QString>

// The instrument's entry in the [ports] group of the settings file, written line by line so that
// every other line of the file (comments, other groups, lines the program ignores) stays as the
// user wrote it.
namespace sim {

// `text` with "<portName>=<device>": the entry the program reads (the last one of the port in a
// [ports] group) rewritten in place, else a new one at the end of the last [ports] group, else a
// new [ports] group at the end.
QByteArray withPortMapped(const QByteArray &text, const QString &portName, const QString &device);

// `text` without the entry the program reads for `portName`, when that entry maps it to
// `device`; else `text` as it is.
QByteArray withPortUnmapped(const QByteArray &text, const QString &portName, const QString &device);

// Maps or unmaps the port in the settings file at `path`. The file is rewritten whole into a
// temporary file in its folder that then takes its place; false, and the file as it was, when it
// is no regular file, cannot be read, is too large, or the new file cannot be written, or would
// not give the program what was meant. A missing file is made.
bool mapPortInFile(const QString &path, const QString &portName, const QString &device);
bool unmapPortInFile(const QString &path, const QString &portName, const QString &device);

} // namespace sim
