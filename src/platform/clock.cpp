/*
 * Gives local time as a UTC reading plus a cached zone offset. localNow() checks each reading
 * against the range the offset holds for, and refresh() renews both when it falls outside. Callers
 * reach the clock through one global pointer, which setLocalClock() swaps.
 */
#include "platform/clock.h"

#include <QTimeZone>

#include <algorithm>
#include <chrono>

namespace {

SystemClock g_systemClock;
Clock *g_clock = &g_systemClock;

} // namespace

SystemClock::SystemClock(std::function<qint64()> utcMilliseconds)
    : m_utc(std::move(utcMilliseconds))
{}

QDateTime SystemClock::localNow() const
{
    const qint64 now = m_utc();
    if (now < m_validFrom || now >= m_validUntil)
        refresh(now);
    return QDateTime::fromMSecsSinceEpoch(now, Qt::OffsetFromUTC, m_offsetSeconds);
}

qint64 SystemClock::monotonicMs() const
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

void SystemClock::refresh(qint64 now) const
{
    ++m_lookups;
    // The C library's answer, the one QDateTime::currentDateTime() gives.
    m_offsetSeconds = QDateTime::fromMSecsSinceEpoch(now, Qt::LocalTime).offsetFromUtc();
    m_validFrom = now;
    // Empty for now: the early return below leaves it so, and the next call looks up again.
    m_validUntil = now;
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(now, Qt::UTC);
    const QTimeZone zone = QTimeZone::systemTimeZone();
    if (!zone.isValid() || zone.offsetFromUtc(utc) != m_offsetSeconds)
        return;
    m_validUntil = now + SystemClock::kRecheckMs;
    // A transition 400 ms ahead ends the range at now + 400, not now + 1000.
    if (zone.hasTransitions()) {
        const QTimeZone::OffsetData next = zone.nextTransition(utc);
        if (next.atUtc.isValid())
            m_validUntil = std::min(m_validUntil, next.atUtc.toMSecsSinceEpoch());
    }
}

Clock &localClock()
{
    return *g_clock;
}

void setLocalClock(Clock *replacement)
{
    // Only the pointer is kept, so the replacement must outlive its use.
    g_clock = replacement ? replacement : &g_systemClock;
}

QString isoTimeWithOffset(const QDateTime &time)
{
    // ISO text of a Qt::LocalTime value carries no offset, hence the conversion first.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}
