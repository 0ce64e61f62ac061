#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <optional>

// When a log run closes its file and begins the next one.
struct LogRotation
{
    enum class Kind { Daily, Hourly, Size };
    Kind kind = Kind::Daily;
    qint64 bytes = 0; // Kind::Size: the size at which a file is full

    bool operator==(const LogRotation &other) const
    {
        return kind == other.kind && bytes == other.bytes;
    }
};

// --rotate's word: "daily", "hourly", or a size in bytes with an optional k, M or G (1024,
// 1024², 1024³): "100M". None for anything else, or a size of 0.
std::optional<LogRotation> logRotationNamed(const QString &word);

// The moment of the next change of file after `now` for a rule of time: the next local midnight
// or the next full hour of local time, in the zone `now` is in. Invalid for a rule of size.
QDateTime nextRotation(const QDateTime &now, LogRotation::Kind kind);

// Follows one file's time and size and says when the next record belongs to a new file.
class RotationClock
{
public:
    explicit RotationClock(LogRotation rule)
        : m_rule(rule)
    {}

    // A file was begun at `now`.
    void begun(const QDateTime &now);
    // Whether a record at `now` goes to a new file, the current one holding `bytes`.
    bool due(const QDateTime &now, qint64 bytes) const;

private:
    LogRotation m_rule;
    QDateTime m_next;
};
