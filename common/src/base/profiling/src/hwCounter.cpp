/*
 * Turns the processor's raw counter into scaled stamps and seconds and shares one such engine
 * across the process. HwCounter::initialize builds the engine under a mutex and publishes it
 * through an atomic pointer, which readers load without locking. The calls that go through
 * counter() need initialize first, since it asserts that the pointer is not null, and no thread
 * may still be using the engine when finalize deletes it.
 */
#include "hwCounter.h"

#include "macros.h"
#include "osCpuInfo.h"

#include <atomic>
#include <mutex>

HwCounterEng::~HwCounterEng() {}

HwCounterEng* HwCounterEng::create()
{
    return HwCounterIA32::create();
}

HwCounterIA32::HwCounterIA32(int numerator, int denominator, int shift)
    : _rateNumerator(numerator), _rateDenominator(denominator), _shift(shift),
      _resolution(static_cast<double>(denominator) / static_cast<double>(numerator))
{
}

HwCounterIA32* HwCounterIA32::create()
{
    return create(Velorin::OsCpuInfo::getHwCounterFrequency());
}

HwCounterIA32* HwCounterIA32::create(uint64_t ticksPerSecond)
{
    KZ_ASSERT(ticksPerSecond != 0);
    int shift = 0;
    // A rate of 2400000000 is halved once to 1200000000, so shift is 1 and each stamp stands for
    // two raw ticks.
    while (ticksPerSecond > 2147483647u) {
        ticksPerSecond >>= 1;
        ++shift;
    }
    return new HwCounterIA32(static_cast<int>(ticksPerSecond), 1, shift);
}

HwCounterEng::TimeStamp HwCounterIA32::getStamp() const
{
    return Velorin::OsCpuInfo::getHwCounterValue() >> _shift;
}

double HwCounterIA32::getSeconds() const
{
    return static_cast<double>(getStamp()) * _resolution;
}

double HwCounterIA32::getSeconds(TimeStamp a, TimeStamp b) const
{
    // The unsigned difference wraps when b is before a, and the signed cast restores the sign: a =
    // 10 and b = 7 give -3 stamps.
    return static_cast<double>(static_cast<int64_t>(b - a)) * _resolution;
}

void HwCounterIA32::dump(std::ostream& os) const
{
    os << "HwCounterIA32:" << std::endl;
    os << "Rate         = " << _rateNumerator << "/" << _rateDenominator << std::endl;
    os << "Cycle        = " << _resolution << " seconds" << std::endl;
}

// --- facade -----------------------------------------------------------------

HwCounterEng* HwCounter::_theHwCounter = nullptr;

namespace {

std::mutex& counterMutex()
{
    static std::mutex m;
    return m;
}

// Published once built, so that readers need no lock.
std::atomic<HwCounterEng*> s_published{nullptr};

} // namespace

void HwCounter::initialize()
{
    if (s_published.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> guard(counterMutex());
    // Another thread may have built the engine between the first check and the lock.
    if (!_theHwCounter) {
        _theHwCounter = HwCounterEng::create();
        s_published.store(_theHwCounter, std::memory_order_release);
    }
}

void HwCounter::finalize()
{
    std::lock_guard<std::mutex> guard(counterMutex());
    // Withdrawn before the delete, so that later calls find null instead of a deleted engine.
    s_published.store(nullptr, std::memory_order_release);
    delete _theHwCounter;
    _theHwCounter = nullptr;
}

HwCounterEng* HwCounter::getTheHwCounter()
{
    return s_published.load(std::memory_order_acquire);
}

namespace {

HwCounterEng& counter()
{
    HwCounterEng* c = HwCounter::getTheHwCounter();
    KZ_ASSERT(c != nullptr);
    return *c;
}

} // namespace

double HwCounter::seconds()
{
    return counter().getSeconds();
}

HwCounterEng::TimeStamp HwCounter::timeStamp()
{
    return counter().getStamp();
}

double HwCounter::seconds(HwCounterEng::TimeStamp a, HwCounterEng::TimeStamp b)
{
    return counter().getSeconds(a, b);
}

double HwCounter::resolution()
{
    return counter().resolution();
}

int HwCounter::getRateNumerator()
{
    return counter().rateNumerator();
}

int HwCounter::getRateDenominator()
{
    return counter().rateDenominator();
}

void HwCounter::dump(std::ostream& os)
{
    counter().dump(os);
}
