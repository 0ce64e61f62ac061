/*
 * Settles a finished run's exit code; a stop signal outranks unpublished readings.
 */
#include "cli/runend.h"

#include "cli/exitcode.h"

int exitCodeOfRun(qint64 notPublished, Pacer &pacer)
{
    if (const int signal = pacer.stopSignal())
        return stoppedBySignal(signal);
    return notPublished > 0 ? static_cast<int>(ExitCode::NotPublished) : 0;
}

int endOfRun(std::optional<RunPublishing> &publishing, Pacer &pacer)
{
    // finish() returns before the stop signal is looked up, so one arriving meanwhile still
    // decides.
    return exitCodeOfRun(publishing ? publishing->finish() : 0, pacer);
}
