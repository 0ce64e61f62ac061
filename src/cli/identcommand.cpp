/*
 * Reads the instrument's identification with the port open just for that exchange, then prints it
 * decoded from code page 1251; an empty answer becomes an InstrumentSilent error that names the
 * port, with nothing printed.
 */
#include "cli/exitcode.h"
#include "cli/output.h"
#include "cli/session.h"
#include "cli/subcommands.h"
#include "platform/cp1251.h"

int identCommand(const Invocation &invocation, CliContext &context)
{
    return withSession(invocation, context, [&](Session &session) {
        session.open();
        const QByteArray text = session.link.readIdentification();
        session.close();
        if (text.isEmpty())
            throw CliError(
                ExitCode::InstrumentSilent,
                QStringLiteral("no identification from the instrument on %1").arg(session.where()));
        print(context.out, fromCp1251(text) + QLatin1Char('\n'));
        return 0;
    });
}
