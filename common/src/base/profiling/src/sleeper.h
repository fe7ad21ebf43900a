// The sleep service of the profiling tools, and the process-wide switch of
// the profiling services.
#ifndef VELORIN_SLEEPER_H
#define VELORIN_SLEEPER_H

class Sleeper {
public:
    // The clock's time in seconds (-1 on failure).
    virtual double getCurrentTime() = 0;
    // The clock's resolution in seconds (-1 on failure).
    virtual double getResolution() = 0;
    // true when the whole time was slept.
    virtual bool sleep(double seconds) = 0;
    virtual bool sleepIfPossible(double seconds);
    virtual ~Sleeper();

    // Make and delete the platform's two sleepers (one and the same on
    // POSIX systems).
    static void initialize();
    static void finalize();
    // The platform's sleeper (null before initialize()).
    static Sleeper* getInstance();
    // The high-resolution sleeper; on Windows it also readies the calling
    // thread for it.
    static Sleeper* getHighResInstance();

protected:
    static Sleeper* _instance;
    static Sleeper* _highResInstance;
};

#if !defined(_WIN32)
class SleeperUNIX : public Sleeper {
public:
    // The real-time clock.
    double getCurrentTime() override;
    double getResolution() override;
    // Whole seconds and the fraction in nanoseconds; true at once for 0,
    // false when interrupted or refused (a negative time).
    bool sleep(double seconds) override;
};
#endif

class ProfilingInit {
public:
    // Once per process: the cycle counter, the sleeper and the process-time
    // resolution.
    static void performInitialize();
    // Undoes it when it was done.
    static void performFinalize();
};

// The profiling classes live in the global namespace; these names make them
// reachable beside the rest of the base layer as well.
namespace Velorin {
using ::Sleeper;
}

#endif
