/*
 * Models the instrument's settings and builds the bytes it answers with. Commands change the state
 * passed in, and a reading is computed from that state and an input power: offset first, then the
 * unit, then the text. Readings are a value field followed by a unit field, nine bytes together.
 * The functions keep no state of their own, so a reply depends only on the arguments.
 */
#include "instrumentrules.h"

#include "platform/cp1251.h"

#include <cmath>

namespace sim {

namespace {

// The caller has to check the size first. The unsigned cast keeps arguments from 128 up positive
// where char is signed, which the memory numbers 129 to 131 rely on.
std::uint8_t argumentOf(const QByteArray &frame)
{
    return static_cast<std::uint8_t>(frame.at(2));
}

bool isCommand(const QByteArray &frame, const char *letters)
{
    return frame.size() == 3 && frame.at(0) == letters[0] && frame.at(1) == letters[1];
}

} // namespace

std::optional<QByteArray>
applyCommand(InstrumentState &state, const QByteArray &frame, double currentDbm)
{
    if (frame.size() != 3)
        return std::nullopt;
    const std::uint8_t argument = argumentOf(frame);
    if (isCommand(frame, "FR")) {
        state.frequency = argument;
    } else if (isCommand(frame, "MG")) {
        state.units = argument;
    } else if (isCommand(frame, "AV")) {
        state.averaging = argument;
    } else if (isCommand(frame, "AT")) {
        state.offset = argument;
    } else if (isCommand(frame, "RM")) {
        if (argument <= 3) {
            // Choosing a reference switches the display to decibels; the program's units list
            // follows suit without asking.
            state.reference = argument;
            state.units = 0;
        } else if (argument >= 129 && argument <= 131) {
            // Argument 130 stores into memories[1], which reference 2 later reads. Storing leaves
            // the units and the chosen reference alone.
            state.memories[argument - 129] = currentDbm;
        }
    } else if (isCommand(frame, "LI")) {
        state.light = argument;
    } else if (isCommand(frame, "OD")) {
        state.preAveraging = argument;
    } else if (isCommand(frame, "PH")) {
        state.peakHold = argument;
    } else if (isCommand(frame, "LG")) {
        state.language = argument;
    } else if (isCommand(frame, "ST") && argument == 0) {
        return statusReply(state);
    }
    return std::nullopt;
}

void resetState(InstrumentState &state)
{
    // The memories are copied out before the state is overwritten, otherwise the defaults would
    // zero them.
    InstrumentState defaults;
    defaults.memories = state.memories;
    state = defaults;
}

QByteArray statusReply(const InstrumentState &state)
{
    QByteArray reply;
    reply.append(static_cast<char>(state.frequency));
    reply.append(static_cast<char>(state.averaging));
    reply.append(static_cast<char>(state.units));
    reply.append(static_cast<char>(state.offset));
    return reply;
}

QByteArray unitText(Unit unit, bool latin)
{
    switch (unit) {
    case Unit::dB:
        return latin ? QByteArray("dB") : toCp1251(QStringLiteral("дБ"));
    case Unit::dBm:
        return latin ? QByteArray("dBm") : toCp1251(QStringLiteral("дБм"));
    case Unit::nW:
        return latin ? QByteArray("nW") : toCp1251(QStringLiteral("нВт"));
    case Unit::uW:
        return latin ? QByteArray("uW") : toCp1251(QStringLiteral("мкВт"));
    case Unit::mW:
        return latin ? QByteArray("mW") : toCp1251(QStringLiteral("мВт"));
    }
    return {};
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a value and a count of decimals
QByteArray valueField(double value, int maxDecimals)
{
    // Drops one decimal at a time until the text fits in five bytes: 12.3456 with three decimals
    // gives "12,346", one byte too long, then "12,35".
    for (int decimals = maxDecimals; decimals >= 0; --decimals) {
        const double scale = std::pow(10.0, decimals);
        // No "-0,0": a value that rounds to zero has no sign.
        const double shown = std::round(value * scale) == 0.0 ? 0.0 : value;
        QByteArray text = QByteArray::number(shown, 'f', decimals);
        text.replace('.', ',');
        if (text.size() <= kValueFieldSize)
            return text.rightJustified(kValueFieldSize, ' ');
    }
    // Reached when even the whole number is too long: 123456 shows as 99999 and -12345 as -9999.
    return value < 0 ? QByteArray("-9999") : QByteArray("99999");
}

QByteArray readingReply(const InstrumentState &state, double powerDbm)
{
    const bool latin = state.language != 0;
    const double dbm = powerDbm + state.offset;
    double value = dbm;
    Unit unit = Unit::dBm;
    if (state.units == 0) {
        unit = Unit::dB;
        // The range check guards the array index. With -10 dBm at the input, no offset and -13 dBm
        // in the memory, the reading is 3,0 dB. Reference 0 subtracts nothing.
        if (state.reference >= 1 && state.reference <= 3)
            value = dbm - state.memories[state.reference - 1];
    } else if (state.units == 2) {
        // Four significant digits: a value that would round to 1000 goes up one unit.
        constexpr double kRollOver = 999.95;
        // The power of ten gives milliwatts, and 1e6 turns them into nanowatts. An input of 0 dBm
        // is 1e6 nW, or 1000 uW, which is past the limit, so it shows as 1,000 mW.
        const double nanowatts = std::pow(10.0, dbm / 10.0) * 1e6;
        if (nanowatts < kRollOver) {
            unit = Unit::nW;
            value = nanowatts;
        } else if (nanowatts / 1e3 < kRollOver) {
            unit = Unit::uW;
            value = nanowatts / 1e3;
        } else {
            unit = Unit::mW;
            value = nanowatts / 1e6;
        }
    }
    const int decimals = unit == Unit::dB || unit == Unit::dBm ? 1 : 3;
    // Units other than 0 and 2 arrive here still as dBm. The longest unit text has four bytes and
    // fills its field without a zero at the end.
    return valueField(value, decimals) + unitText(unit, latin).leftJustified(kUnitFieldSize, '\0');
}

QByteArray fixedReadingReply(const QByteArray &value, const QByteArray &unit)
{
    // The `true` cuts long texts, keeping their first bytes, so the result has nine bytes whatever
    // is passed in.
    return value.rightJustified(kValueFieldSize, ' ', true) +
           unit.leftJustified(kUnitFieldSize, '\0', true);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): address, count: the frame's order
QByteArray memoryReply(const QByteArray &identification, std::uint16_t address, std::uint16_t count)
{
    QByteArray reply(count, '\0');
    for (int i = 0; i < count; ++i) {
        // Signed arithmetic lets addresses before the text go negative instead of wrapping. Four
        // bytes from 0x627E have offsets -2 to 1: two zeros, then the first two bytes of the text.
        const long offset = long(address) + i - kIdentificationAddress;
        if (offset >= 0 && offset < identification.size())
            reply[i] = identification.at(offset);
    }
    return reply;
}

QByteArray defaultIdentification()
{
    return toCp1251(QStringLiteral("Измеритель мощности М3-ВИРТ, зав. № 000001, версия ПО 1.0"));
}

} // namespace sim
