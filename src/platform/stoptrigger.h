#pragma once

// A descriptor that one thread makes readable to end another thread's wait at once: handed to
// ComPort::setStopDescriptor(), it cuts short a read or write that awaits the instrument. It stays
// readable from trigger() until reset(). A pipe on Linux, a manual-reset event on Windows (its
// handle in the descriptor).
class StopTrigger
{
public:
    StopTrigger();
    ~StopTrigger();
    StopTrigger(const StopTrigger &) = delete;
    StopTrigger &operator=(const StopTrigger &) = delete;

    // -1 when the system gave none: waits then run their time.
    int descriptor() const { return m_read; }
    void trigger();
    // Drains what trigger() left, for the next wait. Only while nobody waits on it.
    void reset();

private:
    int m_read = -1;
    int m_write = -1;
};
