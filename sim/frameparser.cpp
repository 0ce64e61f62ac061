/*
 * Collects single bytes into frames and classifies each frame once it is complete. The first byte
 * fixes the kind and the length, later bytes only fill the buffer, and the contents are checked at
 * the end. A right unlock frame leaves the parser waiting for its follow-up.
 */
#include "frameparser.h"

namespace sim {

void FrameParser::reset()
{
    m_buffer.clear();
    m_expected = 0;
    m_kind = Frame::Kind::Unknown;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a byte, then its time
std::optional<Frame> FrameParser::feed(std::uint8_t byte, qint64 nowMs)
{
    // Runs before the byte is looked at, so a late byte can itself start a frame. A gap of exactly
    // 200 ms still continues the old one.
    if (pending() && nowMs - m_lastByteMs > kStallMs)
        reset();
    m_lastByteMs = nowMs;

    if (!pending()) {
        if (byte == 0x00)
            return Frame{Frame::Kind::Reading, QByteArray(1, '\0')};
        if (byte >= 'A' && byte <= 'Z') {
            m_kind = Frame::Kind::Command;
            m_expected = 3;
        } else if (byte == 0xFF) {
            m_kind = Frame::Kind::Reset;
            m_expected = 3;
        } else {
            return std::nullopt;
        }
        m_buffer.append(static_cast<char>(byte));
        return std::nullopt;
    }

    m_buffer.append(static_cast<char>(byte));
    if (m_buffer.size() < m_expected)
        return std::nullopt;

    Frame frame{m_kind, m_buffer};
    // Has to precede the switch: the unlock case sets up the next frame, which a later reset would
    // wipe.
    reset();
    switch (frame.kind) {
    case Frame::Kind::Reset:
        if (frame.bytes != QByteArray(3, '\xFF'))
            frame.kind = Frame::Kind::Unknown;
        break;
    case Frame::Kind::MemoryRead:
        if (!frame.bytes.endsWith("RZ"))
            frame.kind = Frame::Kind::Unknown;
        break;
    case Frame::Kind::Command:
        if (frame.bytes.startsWith("BL") &&
            static_cast<std::uint8_t>(frame.bytes.at(2)) == m_unlockByte) {
            frame.kind = Frame::Kind::Unlock;
            m_kind = Frame::Kind::MemoryRead;
            m_expected = 6;
        }
        break;
    default:
        break;
    }
    return frame;
}

} // namespace sim
