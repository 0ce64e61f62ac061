#pragma once

#include "cli/arguments.h"
#include "cli/clicontext.h"

// The commands of pmeter-cli, each returning its exit status or raising CliError.
int portsCommand(const Invocation &invocation, CliContext &context);
int readCommand(const Invocation &invocation, CliContext &context);
int logCommand(const Invocation &invocation, CliContext &context);
int statusCommand(const Invocation &invocation, CliContext &context);
// set, reset and store: one command frame each.
int sendCommand(const Invocation &invocation, CliContext &context);
int identCommand(const Invocation &invocation, CliContext &context);
