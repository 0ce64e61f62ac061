#pragma once

#include "cli/arguments.h"
#include "cli/clicontext.h"
#include "platform/logfile.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Where a run's records go: its log file, or standard output for "-o -".
class LogTarget
{
public:
    LogTarget(Output &standardOutput, Pacer &pacer)
        : m_standardOutput(standardOutput)
        , m_pacer(pacer)
    {}

    // Creates the run's log file: --output's, replacing a file that is there unless
    // --no-clobber; or the pattern's at the run's start, never replacing anything.
    void open(const Invocation &invocation, const QDateTime &start);
    // The file's name as messages give it.
    const QString &name() const { return m_name; }
    // Writes whole or raises: exit code 6 (also for a file deleted or renamed meanwhile), or the
    // end of a closed pipe.
    void write(const QByteArray &bytes);
    void close() { m_file.close(); }

    // What the current file holds: the bytes written since it was begun.
    qint64 written() const { return m_written; }
    // Closes the file, whole, and begins the next by open()'s own path, named at `now`.
    void rotate(const Invocation &invocation, const QDateTime &now);

private:
    void create(const QString &fileName, LogFile::Creation creation);

    Output &m_standardOutput;
    Pacer &m_pacer;
    bool m_toStandardOutput = false;
    LogFile m_file;
    QString m_name;
    qint64 m_written = 0;
};
