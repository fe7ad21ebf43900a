/*
 * Finds the processor's features and the rate of its time-stamp counter, once per process.
 * initializeFrom parses the cpuinfo text, then takes the rate from the kernel, or measures it over
 * a short sleep, or falls back to the listed clock speed. The results sit in static members
 * published by _initialized, and the plain getters just return them, so initialisation has to come
 * first; only getHwCounterFrequency triggers it itself. The family, model and stepping are not
 * cached but parsed anew on each request.
 */
#include "osCpuInfo.h"

#include "macros.h"
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <time.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
// Without this macro the monotonic clock in nanoseconds stands in for the counter, and its rate is
// exactly 1000000000.
#define VELORIN_HAS_TSC 1
#endif

namespace Velorin {

OsCpuInfo::Type OsCpuInfo::_type = OsCpuInfo::UNKNOWN;
bool OsCpuInfo::_hasMMX = false;
bool OsCpuInfo::_hasSSE = false;
bool OsCpuInfo::_hasSSE2 = false;
bool OsCpuInfo::_hasHT = false;
OsCpuInfo::UInt64 OsCpuInfo::_hwCounterFrequency = 0;
// Stored last, with release order, so a thread that loads true with acquire order also sees the
// other members filled in.
std::atomic<bool> OsCpuInfo::_initialized(false);

namespace {

const char* const kCpuInfoPath = "/proc/cpuinfo";
// Published by some kernels when the counter runs at a fixed, known rate.
const char* const kInvariantRatePath = "/sys/devices/system/cpu/cpu0/tsc_freq_khz";

bool startsWith(const std::string& line, const char* prefix)
{
    // A line shorter than the prefix simply compares unequal; position 0 is valid even for an
    // empty line.
    return line.compare(0, strlen(prefix), prefix) == 0;
}

// The text before the ':' without trailing blanks and tabs; empty when the
// line has no ':'.
std::string fieldName(const std::string& line)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return std::string();
    size_t end = colon;
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t'))
        --end;
    return line.substr(0, end);
}

bool readIntAfterColon(const std::string& line, int& value)
{
    // value is written only after a number has been parsed, so a malformed line leaves the
    // caller's variable as it was.
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    int v = 0;
    if (sscanf(line.c_str() + colon + 1, "%d", &v) != 1)
        return false;
    value = v;
    return true;
}

int64_t monotonicNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// One counter reading paired with the monotonic clock: the clock read is
// bracketed by two counter reads and the tightest of a few tries is kept.
void readCounterAndClock(OsCpuInfo::UInt64& counter, int64_t& ns)
{
    // A narrow bracket means little delay around the clock read, and the midpoint is taken as the
    // counter at that moment: before 1000 and after 1040 give a span of 40 and a counter of 1020.
    // Tries where the counter ran backwards are dropped; if none qualifies, the outputs stay
    // unchanged.
    OsCpuInfo::UInt64 bestSpan = std::numeric_limits<OsCpuInfo::UInt64>::max();
    for (int i = 0; i < 5; ++i) {
        const OsCpuInfo::UInt64 before = OsCpuInfo::getHwCounterValue();
        const int64_t now = monotonicNs();
        const OsCpuInfo::UInt64 after = OsCpuInfo::getHwCounterValue();
        if (after >= before && after - before < bestSpan) {
            bestSpan = after - before;
            counter = before + bestSpan / 2;
            ns = now;
        }
    }
}

void sleepNs(long ns)
{
    // ns goes straight into tv_nsec, so it must be below one second. A signal cuts nanosleep
    // short, and the loop then sleeps only the time that remained.
    struct timespec request = {0, ns};
    struct timespec remaining;
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}

OsCpuInfo::UInt64 invariantRateFromKernel()
{
    std::ifstream in(kInvariantRatePath);
    unsigned long long khz = 0;
    // The bound keeps the conversion from kHz to Hz from overflowing: 2400000 becomes 2400000000.
    // A file that is absent or unreadable gives 0, which makes the caller measure instead.
    if (in >> khz && khz > 0 && khz < std::numeric_limits<OsCpuInfo::UInt64>::max() / 1000)
        return static_cast<OsCpuInfo::UInt64>(khz) * 1000u;
    return 0;
}

std::mutex& initMutex()
{
    static std::mutex m;
    return m;
}

} // namespace

OsCpuInfo::CpuInfoText OsCpuInfo::readCpuInfo(const char* cpuinfoPath)
{
    CpuInfoText info;
    std::ifstream in(cpuinfoPath);
    std::string line;
    // Each matching line overwrites the values of the one before. A file that cannot be opened
    // yields no lines, leaving the features false and clockHz 0.
    while (std::getline(in, line)) {
        if (startsWith(line, "flags")) {
            info.hasMMX = line.find("mmx") != std::string::npos;
            info.hasSSE = line.find("sse") != std::string::npos;
            info.hasSSE2 = line.find("sse2") != std::string::npos;
            info.hasHT = line.find("ht") != std::string::npos;
        } else if (startsWith(line, "cpu MHz")) {
            const size_t colon = line.find(':');
            double mhz = 0;
            // The range check comes before the cast because converting a non-finite or oversized
            // double to an integer is undefined. 2893.4 becomes 2893 whole megahertz, then
            // 2893000000 Hz.
            if (colon != std::string::npos && sscanf(line.c_str() + colon + 1, "%lf", &mhz) == 1 &&
                std::isfinite(mhz) && mhz >= 0 && mhz < 1e9)
                info.clockHz = static_cast<UInt64>(mhz + 0.5) * 1000000u;
        }
    }
    return info;
}

