/*
 * Builds the text of a port error around the port's place and keeps the pieces, so that the text
 * can be made again with another place. It also sorts errno values into reasons, by one table for
 * opening and another for transfers.
 */
#include "platform/porterror.h"

#include <cerrno>

// The base is initialised first, so placeOf() reads the details before they are moved from.
PortError::PortError(Details details, const QString &before, const QString &after)
    : Exception(before + placeOf(details) + after)
    , m_details(std::move(details))
    , m_before(before)
    , m_after(after)
{}

QString PortError::placeOf(const Details &details)
{
    if (details.device.isEmpty())
        return details.portName;
    return QStringLiteral("%1 (%2)").arg(details.portName, details.device);
}

QString PortError::messageNaming(const QString &place) const
{
    if (m_details.device.isEmpty())
        return message();
    return m_before + place + m_after;
}

PortError::Reason PortError::reasonForOpen(int errorNumber)
{
    switch (errorNumber) {
    case EACCES:
    case EPERM:
        return Reason::PermissionDenied;
    case EBUSY:
        return Reason::InUse;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return Reason::NotFound;
    default:
        return Reason::Io;
    }
}

PortError::Reason PortError::reasonForTransfer(int errorNumber)
{
    // What a pulled converter (or a closed pty master) looks like from our side.
    switch (errorNumber) {
    // ENXIO and ENODEV mean NotFound at open, but Disconnected here.
    case EIO:
    case ENXIO:
    case ENODEV:
        return Reason::Disconnected;
    default:
        return Reason::Io;
    }
}
