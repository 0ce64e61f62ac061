#pragma once

#include "fault.h"

#include <QString>

#include <optional>
#include <random>

namespace sim {

// A reproducible mix of faults: every exchange that has a reply draws from a generator seeded
// with `seed` whether the reply goes out right or, `ratePercent` times in a hundred, with one
// of the faults, each as likely as the others, and its parameter.
struct ChaosSetting
{
    unsigned seed = 1;
    int ratePercent = 25;
};

// "SEED" or "SEED:RATE": a seed 0..4294967295 and a whole percentage 0..100 (default 25).
std::optional<ChaosSetting> parseChaos(const QString &text);

class Chaos
{
public:
    // Pauses between reply bytes stay well under the program's 50 ms read interval, so that a
    // slow reply still arrives whole.
    static constexpr int kMaxTrickleMs = 10;

    explicit Chaos(ChaosSetting setting);

    // The fault for the next exchange, whose reply has `replySize` bytes (at least one). Only a
    // reading gets the unit and value faults. The same setting gives the same sequence on every
    // machine.
    FaultSetting next(bool isReading, int replySize);

private:
    unsigned draw(unsigned range);

    ChaosSetting m_setting;
    std::mt19937 m_random;
};

} // namespace sim
