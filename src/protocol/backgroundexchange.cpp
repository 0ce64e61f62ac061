#include "protocol/backgroundexchange.h"

#include "platform/comport.h"

#include <QMetaObject>
#include <QObject>

BackgroundExchange::BackgroundExchange(ComPort &port)
    : m_port(port)
{}

BackgroundExchange::~BackgroundExchange()
{
    cancel();
}

bool BackgroundExchange::start(QObject *context, std::function<void()> work, Done done)
{
    if (isRunning())
        return false;
    const quint64 generation = ++m_generation;
    m_port.setStopDescriptor(m_stop.descriptor());
    m_thread =
        std::thread([this, generation, context, work = std::move(work), done = std::move(done)] {
            std::exception_ptr failure;
            try {
                work();
            } catch (const StopRequested &) {
                return; // cancelled: nobody waits for the result
            } catch (...) {
                failure = std::current_exception();
            }
            QMetaObject::invokeMethod(
                context, [this, generation, done, failure] { deliver(generation, done, failure); },
                Qt::QueuedConnection);
        });
    return true;
}

void BackgroundExchange::deliver(quint64 generation, const Done &done, std::exception_ptr failure)
{
    if (generation != m_generation || !isRunning())
        return;
    join();
    done(failure);
}

void BackgroundExchange::cancel()
{
    if (!isRunning())
        return;
    m_stop.trigger();
    join();
    m_stop.reset();
    ++m_generation;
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
