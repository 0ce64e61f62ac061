#include "cli/cli.h"
#include "cli/signalpacer.h"

#include <QCoreApplication>

#include <unistd.h>

int main(int argc, char **argv)
{
    // First, before anything can start a thread that would take the stop signals.
    SignalPacer pacer;
    QCoreApplication app(argc, argv);
    DescriptorOutput out(STDOUT_FILENO);
    DescriptorOutput err(STDERR_FILENO);
    CliContext context{out, err, pacer, ::isatty(STDERR_FILENO) == 1};
    const int status = runCli(QCoreApplication::arguments().mid(1), context);
    if (out.closed())
        SignalPacer::endBy(SIGPIPE);
    if (const int signal = pacer.stopSignal())
        SignalPacer::endBy(signal);
    return status;
}
