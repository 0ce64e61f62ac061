#include "platform/comport.h"

#include <utility>

// What the port does alike on every system: its name and device resolution, the connection that
// spans many opens, and the details of its errors. The system's part (comport_unix.cpp,
// comport_win.cpp) opens, sets up, transfers and closes.

ComPort::ComPort() = default;

ComPort::~ComPort()
{
    try {
        close();
    } catch (const PortError &) {
        // Nobody is left to tell; the descriptor or handle is gone either way.
    }
    releaseLock(); // nothing where there are no lock files
}

void ComPort::setPortName(const QString &name)
{
    m_port = normalisePortName(name);
    if (m_resolved && m_port != m_resolvedPort && !isOpen())
        forgetResolution();
}

void ComPort::setDeviceResolver(DeviceResolver resolver)
{
    m_resolver = std::move(resolver);
    if (isOpen())
        m_resolved = false; // the next open resolves; the lock goes with this connection
    else
        forgetResolution();
}

void ComPort::open()
{
    if (!isOpen())
        openDevice();
}

void ComPort::close()
{
    closeDevice();
}

void ComPort::beginConnection()
{
    if (m_holdConnection)
        return;
    m_holdConnection = true;
    if (!isOpen())
        forgetResolution();
}

void ComPort::endConnection()
{
    m_holdConnection = false;
    try {
        close();
    } catch (const PortError &) {
        forgetResolution();
        throw;
    }
    forgetResolution();
}

QString ComPort::where() const
{
    return QStringLiteral("%1 (%2)").arg(m_openPort, m_devicePath);
}

QString ComPort::currentDevicePath() const
{
    return m_resolver ? m_resolver(m_port) : devicePathFor(m_port);
}

PortError::Details
ComPort::details(PortError::Reason reason, int error, std::optional<qint64> holder) const
{
    return {reason, m_openPort, m_devicePath, error, holder};
}

void ComPort::requireOpen() const
{
    if (m_fd < 0)
        throw PortError({PortError::Reason::Io, m_port, QString(), 0, std::nullopt}, QString(),
                        QStringLiteral(" is not open"));
}
