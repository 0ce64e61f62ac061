#pragma once

#include <cstdint>

// The instrument's settings commands: two ASCII capitals and one argument byte.
struct CommandLetters
{
    std::uint8_t first;
    std::uint8_t second;
};

namespace Command {
constexpr CommandLetters FrequencyCorrection{'F', 'R'};
constexpr CommandLetters Units{'M', 'G'};
constexpr CommandLetters Averaging{'A', 'V'};
constexpr CommandLetters AttenuationOffset{'A', 'T'};
constexpr CommandLetters Reference{'R', 'M'}; // 0..3 choose the reference, 128 + n stores into n
constexpr CommandLetters Light{'L', 'I'};
constexpr CommandLetters PreAveraging{'O', 'D'};
constexpr CommandLetters PeakHold{'P', 'H'};
constexpr CommandLetters Language{'L', 'G'};
constexpr CommandLetters Reset{0xFF, 0xFF}; // the one frame without letters: 0xFF 0xFF 0xFF
constexpr std::uint8_t ResetArgument = 0xFF;
constexpr std::uint8_t StoreBase = 128;
constexpr std::uint8_t PreAveragingOn = 128;
} // namespace Command

// The list index of an averaging count read back from the instrument: the largest integer not
// above ln n + 0.3 + log10 n, modulo 256. A count of 0 has no logarithm and selects the first item.
int averagingIndex(std::uint8_t count);
