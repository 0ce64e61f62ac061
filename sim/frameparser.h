#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstdint>
#include <optional>

namespace sim {

struct Frame
{
    enum class Kind {
        Reading,    // 0x00
        Command,    // two letters and an argument, also an unlock frame with the wrong byte
        Reset,      // 0xFF 0xFF 0xFF
        Unlock,     // "B", "L" and the right unlock byte
        MemoryRead, // the 6 bytes after an unlock, ending in "R", "Z"
        Unknown,    // a complete frame that means nothing
    };
    Kind kind = Kind::Unknown;
    QByteArray bytes;
};

// The instrument's receiver, fed one byte at a time with the time it arrived. When idle, 0x00 is
// a reading request, a capital letter starts a 3-byte command frame, 0xFF a 3-byte reset frame;
// other bytes are dropped. After a correct unlock frame the next 6 bytes are a memory-read frame.
// A partial frame (or an unlock) that waits more than kStallMs for its next byte is dropped, so
// the receiver finds the frame boundaries again after a broken frame.
class FrameParser
{
public:
    static constexpr qint64 kStallMs = 200;

    explicit FrameParser(std::uint8_t unlockByte = 0)
        : m_unlockByte(unlockByte)
    {}

    std::optional<Frame> feed(std::uint8_t byte, qint64 nowMs);
    bool pending() const { return m_expected > 0; }
    void reset();

private:
    std::uint8_t m_unlockByte = 0;
    Frame::Kind m_kind = Frame::Kind::Unknown;
    QByteArray m_buffer;
    int m_expected = 0; // 0: idle
    qint64 m_lastByteMs = 0;
};

} // namespace sim
