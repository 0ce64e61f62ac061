#pragma once

#include "platform/exception.h"

#include <optional>

// An error of the serial port: open, set-up, purge, read, write, close. Besides its text it
// says why, on which port and device, with the system's error number, so that the command
// line's exit code and the window's status line come from the reason, never from the text.
class PortError : public Exception
{
public:
    enum class Reason {
        PermissionDenied, // the system refused the device (the dialout group)
        InUse,            // another program has the port or holds its lock file
        NotFound,         // no such device
        Disconnected,     // the device went away: a converter pulled out
        TimedOut,         // an exchange gave up waiting; the port's own time-outs are no error
        Io,               // any other failure
    };

    struct Details
    {
        Reason reason = Reason::Io;
        QString portName;             // "COM4"
        QString device;               // "/dev/ttyUSB0"; empty when the error concerns no device
        int errorNumber = 0;          // errno, 0 when the system gave none
        std::optional<qint64> holder; // InUse: the process the lock file names, when known
    };

    // The text is `before` + the port's place + `after`, the place being "COM4 (/dev/ttyUSB0)",
    // or the port name alone for an error that concerns no device.
    PortError(Details details, const QString &before, const QString &after);

    Reason reason() const { return m_details.reason; }
    const QString &portName() const { return m_details.portName; }
    const QString &device() const { return m_details.device; }
    int errorNumber() const { return m_details.errorNumber; }
    std::optional<qint64> holder() const { return m_details.holder; }

    // The text with the port's place given as `place` (the device path an operator named)
    // instead; an error that concerns no device keeps its text.
    QString messageNaming(const QString &place) const;

    // The reason for a failed open() of the device, and for a failure once it is open.
    static Reason reasonForOpen(int errorNumber);
    static Reason reasonForTransfer(int errorNumber);

private:
    static QString placeOf(const Details &details);

    Details m_details;
    QString m_before;
    QString m_after;
};
