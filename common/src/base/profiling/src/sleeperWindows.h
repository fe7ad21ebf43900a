// The Windows sleepers: the system sleep, and a high-resolution sleeper on
// the performance counter and one-shot multimedia timers.
#ifndef VELORIN_SLEEPER_WINDOWS_H
#define VELORIN_SLEEPER_WINDOWS_H

#include "sleeper.h"

class SleeperWindows : public Sleeper {
public:
    // The performance counter, in seconds.
    double getCurrentTime() override;
    // The system clock's increment.
    double getResolution() override;
    // Whole milliseconds; true at once for less than one. False at once
    // for a negative, non-finite or too long time (one the system would
    // take for a wait without end).
    bool sleep(double seconds) override;
};

class SleeperHighResWindows : public Sleeper {
public:
    // Raises the system timer resolution to the device's minimum period
    // for as long as the object lives.
    SleeperHighResWindows();
    ~SleeperHighResWindows() override;

    double getCurrentTime() override;
    // The timer device's minimum period.
    double getResolution() override;
    // Waits on the calling thread's event for a one-shot timer; when no
    // timer can be started it sleeps through the system sleep instead.
    bool sleep(double seconds) override;
    // As sleep, but false without waiting when no timer can be started.
    bool sleepIfPossible(double seconds) override;

    // Makes the calling thread's wake-up event when it has none.
    void prepareThread();

    // Starts the one-shot timer that sets `event` after `ms` milliseconds;
    // returns its id, or 0 when it could not be started. Tests replace it.
    typedef unsigned (*StartTimerFn)(unsigned ms, unsigned resolution, void* event);
    static StartTimerFn startTimer;
    static unsigned startMultimediaTimer(unsigned ms, unsigned resolution, void* event);

private:
    SleeperHighResWindows(const SleeperHighResWindows&) = delete;
    SleeperHighResWindows& operator=(const SleeperHighResWindows&) = delete;

    bool sleepMs(double seconds, bool fallBack);

    struct Imp;
    Imp* _imp;
};

#endif
