/*
 * Lists the converters and prints one line for each, as JSON or as tab-separated columns. A
 * listing that could not start raises before anything is printed; one that broke off part way
 * prints what it found and raises afterwards. An empty list is no failure: a note goes to stderr
 * and the exit code stays 0.
 */
#include "cli/exitcode.h"
#include "cli/output.h"
#include "cli/subcommands.h"
#include "discovery/converters.h"
#include "discovery/devicesource.h"

#include <QJsonObject>

int portsCommand(const Invocation &invocation, CliContext &context)
{
    const ConverterListing found =
        listConverters(context.devices ? *context.devices : deviceSource());
    if (found.status == DeviceEnumeration::Status::SetFailed)
        throw CliError(ExitCode::Failure,
                       QStringLiteral("cannot list the serial ports: %1").arg(found.errorText));
    // Keeps a column from being empty, so that a row splits into three fields: a converter with a
    // device path alone gives "-", the path and "-".
    const auto orDash = [](const QString &text) {
        return text.isEmpty() ? QStringLiteral("-") : text;
    };
    for (const ListedConverter &converter : found.converters) {
        const QString product = converter.product.isEmpty() ? converter.name : converter.product;
        if (invocation.json) {
            // A missing port or device is null here, where the text form has "-"; product and name
            // stay strings, even when empty.
            const QJsonObject object{
                {QStringLiteral("port"),
                 converter.portName ? QJsonValue(*converter.portName) : QJsonValue()},
                {QStringLiteral("device"),
                 converter.devicePath.isEmpty() ? QJsonValue() : QJsonValue(converter.devicePath)},
                {QStringLiteral("product"), product},
                {QStringLiteral("name"), converter.name},
            };
            print(context.out, jsonLine(object));
        } else {
            print(context.out, orDash(converter.portName.value_or(QString())) + QLatin1Char('\t') +
                                   orDash(converter.devicePath) + QLatin1Char('\t') +
                                   orDash(product) + QLatin1Char('\n'));
        }
    }
    if (found.status == DeviceEnumeration::Status::EndedWithError)
        throw CliError(
            ExitCode::Failure,
            QStringLiteral("the list of serial ports ended early: %1").arg(found.errorText));
    // An early end that found nothing has raised above, so this note is not given for it.
    if (found.converters.isEmpty())
        context.err.write("pmeter-cli: no FTDI converter found\n");
    return 0;
}
