// One-shot timers served by a monitor thread.
//
// A CoTimer's timeout() is called once when its time has come. A
// CoTimer::Monitor owns the thread that watches any number of timers and
// calls them. Timers are armed in whole seconds; expiries are wall-clock
// times in microseconds (CoTime).
//
// timeout() runs on the monitor thread, with the monitor's lock held, one
// timer after the other: it should return quickly. It may stop, re-arm or
// delete its own timer. A timer must be stopped (or its monitor destroyed)
// before another thread deletes it.
//
// CO_TIMER_DEBUG turns on debug messages and lets CO_TIMER_FACTOR multiply
// every armed duration.
#ifndef VELORIN_CO_TIMER_H
#define VELORIN_CO_TIMER_H

#include <atomic>
#include <cstdint>

namespace Velorin {

class CoTimer {
public:
    class Monitor;

    CoTimer();
    // Stops the timer.
    virtual ~CoTimer();

    // Called once on the monitor thread when the timer expires.
    virtual void timeout();
    // A text naming the timer in messages.
    virtual const char* id() const;

    // Disarms the timer when it is armed; otherwise does nothing. Called
    // from another thread while the timer's timeout() runs, it returns once
    // timeout() has returned, so the timer may then be deleted.
    void stop();
    // Armed and not yet fired.
    bool isRunning() const { return running_.load(); }
    // The timer's number, unique in the process.
    uint32_t number() const { return number_; }

    // The next timer number: 1, 2, 3, ...
    static uint32_t getNewId();

private:
    CoTimer(const CoTimer&) = delete;
    CoTimer& operator=(const CoTimer&) = delete;

    friend class Monitor;

    const uint32_t number_;
    uint64_t expiry_;  // CoTime microseconds
    std::atomic<bool> running_;
    std::atomic<Monitor*> mon_;
};

class CoTimer::Monitor {
public:
    // Starts the monitor thread, named name (or "Unnamed") followed by
    // " (Velorin)".
    explicit Monitor(const char* name);
    // Stops the thread; timers still armed are disarmed (not called).
    ~Monitor();

    // Arms, or re-arms, timer to expire seconds seconds from now. A null
    // timer, or one that is armed on another monitor, stops the process.
    void start(CoTimer* timer, unsigned int seconds);

    struct Imp;

private:
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    friend class CoTimer;

    Imp* imp_;
};

} // namespace Velorin

#endif
