#pragma once

#include <QString>

// The exit codes of pmeter-cli. Its --help and its manual page list them; keep the three alike.
enum class ExitCode : int {
    Ok = 0,
    Failure = 1,          // anything not listed below
    Usage = 2,            // a wrong command line
    PortUnavailable = 3,  // the port cannot be opened, is held by another program, or failed
    InstrumentSilent = 4, // no reply
    ReplyMalformed = 5,   // a reply the program cannot use
    FileNotWritable = 6,  // the log file cannot be created or written
    NotPublished = 7,     // some readings were not published (--publish)
};

// The status of a run that a signal ended, as the shell reports it: 129 for SIGHUP, 130 for
// SIGINT, 143 for SIGTERM.
constexpr int stoppedBySignal(int signal)
{
    return 128 + signal;
}

// SIGPIPE's number, which Windows has no name for: a closed standard output ends a run with the
// same status on both systems.
constexpr int kBrokenPipeSignal = 13;

// An error that ends the program with one line on stderr and its exit code.
class CliError
{
public:
    CliError(ExitCode code, QString message)
        : m_code(code)
        , m_message(std::move(message))
    {}

    ExitCode code() const { return m_code; }
    const QString &message() const { return m_message; }

private:
    ExitCode m_code;
    QString m_message;
};
