#pragma once

#include "platform/stoptrigger.h"

#include <QtGlobal>

#include <exception>
#include <functional>
#include <thread>

class ComPort;
class QObject;

// One blocking exchange on a thread of its own, so that the thread that starts it goes on running
// its event loop while the reply is awaited. The worker owns the port for the exchange: the
// starting thread leaves the port alone until the exchange's end is delivered to it, by a queued
// call on the context object's thread. The time-out rules are the port's own, unchanged.
class BackgroundExchange
{
public:
    // What the work raised, other than the stop; none when it ran to its end.
    using Done = std::function<void(std::exception_ptr failure)>;

    explicit BackgroundExchange(ComPort &port);
    // Cancels an exchange that still runs.
    ~BackgroundExchange();
    BackgroundExchange(const BackgroundExchange &) = delete;
    BackgroundExchange &operator=(const BackgroundExchange &) = delete;

    // From start() until its end has been delivered or it was cancelled.
    bool isRunning() const { return m_thread.joinable(); }

    // Runs `work` on the worker, then `done` on `context`'s thread; `context` outlives this object.
    // One exchange at a time: false, and nothing run, while one runs.
    bool start(QObject *context, std::function<void()> work, Done done);
    // Ends the wait at once and the worker with it; `done` is not run. The port is closed: a wait
    // that was cut short leaves it open.
    void cancel();

private:
    void deliver(quint64 generation, const Done &done, std::exception_ptr failure);
    void join();

    ComPort &m_port;
    StopTrigger m_stop;
    std::thread m_thread;
    quint64 m_generation = 0; // the starting thread's own: a delivery of a cancelled run is dropped
};
