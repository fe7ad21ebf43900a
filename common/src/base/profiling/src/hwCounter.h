// The process-wide cycle counter: the processor's time-stamp counter (as the
// CPU information service reads and calibrates it against the monotonic
// clock), scaled down so that its rate fits a signed 32-bit number.
#ifndef VELORIN_HW_COUNTER_H
#define VELORIN_HW_COUNTER_H

#include <cstdint>
#include <ostream>

class HwCounterEng {
public:
    typedef uint64_t TimeStamp;

    virtual ~HwCounterEng();
    virtual TimeStamp getStamp() const = 0;
    // The current stamp in seconds.
    virtual double getSeconds() const = 0;
    // Seconds from stamp a to stamp b (negative when b is before a).
    virtual double getSeconds(TimeStamp a, TimeStamp b) const = 0;
    // Seconds per stamp.
    virtual double resolution() const = 0;
    virtual int rateNumerator() const = 0;
    virtual int rateDenominator() const = 0;
    virtual void dump(std::ostream& os) const = 0;

    // The counter of this processor.
    static HwCounterEng* create();
};

class HwCounterIA32 : public HwCounterEng {
public:
    // Built from the measured counter frequency.
    static HwCounterIA32* create();
    // Built from a given frequency in ticks per second (not 0): halved until
    // it is at most 2 147 483 647, the halvings giving the shift.
    static HwCounterIA32* create(uint64_t ticksPerSecond);

    TimeStamp getStamp() const override;
    double getSeconds() const override;
    double getSeconds(TimeStamp a, TimeStamp b) const override;
    double resolution() const override { return _resolution; }
    int rateNumerator() const override { return _rateNumerator; }
    int rateDenominator() const override { return _rateDenominator; }
    void dump(std::ostream& os) const override;

    int shift() const { return _shift; }

private:
    HwCounterIA32(int numerator, int denominator, int shift);

    int _rateNumerator;
    int _rateDenominator;
    int _shift;
    double _resolution;
};

// Static facade over the one counter of the process. initialize() before
// use (the interval timers do it themselves); reads take no lock.
class HwCounter {
public:
    static void initialize();
    static void finalize();
    static HwCounterEng* getTheHwCounter();

    static double seconds();
    static HwCounterEng::TimeStamp timeStamp();
    static double seconds(HwCounterEng::TimeStamp a, HwCounterEng::TimeStamp b);
    static double resolution();
    static int getRateNumerator();
    static int getRateDenominator();
    static void dump(std::ostream& os);

private:
    HwCounter() = delete;
    static HwCounterEng* _theHwCounter;
};

#endif
