#pragma once

#include "platform/porterror.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <utility>

// What the link did over a session, for the window's status line and statistics table and for
// the command line's statistics line: readings answered, failed readings by kind, reconnects, the
// last failure with its time, and the achieved interval between answered readings.
class LinkStatistics
{
public:
    enum class Failure {
        TimedOut,   // no reply at all
        Malformed,  // a short or malformed reply, a value that is no number
        PortFailed, // the port was lost, or could not be had again
    };

    struct LastFailure
    {
        LastFailure(Failure kind, QString text, QDateTime time = QDateTime())
            : kind(kind)
            , text(std::move(text))
            , time(std::move(time))
        {}

        Failure kind;
        QString text; // what went wrong, as the link said it (in English)
        QDateTime time;
        QString received;                   // a malformed reply as it came, when there was one
        std::optional<PortError> portError; // the port's own error, for a port failure
    };

    // A run begins: the pause since the last reading of an earlier run is no interval.
    void startRun();
    // A reading answered at `monotonicMs` on a steady clock.
    void addAnswered(qint64 monotonicMs);
    void addFailure(const LastFailure &failure);
    void addReconnect();

    int answered() const { return m_answered; }
    int count(Failure kind) const { return m_failures[int(kind)]; }
    int failures() const;
    int reconnects() const { return m_reconnects; }
    const std::optional<LastFailure> &lastFailure() const { return m_lastFailure; }

    // Between two answered readings of a run, in milliseconds; nothing before the second.
    std::optional<double> meanIntervalMs() const;
    std::optional<qint64> worstIntervalMs() const;

    // The fields of the statistics line, in English, e.g. "1200 readings", "3 time-outs",
    // "1 malformed reply", "0 port failures", "1 reconnect", "mean interval 1.002 s",
    // "worst interval 1.250 s". A caller may append fields of its own before joining them.
    QStringList summaryFields() const;
    static QString summaryLine(const QStringList &fields);

private:
    int m_answered = 0;
    int m_failures[3] = {};
    int m_reconnects = 0;
    std::optional<LastFailure> m_lastFailure;
    std::optional<qint64> m_previousAnswer; // in this run
    qint64 m_intervalSumMs = 0;
    int m_intervals = 0;
    qint64 m_worstIntervalMs = 0;
};

// A failure of the port as the statistics keep it: its message, and the error for its reason.
// The time is the caller's to set.
LinkStatistics::LastFailure portFailure(const PortError &error);
