#pragma once

#include "cli/clicontext.h"
#include "cli/publishing.h"

#include <QtGlobal>

#include <optional>

// The exit code of a run that was not stopped by a failure: by a signal, else 7 when readings
// were not published.
int exitCodeOfRun(qint64 notPublished, Pacer &pacer);

// The exit code of a run of read or log that went its way, once its publishing has ended.
int endOfRun(std::optional<RunPublishing> &publishing, Pacer &pacer);
