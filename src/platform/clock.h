#pragma once

#include <QDateTime>

#include <functional>

// Local time and a steady clock, behind a seam so that tests can fix the date and time and drive
// the steady clock.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime localNow() const = 0;
    // Milliseconds on a clock that only goes forward, whatever is done to the wall clock: for how
    // long since something, never for when.
    virtual qint64 monotonicMs() const = 0;
};

// The system's local time without a time-zone look-up on every call: the zone's offset from UTC
// is kept until the zone's next transition, and looked up anew then, when the clock goes back,
// and at least once a second so that a change of the zone itself soon shows. Where Qt's view of
// the zone disagrees with the C library's (an unusual TZ), every call looks the offset up.
class SystemClock final : public Clock
{
public:
    // `utcMilliseconds` gives the current time as milliseconds since the epoch.
    explicit SystemClock(
        std::function<qint64()> utcMilliseconds = &QDateTime::currentMSecsSinceEpoch);

    QDateTime localNow() const override;
    qint64 monotonicMs() const override;

    // How many times the offset was looked up so far.
    int lookups() const { return m_lookups; }

    static constexpr qint64 kRecheckMs = 1000;

private:
    void refresh(qint64 now) const;

    std::function<qint64()> m_utc;
    mutable qint64 m_validFrom = 0;
    mutable qint64 m_validUntil = 0; // exclusive; empty range: look up at the next call
    mutable int m_offsetSeconds = 0;
    mutable int m_lookups = 0;
};

Clock &localClock();
void setLocalClock(Clock *replacement); // nullptr restores the system clock

// ISO 8601 local time with milliseconds and the zone's offset: "2024-03-05T09:05:07.250+01:00".
QString isoTimeWithOffset(const QDateTime &time);
