/*
 * Runs a blocking job on a worker thread and reports its end on the owning thread through a queued
 * signal. start() gives the port the stop descriptor and launches the worker; deliver() joins it
 * and calls the callback, while cancel() triggers the stop, joins and closes the port. A signal
 * still queued from a cancelled run carries an old generation number and is ignored.
 */
#include "protocol/backgroundexchange.h"

#include "platform/comport.h"

BackgroundExchange::BackgroundExchange(ComPort &port, QObject *parent)
    : QObject(parent)
    , m_port(port)
{
    connect(this, &BackgroundExchange::workEnded, this, &BackgroundExchange::deliver,
            Qt::QueuedConnection);
}

BackgroundExchange::~BackgroundExchange()
{
    cancel();
}

bool BackgroundExchange::start(std::function<void()> work, Done done)
{
    if (isRunning())
        return false;
    const quint64 generation = ++m_generation;
    m_done = std::move(done);
    m_failure = nullptr;
    m_port.setStopDescriptor(m_stop.descriptor());
    m_thread = std::thread([this, generation, work = std::move(work)] {
        try {
            work();
        } catch (const StopRequested &) {
            return; // cancelled: nobody waits for the result
        } catch (...) {
            m_failure = std::current_exception();
        }
        emit workEnded(generation);
    });
    return true;
}

void BackgroundExchange::deliver(quint64 generation)
{
    if (generation != m_generation || !isRunning())
        return;
    join();
    // Moved out before the call, so that the callback may itself start the next exchange, which
    // sets m_done anew.
    const Done done = std::move(m_done);
    m_done = nullptr;
    done(m_failure);
}

void BackgroundExchange::cancel()
{
    if (!isRunning())
        return;
    m_stop.trigger();
    join();
    // Only after the join, when the worker can no longer be waiting on the descriptor.
    m_stop.reset();
    ++m_generation;
    m_done = nullptr;
    try {
        m_port.close();
    } catch (const PortError &) {
        // Closed all the same; the next exchange finds out what is wrong with it.
    }
}

void BackgroundExchange::join()
{
    m_thread.join();
    m_port.setStopDescriptor(-1);
}
