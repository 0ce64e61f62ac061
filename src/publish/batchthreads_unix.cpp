#include "publish/batchthreads.h"

#include <pthread.h>

BatchThreads::BatchThreads()
{
    const sched_param batch{};
    m_changed = pthread_getschedparam(pthread_self(), &m_policy, &m_param) == 0 &&
                m_policy == SCHED_OTHER &&
                pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch) == 0;
}

BatchThreads::~BatchThreads()
{
    if (m_changed)
        pthread_setschedparam(pthread_self(), m_policy, &m_param);
}
