#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>

class ComPort;
class QAbstractButton;

// The instrument link: the port is open only for the span of one exchange, and every exchange
// begins with ConnectPort(). The link reaches the main window's connect box ("Установить связь")
// and continuous box ("Непрерывно") because a failed open clears both.
class InstrumentLink
{
public:
    static constexpr int kBufferSize = 256;

    InstrumentLink(ComPort &port, QAbstractButton *connectBox, QAbstractButton *continuousBox);

    // Applies the connect box to the port (open when ticked, close when clear) and says whether
    // the port is open now. A failure to open is handled here: the continuous box and the connect
    // box are cleared (their handlers run), "Устройство не подключено" is shown, false returned.
    bool ConnectPort();

    // One 3-byte frame: connect, write, close. Lost without a word when ConnectPort() fails.
    void SendCommand(std::uint8_t letter1, std::uint8_t letter2, std::uint8_t argument);

    // The status exchange with the port open: purge input, write "ST" 0, read up to 4 bytes into
    // CommandBuffer. Returns the count received.
    int StatusExchange();

    // The identification read with the port open: unlock frame and memory-read frame back to
    // back, then up to 255 bytes into CommandBuffer. Returns the text received up to its first
    // zero byte, cut at the count received. Leaves the port open.
    QByteArray ReadIdentification();

    void ClosePort();

    // Shared by the frames, the status reply and the identification reply. Position 255 is never
    // written, so a text taken from it up to its first zero byte is at most 255 bytes long.
    std::array<std::uint8_t, kBufferSize> CommandBuffer{};

private:
    ComPort &m_port;
    QAbstractButton *m_connectBox;
    QAbstractButton *m_continuousBox;
};
