#pragma once

#include "cli/clicontext.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The reader of standard output has gone: the run ends as a program killed by SIGPIPE would,
// but with the port released.
struct OutputClosed
{
};

// Writes `text` to `out` whole, or raises: OutputClosed when the reader has gone, else exit code 1.
void print(Output &out, const QString &text);

// One JSON object on a line of its own, as --json prints each result.
QString jsonLine(const QJsonObject &object);

// Raises the exit code of a malformed reply, quoting the reply in hex.
[[noreturn]] void malformed(const QByteArray &reply, const QString &why);
