#pragma once

#include "protocol/commands.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

class ComPort;
class PortError;

// The instrument link: the port is open only for the span of one exchange, and every exchange
// begins with connectPort().
class InstrumentLink
{
public:
    static constexpr int kBufferSize = 256;

    // What the link asks of the program that drives it: in the window, the connect box
    // ("Установить связь") says whether the port is wanted, and a failed open clears it.
    class Owner
    {
    public:
        virtual ~Owner() = default;
        virtual bool connectionWanted() const = 0;
        // The port could not be opened. What this raises leaves connectPort().
        virtual void connectionFailed(const PortError &error) = 0;
    };

    InstrumentLink(ComPort &port, Owner &owner);

    // Applies the owner's wish to the port (open when wanted, close when not) and says whether
    // the port is open now. A failure to open goes to the owner and gives false.
    bool connectPort();

    // One 3-byte frame: connect, write, close. Lost without a word when connectPort() fails.
    void sendCommand(CommandLetters letters, std::uint8_t argument);

    // The status exchange with the port open: purge input, write "ST" 0, read up to 4 bytes into
    // commandBuffer. Returns the count received.
    int statusExchange();

    // The identification read with the port open: unlock frame and memory-read frame back to
    // back, then up to 255 bytes into commandBuffer. Returns the text received up to its first
    // zero byte, cut at the count received. Leaves the port open.
    QByteArray readIdentification();

    void closePort();

    // Shared by the frames, the status reply and the identification reply. Position 255 is never
    // written, so a text taken from it up to its first zero byte is at most 255 bytes long.
    std::array<std::uint8_t, kBufferSize> commandBuffer{};

private:
    ComPort &m_port;
    Owner &m_owner;
};
