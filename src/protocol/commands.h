#pragma once

#include <cstdint>
#include <optional>

// A command's two ASCII capitals, which go out before its one argument byte. A type of their
// own, so that the letters and the argument cannot change places.
struct CommandLetters
{
    std::uint8_t first;
    std::uint8_t second;
};

// The commands beside the settings, whose letters are in the settings table
// (protocol/instrumentsettings.h).
namespace Command {
constexpr CommandLetters Reference{'R', 'M'}; // 0..3 choose the reference, 128 + n stores into n
constexpr CommandLetters Language{'L', 'G'};
constexpr CommandLetters Reset{0xFF, 0xFF}; // the one frame without letters: 0xFF 0xFF 0xFF
constexpr std::uint8_t ResetArgument = 0xFF;
constexpr std::uint8_t StoreBase = 128;
constexpr std::uint8_t PreAveragingOn = 128;
} // namespace Command

// The settings a control of the main window sends as it changes, and how its state becomes the
// argument byte.
enum class Setting {
    FrequencyCorrection,
    Units,
    Averaging,
    AttenuationOffset,
    Reference,
    Light,
    PreAveraging,
    PeakHold,
};

enum class ArgumentRule {
    Index,            // a list's selected index; none (-1) goes out as 255, the low byte
    CountOfIndex,     // 2 to the power of the selected index; nothing is sent without a selection
    OnOff,            // a box: 1 ticked, 0 clear
    PreAveragingFlag, // a box: 128 ticked, 0 clear
};

// The argument byte for a control's `state` (a list's selected index, or 1/0 for a box);
// nothing when the frame is not sent.
std::optional<std::uint8_t> settingArgument(ArgumentRule rule, int state);

// The list index of an averaging count read back from the instrument: the largest integer not
// above ln n + 0.3 + log10 n, modulo 256. A count of 0 has no logarithm and selects the first item.
int averagingIndex(std::uint8_t count);

// The instrument's setting values as its lists hold them, by index.
namespace SettingRange {
constexpr int FrequencyCount = 37; // 0.1 GHz, then 0.5 to 18 GHz in steps of 0.5
constexpr int AveragingCount = 7;  // 1, 2, 4, ..., 64
constexpr int UnitsCount = 3;      // dB, dBm, W
constexpr int OffsetCount = 61;    // 0 to 60 dB
constexpr int ReferenceCount = 4;  // the current input, memory 1 to 3
constexpr int MemorySlots = 3;
} // namespace SettingRange

// The frequency of a frequency-correction index in tenths of a GHz: index 0 is 0.1 GHz, index k
// from 1 to 36 is 0.5 k GHz. Nothing for an index outside the list.
std::optional<int> frequencyTenthsOfGHz(int index);
// The index of a frequency in tenths of a GHz; nothing for one the list does not hold.
std::optional<int> frequencyIndex(int tenthsOfGHz);
