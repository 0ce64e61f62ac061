#include "cli/cli.h"
#include "cli/exitcode.h"
#include "cli/signalpacer.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    // First, before anything can start a thread that would take the stop signals.
    SignalPacer pacer;
    QCoreApplication app(argc, argv);
    DescriptorOutput out(kStandardOutput);
    DescriptorOutput err(kStandardError);
    CliContext context{out, err, pacer, isTerminal(kStandardError)};
    const int status = runCli(QCoreApplication::arguments().mid(1), context);
    if (out.closed())
        SignalPacer::endBy(kBrokenPipeSignal);
    if (const int signal = pacer.stopSignal())
        SignalPacer::endBy(signal);
    return status;
}
