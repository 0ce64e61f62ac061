/*
 * Turns results into text on standard output and failures into exceptions, so that a command
 * calling these functions has no return value to check.
 */
#include "cli/output.h"

#include "cli/exitcode.h"
#include "platform/messagetext.h"

#include <QJsonDocument>

void print(Output &out, const QString &text)
{
    if (!out.write(text.toUtf8())) {
        if (out.closed())
            throw OutputClosed{};
        throw CliError(ExitCode::Failure, QStringLiteral("cannot write to standard output"));
    }
}

QString jsonLine(const QJsonObject &object)
{
    // Compact JSON escapes line ends inside strings, so the one added here is the only one.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) +
           QLatin1Char('\n');
}

[[noreturn]] void malformed(const QByteArray &reply, const QString &why)
{
    throw CliError(
        ExitCode::ReplyMalformed,
        QStringLiteral("malformed reply from the instrument (%1): %2").arg(hex(reply), why));
}
