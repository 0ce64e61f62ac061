/*
 * Converts between control states, list indexes and the values the instrument uses.
 */
#include "protocol/commands.h"

#include <cmath>

int averagingIndex(std::uint8_t count)
{
    if (count == 0)
        return 0;
    const double n = count;
    // A count of 64 gives 4.16 + 0.3 + 1.81 = 6.27 and so index 6; a count of 2 gives 1.29 and
    // index 1.
    const double index = std::floor(std::log(n) + 0.3 + std::log10(n));
    return static_cast<int>(static_cast<long long>(index) & 0xFF);
}

std::optional<std::uint8_t> settingArgument(ArgumentRule rule, int state)
{
    switch (rule) {
    case ArgumentRule::Index:
        return static_cast<std::uint8_t>(state & 0xFF);
    // Index 3 gives 8. From index 8 on the power's low byte is 0, and testing for that also avoids
    // an undefined shift by 32 or more.
    case ArgumentRule::CountOfIndex:
        if (state < 0)
            return std::nullopt;
        // Only the low byte goes out.
        return static_cast<std::uint8_t>(state < 8 ? 1U << state : 0U);
    case ArgumentRule::OnOff:
        return static_cast<std::uint8_t>(state ? 1 : 0);
    case ArgumentRule::PreAveragingFlag:
        return static_cast<std::uint8_t>(state ? Command::PreAveragingOn : 0);
    }
    return std::nullopt;
}

std::optional<int> frequencyTenthsOfGHz(int index)
{
    if (index < 0 || index >= SettingRange::FrequencyCount)
        return std::nullopt;
    return index == 0 ? 1 : 5 * index;
}

std::optional<int> frequencyIndex(int tenthsOfGHz)
{
    if (tenthsOfGHz == 1)
        return 0;
    // 180 gives 36, the last index, and 185 is refused. Without the lower limit 0 would pass as
    // index 0, which stands for 0.1 GHz.
    if (tenthsOfGHz >= 5 && tenthsOfGHz % 5 == 0 && tenthsOfGHz / 5 < SettingRange::FrequencyCount)
        return tenthsOfGHz / 5;
    return std::nullopt;
}
