#pragma once

#include "cli/clicontext.h"

#include <QStringList>

// Runs pmeter-cli with the arguments that follow the program's name and returns its exit status
// (see exitcode.h): errors are one line on `err`, prefixed "pmeter-cli: ". A run that a signal
// stopped returns stoppedBySignal(), also when the signal came while the instrument was awaited,
// and so does one whose standard output was closed (SIGPIPE).
int runCli(const QStringList &arguments, CliContext &context);
