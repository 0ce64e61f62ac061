#include "powersource.h"

namespace sim {

double PowerSource::uniform()
{
    // mt19937's output is fixed by the standard, the library's distributions are not.
    return double(m_random()) / 2147483648.0 - 1.0;
}

double PowerSource::next()
{
    constexpr double kPull = 0.05;  // back towards the centre, per reading
    constexpr double kStep = 0.2;   // dB of drift per reading at most
    constexpr double kNoise = 0.05; // dB
    m_level += (kCentreDbm - m_level) * kPull + kStep * uniform();
    m_last = m_level + kNoise * uniform();
    return m_last;
}

} // namespace sim
