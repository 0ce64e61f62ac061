/*
 * Turns a command line into one run of a command, and the way that run ends into the exit status.
 * Help and version are answered before the command is looked at; otherwise one command function
 * gets the whole invocation, and its return value is passed on unchanged. Errors and stops arrive
 * as exceptions: CliError and Exception print a line on stderr, a closed output or a requested
 * stop ends without one.
 */
#include "cli/cli.h"

#include "cli/arguments.h"
#include "cli/exitcode.h"
#include "cli/output.h"
#include "cli/subcommands.h"
#include "platform/exception.h"

#include <csignal>

int runCli(const QStringList &arguments, CliContext &context)
{
    try {
        const Invocation invocation = parseArguments(arguments);
        // Comes before the switch, so --help without a command gives the general help and status
        // 0, not the usage error below.
        if (invocation.help) {
            print(context.out, helpText(invocation.command));
            return 0;
        }
        if (invocation.version) {
            print(context.out, versionText());
            return 0;
        }
        switch (invocation.command) {
        case Subcommand::Ports:
            return portsCommand(invocation, context);
        case Subcommand::Read:
            return readCommand(invocation, context);
        case Subcommand::Status:
            return statusCommand(invocation, context);
        case Subcommand::Set:
        case Subcommand::Reset:
        case Subcommand::Store:
            return sendCommand(invocation, context);
        case Subcommand::Ident:
            return identCommand(invocation, context);
        case Subcommand::Log:
            return logCommand(invocation, context);
        case Subcommand::None:
            break;
        }
        // Thrown inside the try, so the first catch clause prints it and returns 2.
        throw CliError(ExitCode::Usage, QStringLiteral("no command given"));
    } catch (const CliError &error) {
        context.err.write(QStringLiteral("pmeter-cli: %1\n").arg(error.message()).toUtf8());
        return static_cast<int>(error.code());
    } catch (const OutputClosed &) {
        return stoppedBySignal(SIGPIPE);
    } catch (const StopRequested &) {
        // The session has released the port and the file is closed, with whole records only.
        if (const int signal = context.pacer.stopSignal())
            return stoppedBySignal(signal);
        return static_cast<int>(ExitCode::Failure);
    } catch (const Exception &error) {
        context.err.write(QStringLiteral("pmeter-cli: %1\n").arg(error.message()).toUtf8());
        return static_cast<int>(ExitCode::Failure);
    }
}
