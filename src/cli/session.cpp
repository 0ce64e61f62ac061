#include "cli/session.h"

#include "cli/exitcode.h"
#include "discovery/converters.h"
#include "discovery/devicesource.h"
#include "platform/exception.h"
#include "platform/lockfile.h"
#include "platform/portnames.h"

#include <QFileInfo>

#include <optional>

namespace {

// The exit code of a port that failed. The manual gives every port failure one code; a reason
// added later must be placed here (the switch has no default for that).
ExitCode exitCodeFor(PortError::Reason reason)
{
    switch (reason) {
    case PortError::Reason::PermissionDenied:
    case PortError::Reason::InUse:
    case PortError::Reason::NotFound:
    case PortError::Reason::Disconnected:
    case PortError::Reason::TimedOut:
    case PortError::Reason::Io:
        break;
    }
    return ExitCode::PortUnavailable;
}

// The port name the window would connect to: the last FTDI converter a discovery pass finds, else
// the port it starts on.
QString discoveredPortName(DeviceSource &devices)
{
    QString name = defaultPortName();
    for (const ListedConverter &converter : listConverters(devices).converters) {
        if (converter.portName)
            name = *converter.portName;
    }
    return name;
}

} // namespace

Session::Session(const Invocation &invocation, CliContext &context)
    : m_path(invocation.devicePath)
{
    if (context.timeouts)
        port.setTimeouts(*context.timeouts);
    port.setStopDescriptor(context.pacer.stopDescriptor());
    if (!m_path.isEmpty()) {
        port.setDeviceResolver([path = m_path](const QString &) { return path; });
        if (const std::optional<int> number = portNumberForDevice(QFileInfo(m_path).fileName()))
            port.setPortName(portName(*number));
    } else {
        port.setPortName(
            invocation.portName.isEmpty()
                ? discoveredPortName(context.devices ? *context.devices : deviceSource())
                : invocation.portName);
    }
    port.beginConnection();
}

Session::~Session()
{
    release();
}

void Session::release()
{
    try {
        port.endConnection();
    } catch (const Exception &) {
        // Ending anyway: the descriptor and the lock file are gone.
    }
}

void Session::failed(const PortError &error) const
{
    QString message = m_path.isEmpty() ? error.message() : error.messageNaming(m_path);
    if (error.reason() == PortError::Reason::PermissionDenied)
        message += QStringLiteral("; add the user to the dialout group");
    // Who holds it, as the window's status line says, so that the operator can find it.
    if (const std::optional<qint64> holder = error.holder()) {
        message += QStringLiteral(": process %1").arg(*holder);
        if (const std::optional<QString> program = processName(*holder))
            message += QStringLiteral(" (%1)").arg(*program);
    }
    throw CliError(exitCodeFor(error.reason()), message);
}
