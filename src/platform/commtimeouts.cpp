#include "platform/commtimeouts.h"

#include <algorithm>

namespace {

std::uint32_t clampedMs(std::int64_t ms)
{
    return std::uint32_t(std::clamp<std::int64_t>(ms, 0, DriverTimeouts::kNone - 1));
}

} // namespace

bool DriverTimeouts::operator==(const DriverTimeouts &other) const
{
    return readInterval == other.readInterval && readTotalPerByte == other.readTotalPerByte &&
           readTotalConstant == other.readTotalConstant &&
           writeTotalPerByte == other.writeTotalPerByte &&
           writeTotalConstant == other.writeTotalConstant;
}

DriverTimeouts driverTimeouts(const ComTimeouts &t, int count)
{
    DriverTimeouts result;
    const std::int64_t total = std::int64_t(std::max(t.readTotalConstant, 0)) +
                               std::int64_t(std::max(t.readTotalPerByte, 0)) * std::max(count, 0);
    if (total <= 0) {
        // One look at what is queued: MAXDWORD with zero totals returns at once.
        result.readInterval = DriverTimeouts::kNone;
    } else if (t.readInterval <= 0) {
        // The first bytes that come end the read, else the whole total: MAXDWORD for the interval
        // and the multiplier makes the driver return as soon as any byte is there.
        result.readInterval = DriverTimeouts::kNone;
        result.readTotalPerByte = DriverTimeouts::kNone;
        result.readTotalConstant = clampedMs(total);
    } else {
        result.readInterval = clampedMs(t.readInterval);
        result.readTotalPerByte = clampedMs(t.readTotalPerByte);
        result.readTotalConstant = clampedMs(t.readTotalConstant);
    }
    result.writeTotalPerByte = clampedMs(t.writeTotalPerByte);
    // A zero write total is "no limit" for the driver: one millisecond is the nearest to none.
    result.writeTotalConstant =
        t.writeTotalConstant <= 0 && t.writeTotalPerByte <= 0 ? 1 : clampedMs(t.writeTotalConstant);
    return result;
}
