#include "link.h"

#include "comport.h"
#include "dialogs.h"
#include "settings.h"

#include <QAbstractButton>

namespace {

constexpr std::uint8_t kStatusLetter1 = 'S';
constexpr std::uint8_t kStatusLetter2 = 'T';
constexpr int kStatusReplySize = 4;
constexpr std::uint16_t kIdentificationAddress = 0x6280;
constexpr std::uint16_t kIdentificationCount = 255;

} // namespace

InstrumentLink::InstrumentLink(ComPort &port,
                               QAbstractButton *connectBox,
                               QAbstractButton *continuousBox)
    : m_port(port)
    , m_connectBox(connectBox)
    , m_continuousBox(continuousBox)
{}

bool InstrumentLink::ConnectPort()
{
    try {
        m_port.setConnected(m_connectBox->isChecked());
    } catch (...) {
        // The failure's own text is not shown: the operator gets one plain message.
        m_continuousBox->setChecked(false);
        m_connectBox->setChecked(false);
        ErrorBox(QStringLiteral("Устройство не подключено"), QStringLiteral("Error"));
        return false;
    }
    return m_port.Connected();
}

void InstrumentLink::SendCommand(std::uint8_t letter1, std::uint8_t letter2, std::uint8_t argument)
{
    if (!ConnectPort())
        return;
    CommandBuffer[0] = letter1;
    CommandBuffer[1] = letter2;
    CommandBuffer[2] = argument;
    m_port.Write(CommandBuffer.data(), 3);
    ClosePort();
}

int InstrumentLink::StatusExchange()
{
    m_port.ClearBuffer(true, false);
    CommandBuffer[0] = kStatusLetter1;
    CommandBuffer[1] = kStatusLetter2;
    CommandBuffer[2] = 0;
    m_port.Write(CommandBuffer.data(), 3);
    return m_port.Read(CommandBuffer.data(), kStatusReplySize);
}

QByteArray InstrumentLink::ReadIdentification()
{
    m_port.ClearBuffer(true, false);
    CommandBuffer[0] = 'B';
    CommandBuffer[1] = 'L';
    CommandBuffer[2] = unlockByte();
    m_port.Write(CommandBuffer.data(), 3);

    CommandBuffer[0] = kIdentificationAddress & 0xFF;
    CommandBuffer[1] = kIdentificationAddress >> 8;
    CommandBuffer[2] = kIdentificationCount & 0xFF;
    CommandBuffer[3] = kIdentificationCount >> 8;
    CommandBuffer[4] = 'R';
    CommandBuffer[5] = 'Z';
    m_port.Write(CommandBuffer.data(), 6);

    const int received = m_port.Read(CommandBuffer.data(), kIdentificationCount);
    // Cut at what arrived: bytes of an earlier exchange must never reach the log file.
    QByteArray text(reinterpret_cast<const char *>(CommandBuffer.data()), received);
    const int zero = text.indexOf('\0');
    if (zero >= 0)
        text.truncate(zero);
    return text;
}

void InstrumentLink::ClosePort()
{
    m_port.setConnected(false);
}
