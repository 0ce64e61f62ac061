#pragma once

#include "platform/comport.h"

#include <cstdint>

// The Windows serial driver's time-outs (COMMTIMEOUTS) that give the link's rules for a read of
// `count` bytes and for a write. The driver's rules are ours, except where a value is 0: the
// driver takes a zero interval or total as "no limit", ours as "none at all".
struct DriverTimeouts
{
    static constexpr std::uint32_t kNone = 0xFFFFFFFF; // MAXDWORD

    std::uint32_t readInterval = 0;
    std::uint32_t readTotalPerByte = 0;
    std::uint32_t readTotalConstant = 0;
    std::uint32_t writeTotalPerByte = 0;
    std::uint32_t writeTotalConstant = 0;

    bool operator==(const DriverTimeouts &other) const;
};

DriverTimeouts driverTimeouts(const ComTimeouts &timeouts, int count);
