#pragma once

#include "cli/arguments.h"
#include "cli/clicontext.h"
#include "platform/comport.h"
#include "protocol/link.h"

#include <QString>

// The serial port of one run and the link over it. As in the window, each exchange opens the port
// and closes it again; the port is resolved and its lock file held for the whole run, however it
// ends.
class Session final : public InstrumentLink::Owner
{
public:
    Session(const Invocation &invocation, CliContext &context);
    ~Session() override;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool connectionWanted() const override { return true; }
    void connectionFailed(const PortError &error) override { failed(error); }

    void open() { link.connectPort(); }
    // Gives the port and its lock file back: at the end, before anything else is waited for.
    void release();
    void close() { link.closePort(); }

    // The port in a published reading: "COM4", or the device path given.
    QString name() const { return m_path.isEmpty() ? port.portName() : m_path; }
    // The device the run reads, which names the meter in the MQTT client id: the path given, or
    // the device its COM name maps to.
    QString id() const { return m_path.isEmpty() ? port.currentDevicePath() : m_path; }

    // The port as the operator named it: "COM4 (/dev/pts/3)", or the device path given.
    QString where() const
    {
        return m_path.isEmpty() ? QStringLiteral("%1 (%2)").arg(port.portName(), port.devicePath())
                                : m_path;
    }
    // A port error as the run's exit: a device path given by the operator names the port. A
    // refused device says what to do about it.
    [[noreturn]] void failed(const PortError &error) const;

    ComPort port;
    InstrumentLink link{port, *this};

private:
    QString m_path;
};

// Runs `body` on a session; a failure of the port after it opened (a converter pulled out)
// becomes the port's exit code.
template<typename Body>
int withSession(const Invocation &invocation, CliContext &context, Body body)
{
    Session session(invocation, context);
    try {
        return body(session);
    } catch (const PortError &error) {
        session.failed(error);
    }
}
