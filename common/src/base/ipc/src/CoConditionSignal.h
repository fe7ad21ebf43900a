#ifndef VELORIN_CO_CONDITION_SIGNAL_H
#define VELORIN_CO_CONDITION_SIGNAL_H

#include <cstdint>

namespace Velorin {

// A condition variable paired with its own mutex. Waits are made with the
// object's mutex held (lock()). A failure of the operating system is never
// returned: it stops the process.
class CoConditionSignal {
public:
    CoConditionSignal();
    virtual ~CoConditionSignal();

    void lock();
    void unlock();
    // Wakes one waiter.
    void signal();
    // Waits for a signal, releasing the mutex while waiting.
    void waitForSignal();
    // As above with a deadline of *ms milliseconds from now. Returns true when
    // woken before the deadline and leaves the milliseconds left in *ms
    // (rounded half up); returns false on time-out and leaves 0.
    bool waitForSignal(int* ms);

    // Milliseconds left of a remaining time in microseconds, rounded half
    // up; a negative remainder, or one that does not fit an int, gives 0.
    static int remainingMs(int64_t remainingUs);

private:
    CoConditionSignal(const CoConditionSignal&) = delete;
    CoConditionSignal& operator=(const CoConditionSignal&) = delete;

    struct Imp;
    Imp* imp_;
};

} // namespace Velorin

#endif
