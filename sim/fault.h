#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <random>

namespace sim {

// How the instrument misbehaves. The parameter's meaning depends on the fault.
enum class Fault {
    None,
    Silent,     // no reply to anything
    ShortReply, // only the first `parameter` bytes of each reply
    Garbage,    // each reply replaced by as many random bytes, none of them zero
    BadUnit,    // readings carry a unit outside the table; `parameter` picks which
    BadValue,   // readings carry a value that is no number; `parameter` picks which
    Trickle,    // `parameter` ms between the bytes of a reply
    HangUp,     // `parameter` bytes of the next reply, then the line goes dead
};

struct FaultSetting
{
    Fault fault = Fault::None;
    int parameter = 0;
};

// "silent", "short:3", "garbage", "bad-unit:1", "bad-value", "trickle:20", "hang-up:4", "none".
// A missing parameter takes the fault's usual value; a negative or unreadable one is an error.
std::optional<FaultSetting> parseFault(const QString &text);

// The texts the bad-unit and bad-value faults use, by parameter (taken modulo their count).
QByteArray badUnitField(int parameter);
QByteArray badValueField(int parameter);

// What the fault makes of `reply` (the pacing faults and the hang-up leave the bytes alone;
// the instrument paces or cuts them as it writes).
QByteArray distortReply(const QByteArray &reply,
                        bool isReading,
                        const FaultSetting &setting,
                        std::mt19937 &random);

} // namespace sim
