#pragma once

#include "cli/cli.h"

#include <QElapsedTimer>

#include <csignal>

// The program's pacer. SIGINT, SIGTERM and SIGHUP are blocked from its construction on, which
// must come before any thread starts: no record is ever cut short by them. They are taken while a
// run waits for its next reading, between exchanges, or when the program ends; a wait of the
// serial port for the instrument watches them through a signalfd and ends at once. One that was
// ignored when the program started (nohup, a background job) stays ignored. SIGUSR1, blocked too,
// asks a run that keeps statistics for them while it waits; elsewhere it does nothing. SIGPIPE is
// ignored, so that a closed standard output is seen as a failed write, and so is SIGXFSZ, so that
// a write beyond the file size limit fails (EFBIG) and is taken back instead of killing the run
// with a torn record.
class SignalPacer final : public Pacer
{
public:
    SignalPacer();

    ~SignalPacer() override;
    SignalPacer(const SignalPacer &) = delete;
    SignalPacer &operator=(const SignalPacer &) = delete;

    bool wait(qint64 ms) override;
    int stopSignal() override;
    int stopDescriptor() override { return m_stopDescriptor; }
    qint64 elapsedMs() override { return m_clock.elapsed(); }

    // Ends the program by `signal` with its default action, as if it had never been blocked, so
    // that a shell sees the signal (and stops a loop around the program).
    [[noreturn]] static void endBy(int signal);

private:
    sigset_t m_stopSignals{};
    sigset_t m_waitSignals{}; // the stop signals and SIGUSR1
    int m_stopDescriptor = -1;
    int m_received = 0;
    QElapsedTimer m_clock;
};

// Standard output or error: each write goes out at once with write(2).
class DescriptorOutput final : public Output
{
public:
    explicit DescriptorOutput(int fd)
        : m_fd(fd)
    {}

    bool write(const QByteArray &bytes) override;
    bool closed() const override { return m_closed; }

private:
    int m_fd;
    bool m_closed = false;
};