OsCpuInfo::UInt64 OsCpuInfo::measureHwCounterFrequency()
{
#ifdef VELORIN_HAS_TSC
    const UInt64 invariant = invariantRateFromKernel();
    if (invariant != 0)
        return invariant;

    UInt64 c0 = 0, c1 = 0;
    int64_t t0 = 0, t1 = 0;
    readCounterAndClock(c0, t0);
    // The 20 ms between the two readings make the error of each reading small against the
    // interval.
    sleepNs(20 * 1000 * 1000);
    readCounterAndClock(c1, t1);
    // Without progress on both clocks no rate can be computed; 0 tells initializeFrom to fall back
    // to the cpuinfo clock.
    if (t1 <= t0 || c1 <= c0)
        return 0;
#if defined(__SIZEOF_INT128__)
    // The product with 1000000000 would overflow 64 bits beyond about 18 billion ticks, which a
    // long stall between the readings could reach. For example, 60000000 ticks in 20000000 ns give
    // 3000000000 per second.
    const unsigned __int128 ticks = c1 - c0;
    return static_cast<UInt64>(ticks * 1000000000u / static_cast<UInt64>(t1 - t0));
#else
    // 32-bit targets: the 64-bit mantissa of a long double holds the count.
    const long double ticks = static_cast<long double>(c1 - c0);
    return static_cast<UInt64>(ticks * 1000000000.0L / static_cast<long double>(t1 - t0));
#endif
#else
    // Without a time-stamp counter the counter is the monotonic clock in
    // nanoseconds.
    return 1000000000u;
#endif
}

void OsCpuInfo::initialize()
{
    initializeFrom(kCpuInfoPath);
}

void OsCpuInfo::initializeFrom(const char* cpuinfoPath)
{
    if (_initialized.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(initMutex());
    // Another thread may have finished while this one waited for the lock. The mutex already
    // orders the accesses, so a relaxed load is enough. Once initialised, a call with a different
    // path has no effect.
    if (_initialized.load(std::memory_order_relaxed))
        return;

    _type = IA32;
    const CpuInfoText info = readCpuInfo(cpuinfoPath);
    _hasMMX = info.hasMMX;
    _hasSSE = info.hasSSE;
    _hasSSE2 = info.hasSSE2;
    _hasHT = info.hasHT;

    // The processor clock of "cpu MHz" is not the counter's rate (it moves
    // with frequency scaling); it is only a last resort.
    _hwCounterFrequency = measureHwCounterFrequency();
    if (_hwCounterFrequency == 0)
        _hwCounterFrequency = info.clockHz;
    KZ_ASSERT(_hwCounterFrequency != 0);

    _initialized.store(true, std::memory_order_release);
}

// Nothing is released and _initialized stays true, so the measured values remain usable
// afterwards.
void OsCpuInfo::finalize()
{
}

bool OsCpuInfo::initialized()
{
    return _initialized.load(std::memory_order_acquire);
}

OsCpuInfo::Type OsCpuInfo::getType()
{
    // UNKNOWN until initialisation has run, IA32 afterwards.
    return _type;
}

const char* OsCpuInfo::getTypeName()
{
    switch (_type) {
    case MIPS:
        return "MIPS";
    case IA32:
        return "IA32";
    case IA64:
        return "IA64";
    case PPC:
        return "PPC";
    case UNKNOWN:
        return "UNKNOWN";
    }
    KZ_ASSERT(0);
    return "UNKNOWN";
}

bool OsCpuInfo::hasMMX()
{
    return _hasMMX;
}

bool OsCpuInfo::hasSSE()
{
    return _hasSSE;
}

bool OsCpuInfo::hasSSE2()
{
    return _hasSSE2;
}

bool OsCpuInfo::hasHyperthreading()
{
    return _hasHT;
}

OsCpuInfo::UInt64 OsCpuInfo::getHwCounterFrequency()
{
    initialize();
    KZ_ASSERT(_hwCounterFrequency != 0);
    return _hwCounterFrequency;
}

OsCpuInfo::UInt64 OsCpuInfo::getHwCounterValue()
{
#ifdef VELORIN_HAS_TSC
    return __rdtsc();
#else
    return static_cast<UInt64>(monotonicNs());
#endif
}

void OsCpuInfo::getDetailedType(Type* type, int* family, int* model, int* stepping)
{
    getDetailedTypeFrom(kCpuInfoPath, type, family, model, stepping);
}

void OsCpuInfo::getDetailedTypeFrom(const char* cpuinfoPath, Type* type, int* family,
                                    int* model, int* stepping)
{
    // The type comes from the static member, not from the file, so it is UNKNOWN before
    // initialisation.
    if (type)
        *type = _type;
    std::ifstream in(cpuinfoPath);
    std::string line;
    while (std::getline(in, line)) {
        // The whole field name is compared, because a prefix test for "model" would also accept
        // the "model name" line.
        const std::string name = fieldName(line);
        int* target = nullptr;
        if (name == "stepping")
            target = stepping;
        else if (name == "model")
            target = model;
        else if (name == "cpu family")
            target = family;
        // Null both for fields of no interest and for those the caller passed as null.
        if (target)
            readIntAfterColon(line, *target);
    }
}

} // namespace Velorin
