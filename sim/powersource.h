#pragma once

#include <cstdint>
#include <random>

namespace sim {

// The input power, in dBm: a slow random walk around -20 dBm with a little noise on each
// reading. The same seed gives the same sequence on every machine.
class PowerSource
{
public:
    static constexpr double kCentreDbm = -20.0;

    explicit PowerSource(unsigned seed = 1)
        : m_random(seed)
    {}

    double next();
    double last() const { return m_last; }

private:
    double uniform(); // in [-1, 1)

    std::mt19937 m_random;
    double m_level = kCentreDbm;
    double m_last = kCentreDbm;
};

} // namespace sim
