#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>
#include <optional>

namespace sim {

// What the instrument is set to. The commands store their argument as sent, so the status reply
// gives back exactly what the program wrote, also values its lists do not hold.
struct InstrumentState
{
    std::uint8_t frequency = 0;
    std::uint8_t units = 1;     // 0 dB, 1 dBm, 2 W
    std::uint8_t averaging = 1; // the count, not an index
    std::uint8_t offset = 0;    // dB added to the reading
    std::uint8_t reference = 0; // 0 the current input, 1..3 a memory
    std::uint8_t light = 0;
    std::uint8_t preAveraging = 0;
    std::uint8_t peakHold = 0;
    std::uint8_t language = 0;        // 0 Russian, 1 English
    std::array<double, 3> memories{}; // dBm stored by "RM" 129..131

    friend bool operator==(const InstrumentState &a, const InstrumentState &b)
    {
        return a.frequency == b.frequency && a.units == b.units && a.averaging == b.averaging &&
               a.offset == b.offset && a.reference == b.reference && a.light == b.light &&
               a.preAveraging == b.preAveraging && a.peakHold == b.peakHold &&
               a.language == b.language && a.memories == b.memories;
    }
    friend bool operator!=(const InstrumentState &a, const InstrumentState &b) { return !(a == b); }
};

enum class Unit { dB, dBm, nW, uW, mW };

constexpr int kValueFieldSize = 5;
constexpr int kUnitFieldSize = 4;
constexpr int kReadingReplySize = kValueFieldSize + kUnitFieldSize;
constexpr std::uint16_t kIdentificationAddress = 0x6280;

// Applies one 3-byte letter frame. `currentDbm` is what a store command puts into memory.
// Returns the reply: only "ST" 0 has one.
std::optional<QByteArray>
applyCommand(InstrumentState &state, const QByteArray &frame, double currentDbm);

// The reset frame: every setting back to its default; the stored memories survive.
void resetState(InstrumentState &state);

// Frequency index, averaging count, units index, offset.
QByteArray statusReply(const InstrumentState &state);

// Windows-1251 unit text, Cyrillic unless `latin`.
QByteArray unitText(Unit unit, bool latin);

// Five bytes, right-aligned with spaces (a zero byte would end the display text before the
// unit), decimal comma, as many decimals up to `maxDecimals` as fit.
QByteArray valueField(double value, int maxDecimals);

// The 9-byte reply to a reading request for an input of `powerDbm`: offset added, decibels
// relative to the selected memory, watts ranged to nW, uW or mW.
QByteArray readingReply(const InstrumentState &state, double powerDbm);

// A fixed reading: the value right-aligned with spaces (or cut) to 5 bytes, the unit padded with
// zero bytes (or cut) to 4.
QByteArray fixedReadingReply(const QByteArray &value, const QByteArray &unit);

// `count` bytes of memory from `address`: zero everywhere except the identification text at
// 0x6280.
QByteArray
memoryReply(const QByteArray &identification, std::uint16_t address, std::uint16_t count);

QByteArray defaultIdentification();

} // namespace sim
