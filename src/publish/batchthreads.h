#pragma once

// While one lives, the threads the calling thread starts are of the batch policy (they inherit
// it). Paho's threads and the publisher's retry thread are made under one: a reading handed to
// Paho wakes its send thread, which, of the normal policy, would often take the reading thread's
// processor there and then (100 us and more a reading, measured); of the batch policy it waits for
// a processor of its own or for the reading thread's pause. Only from the normal policy: a
// real-time one stays as it is.
class BatchThreads
{
public:
    BatchThreads();
    ~BatchThreads();
    BatchThreads(const BatchThreads &) = delete;
    BatchThreads &operator=(const BatchThreads &) = delete;

private:
    // The caller's policy and priority, given back at the end.
    int m_policy = 0;
    int m_priority = 0;
    bool m_changed = false;
};
