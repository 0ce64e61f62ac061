#pragma once

#include "platform/stoptrigger.h"

#include <QObject>

#include <exception>
#include <functional>
#include <thread>

class ComPort;

// One blocking exchange on a thread of its own, so that the thread that owns this object goes on
// running its event loop while the reply is awaited. The worker owns the port for the exchange:
// the owning thread leaves the port alone until the exchange's end is delivered to it, by a queued
// signal. The time-out rules are the port's own, unchanged.
class BackgroundExchange final : public QObject
{
    Q_OBJECT

public:
    // What the work raised, other than the stop; none when it ran to its end.
    using Done = std::function<void(std::exception_ptr failure)>;

    explicit BackgroundExchange(ComPort &port, QObject *parent = nullptr);
    // Cancels an exchange that still runs.
    ~BackgroundExchange() override;

    // From start() until its end has been delivered or it was cancelled.
    bool isRunning() const { return m_thread.joinable(); }

    // Runs `work` on the worker, then `done` on this object's thread. One exchange at a time:
    // false, and nothing run, while one runs.
    bool start(std::function<void()> work, Done done);
    // Ends the wait at once and the worker with it; `done` is not run. The port is closed: a wait
    // that was cut short leaves it open.
    void cancel();

signals:
    // From the worker, once its work has ended other than by the stop.
    void workEnded(quint64 generation);

private:
    void deliver(quint64 generation);
    void join();

    ComPort &m_port;
    StopTrigger m_stop;
    std::thread m_thread;
    Done m_done;
    // The worker's, read only once it has been joined.
    std::exception_ptr m_failure;
    // The owning thread's own: the end of a cancelled run is dropped.
    quint64 m_generation = 0;
};
