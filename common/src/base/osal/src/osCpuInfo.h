#ifndef VELORIN_OSCPUINFO_H
#define VELORIN_OSCPUINFO_H

#include <atomic>
#include <cstdint>

namespace Velorin {

// The processor's kind, features, family/model/stepping and its time-stamp
// counter. Static members only.
class OsCpuInfo {
public:
    typedef uint64_t UInt64;

    enum Type { MIPS = 0, IA32 = 1, IA64 = 2, PPC = 3, UNKNOWN = 4 };

    // Reads /proc/cpuinfo and measures the counter rate once; later calls
    // return at once.
    static void initialize();
    // The same, reading the given file instead of /proc/cpuinfo.
    static void initializeFrom(const char* cpuinfoPath);
    static void finalize();
    static bool initialized();

    static Type getType();
    static const char* getTypeName();

    static bool hasMMX();
    static bool hasSSE();
    static bool hasSSE2();
    static bool hasHyperthreading();

    // Ticks per second of the time-stamp counter (initializes first).
    static UInt64 getHwCounterFrequency();
    // The time-stamp counter itself.
    static UInt64 getHwCounterValue();

    // Family, model and stepping of the last processor listed; any pointer
    // may be null, a field that is not found leaves its target unchanged.
    static void getDetailedType(Type* type, int* family, int* model, int* stepping);
    static void getDetailedTypeFrom(const char* cpuinfoPath, Type* type, int* family,
                                    int* model, int* stepping);

    // What one cpuinfo text says (the last processor's lines win).
    struct CpuInfoText {
        bool hasMMX = false;
        bool hasSSE = false;
        bool hasSSE2 = false;
        bool hasHT = false;
        UInt64 clockHz = 0;   // "cpu MHz" rounded to whole megahertz, in hertz
    };
    static CpuInfoText readCpuInfo(const char* cpuinfoPath);

    // Measures the counter rate against the monotonic clock (or takes the
    // kernel's invariant rate where it publishes one).
    static UInt64 measureHwCounterFrequency();

private:
    static Type _type;
    static bool _hasMMX;
    static bool _hasSSE;
    static bool _hasSSE2;
    static bool _hasHT;
    static UInt64 _hwCounterFrequency;
    static std::atomic<bool> _initialized;
};

} // namespace Velorin

#endif
