#include "commands.h"

#include <cmath>

int averagingIndex(std::uint8_t count)
{
    if (count == 0)
        return 0;
    const double n = count;
    const double index = std::floor(std::log(n) + 0.3 + std::log10(n));
    return static_cast<int>(static_cast<long long>(index) & 0xFF);
}
