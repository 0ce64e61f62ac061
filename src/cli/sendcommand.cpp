/*
 * Sends the invocation's single command frame over a session; withSession turns a port error into
 * an exit code.
 */
#include "cli/session.h"
#include "cli/subcommands.h"

int sendCommand(const Invocation &invocation, CliContext &context)
{
    return withSession(invocation, context, [&](Session &session) {
        const CommandFrame &frame = invocation.frame;
        session.link.sendCommand(frame.letters, frame.argument);
        return 0;
    });
}
