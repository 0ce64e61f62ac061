/*
 * Moves the calling thread to SCHED_BATCH and back. The destructor acts on the thread it runs in,
 * so an object must end in the thread that made it.
 */
#include "publish/batchthreads.h"

#include <pthread.h>
#include <sched.h>

BatchThreads::BatchThreads()
{
    sched_param caller{};
    const sched_param batch{};
    // Any step that fails leaves m_changed false, and the destructor then does nothing.
    m_changed = pthread_getschedparam(pthread_self(), &m_policy, &caller) == 0 &&
                m_policy == SCHED_OTHER &&
                pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch) == 0;
    m_priority = caller.sched_priority;
}

BatchThreads::~BatchThreads()
{
    if (!m_changed)
        return;
    sched_param caller{};
    caller.sched_priority = m_priority;
    pthread_setschedparam(pthread_self(), m_policy, &caller);
}
