/*
 * Builds the instrument's command frames and reads its status and identification replies over the
 * serial port. sendCommand() opens and closes the port by itself, while statusExchange() and
 * readIdentification() need connectPort() to have given true first and leave the closing to their
 * caller. Frames and replies share commandBuffer, so each reply overwrites the request it answers
 * and has to be used before the next exchange.
 */
#include "protocol/link.h"

#include "platform/comport.h"
#include "platform/settings.h"

namespace {

constexpr std::uint8_t kStatusLetter1 = 'S';
constexpr std::uint8_t kStatusLetter2 = 'T';
constexpr int kStatusReplySize = 4;
constexpr std::uint16_t kIdentificationAddress = 0x6280;
constexpr std::uint16_t kIdentificationCount = 255;

} // namespace

InstrumentLink::InstrumentLink(ComPort &port, Owner &owner)
    : m_port(port)
    , m_owner(owner)
{}

bool InstrumentLink::connectPort()
{
    try {
        if (m_owner.connectionWanted())
            m_port.open();
        else
            m_port.close();
    } catch (const PortError &error) {
        m_owner.connectionFailed(error);
        return false;
    }
    // Closing at the owner's wish is no failure, yet it gives false here too, so a caller skips
    // its exchange either way.
    return m_port.isOpen();
}

void InstrumentLink::sendCommand(CommandLetters letters, std::uint8_t argument)
{
    if (!connectPort())
        return;
    commandBuffer[0] = letters.first;
    commandBuffer[1] = letters.second;
    commandBuffer[2] = argument;
    m_port.write(commandBuffer.data(), 3);
    closePort();
}

int InstrumentLink::statusExchange()
{
    // Bytes left over from an earlier exchange would otherwise be read as the start of this reply.
    m_port.clear(ComPort::Direction::Input);
    commandBuffer[0] = kStatusLetter1;
    commandBuffer[1] = kStatusLetter2;
    commandBuffer[2] = 0;
    m_port.write(commandBuffer.data(), 3);
    return m_port.read(commandBuffer.data(), kStatusReplySize);
}

QByteArray InstrumentLink::readIdentification()
{
    m_port.clear(ComPort::Direction::Input);
    commandBuffer[0] = 'B';
    commandBuffer[1] = 'L';
    commandBuffer[2] = unlockByte();
    m_port.write(commandBuffer.data(), 3);

    // Address and count go low byte first: 0x6280 leaves as 80 62 and 255 as FF 00, with the
    // command letters after them.
    commandBuffer[0] = kIdentificationAddress & 0xFF;
    commandBuffer[1] = kIdentificationAddress >> 8;
    commandBuffer[2] = kIdentificationCount & 0xFF;
    commandBuffer[3] = kIdentificationCount >> 8;
    commandBuffer[4] = 'R';
    commandBuffer[5] = 'Z';
    m_port.write(commandBuffer.data(), 6);

    const int received = m_port.read(commandBuffer.data(), kIdentificationCount);
    // Cut at what arrived: bytes of an earlier exchange must never reach the log file.
    QByteArray text(reinterpret_cast<const char *>(commandBuffer.data()), received);
    const qsizetype zero = text.indexOf('\0');
    if (zero >= 0)
        text.truncate(zero);
    return text;
}

void InstrumentLink::closePort()
{
    m_port.close();
}
