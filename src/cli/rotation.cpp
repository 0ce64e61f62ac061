#include "cli/rotation.h"

#include <QRegularExpression>

#include <limits>

std::optional<LogRotation> logRotationNamed(const QString &word)
{
    if (word == QLatin1String("daily"))
        return LogRotation{LogRotation::Kind::Daily, 0};
    if (word == QLatin1String("hourly"))
        return LogRotation{LogRotation::Kind::Hourly, 0};
    static const QRegularExpression size(QStringLiteral("^([0-9]{1,12})([kKMG]?)$"));
    const QRegularExpressionMatch match = size.match(word);
    if (!match.hasMatch())
        return std::nullopt;
    const qint64 number = match.captured(1).toLongLong();
    const QString unit = match.captured(2).toUpper();
    const int shift = unit == QLatin1String("K")   ? 10
                      : unit == QLatin1String("M") ? 20
                      : unit == QLatin1String("G") ? 30
                                                   : 0;
    if (number == 0 || number > (std::numeric_limits<qint64>::max() >> shift))
        return std::nullopt;
    return LogRotation{LogRotation::Kind::Size, number << shift};
}

QDateTime nextRotation(const QDateTime &now, LogRotation::Kind kind)
{
    switch (kind) {
    case LogRotation::Kind::Daily: {
        // A day that begins inside a gap of the zone (a change of offset at midnight) begins
        // when the clock comes out of it: Qt moves such a time forward.
        QDateTime midnight = now;
        midnight.setDate(now.date().addDays(1));
        midnight.setTime(QTime(0, 0));
        if (!midnight.isValid()) // a zone that skips midnight and a Qt that will not move it
            midnight = now.addMSecs(QTime(0, 0).msecsTo(QTime(23, 59, 59, 999)) + 1 -
                                    QTime(0, 0).msecsTo(now.time()));
        return midnight;
    }
    case LogRotation::Kind::Hourly: {
        // In absolute time, so that an hour the clock repeats or skips still ends once.
        const QDateTime hourStart = now.addMSecs(
            -(now.time().minute() * 60000LL + now.time().second() * 1000LL + now.time().msec()));
        return hourStart.addSecs(3600);
    }
    case LogRotation::Kind::Size:
        break;
    }
    return QDateTime();
}

void RotationClock::begun(const QDateTime &now)
{
    m_next = nextRotation(now, m_rule.kind);
}

bool RotationClock::due(const QDateTime &now, qint64 bytes) const
{
    if (m_rule.kind == LogRotation::Kind::Size)
        return bytes >= m_rule.bytes;
    return m_next.isValid() && now >= m_next;
}
