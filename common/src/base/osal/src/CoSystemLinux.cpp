/*
 * Reads page size, processor count and memory figures from sysconf and the text files under /proc.
 * The two get functions for memory pass the /proc path to their read counterparts. Those load the
 * file once into a stack buffer, scan the text and fill the asked figures, or set them to 0 when a
 * step fails. Page size and processor count are kept in function statics after the first
 * successful query.
 */
#include "CoSystem.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Velorin {
namespace CoSystem {

namespace {

// Reads at most size-1 bytes of a /proc file with one read (retried on
// EINTR and EAGAIN) and terminates the text.
bool readSmallFile(const char* path, char* buffer, size_t size)
{
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor out of a program that another thread may start meanwhile.
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    ssize_t n;
    do {
        n = ::read(fd, buffer, size - 1);
    } while (n < 0 && (errno == EINTR || errno == EAGAIN));
    ::close(fd);
    if (n < 0)
        return false;
    buffer[n] = '\0';
    return true;
}

// Finds the line that starts with key (so "Cached:" never matches inside
// "SwapCached:") and reads its value in kibibytes, returned in bytes.
bool readKbField(const char* text, const char* key, const char* format, uint64_t& bytes)
{
    const size_t keyLen = strlen(key);
    // p stands at the start of a line on each pass; strchr moves it to the next one, and a null
    // from strchr ends the search.
    for (const char* p = text; p && *p; ) {
        if (strncmp(p, key, keyLen) == 0) {
            size_t kb = 0;
            if (sscanf(p, format, &kb) != 1)
                return false;
            // bytes is written only on success, so on failure the caller's value stays as it was.
            bytes = static_cast<uint64_t>(kb) * 1024u;
            return true;
        }
        p = strchr(p, '\n');
        if (p)
            ++p;
    }
    return false;
}

uint64_t totalPhysicalBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    if (pages <= 0)
        return 0;
    // Both factors are widened first, so the product is 64-bit even where long has 32 bits.
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(getPageSize());
}

void store(uint64_t* out, uint64_t value)
{
    if (out)
        *out = value;
}

uint64_t differenceOrZero(uint64_t a, uint64_t b)
{
    // A plain unsigned subtraction would wrap to a huge number when b is larger.
    return a > b ? a - b : 0;
}

} // namespace

long getPageSize()
{
    static const long pageSize = ::getpagesize();
    return pageSize;
}

int getNumLogicalProcessors()
{
    static std::atomic<int> count(-1);
    int n = count.load(std::memory_order_relaxed);
    // -1 means not counted yet. A failed sysconf is returned but not stored, so the next call asks
    // again. Threads racing here each ask for themselves, and no other data depends on count, so
    // relaxed order is enough.
    if (n < 0) {
        n = static_cast<int>(sysconf(_SC_NPROCESSORS_CONF));
        if (n >= 0)
            count.store(n, std::memory_order_relaxed);
    }
    return n;
}

uint64_t getPhysicalMemorySizeInMegaBytes()
{
    uint64_t total = 0;
    if (!getSystemMemoryInfo(&total, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
        return 0;
    // Shifting by 20 divides by 1048576 and drops the remainder: 8589934592 bytes give 8192.
    return total >> 20;
}

bool getSystemMemoryInfo(uint64_t* total, uint64_t* available, uint64_t* used,
                         uint64_t* inactiveAnon, uint64_t* buffersCached,
                         uint64_t* swapTotal, uint64_t* swapFree, uint64_t* swapUsed)
{
    return readSystemMemoryInfo("/proc/meminfo", total, available, used, inactiveAnon,
                                buffersCached, swapTotal, swapFree, swapUsed);
}

bool readSystemMemoryInfo(const char* meminfoPath,
                          uint64_t* total, uint64_t* available, uint64_t* used,
                          uint64_t* inactiveAnon, uint64_t* buffersCached,
                          uint64_t* swapTotal, uint64_t* swapFree, uint64_t* swapUsed)
{
    uint64_t* const outs[] = {total, available, used, inactiveAnon,
                              buffersCached, swapTotal, swapFree, swapUsed};
    bool any = false;
    for (uint64_t* p : outs)
        any = any || p != nullptr;
    if (!any)
        return false;

    // Only the wanted groups are parsed, so missing swap lines do not fail a caller that asks for
    // memory figures alone.
    const bool wantMem = available || used || inactiveAnon || buffersCached;
    const bool wantSwap = swapTotal || swapFree || swapUsed;

    uint64_t totalBytes = 0;
    if (total || used)
        totalBytes = totalPhysicalBytes();

    uint64_t memFree = 0, buffers = 0, cached = 0, inactive = 0;
    uint64_t swTotal = 0, swFree = 0;
    char text[4096];
    bool ok = readSmallFile(meminfoPath, text, sizeof(text));
    if (ok && wantMem) {
        ok = readKbField(text, "MemFree:", "MemFree: %zu kB\n", memFree) &&
             readKbField(text, "Buffers:", "Buffers: %zu kB\n", buffers) &&
             readKbField(text, "Cached:", "Cached: %zu kB\n", cached);
        if (ok && !readKbField(text, "Inactive(anon):", "Inactive(anon): %zu kB\n", inactive))
            inactive = 0;
    }
    if (ok && wantSwap) {
        ok = readKbField(text, "SwapTotal:", "SwapTotal: %zu kB\n", swTotal) &&
             readKbField(text, "SwapFree:", "SwapFree: %zu kB\n", swFree);
    }
    if (!ok) {
        for (uint64_t* p : outs)
            store(p, 0);
        return false;
    }

    // With 8000 kB of physical memory, MemFree 1000, Buffers 200, Cached 2000 and Inactive(anon)
    // 300, available is 3500 kB, used 4500 kB and buffersCached 2200 kB.
    const uint64_t avail = memFree + buffers + cached + inactive;
    store(total, totalBytes);
    store(available, avail);
    store(used, differenceOrZero(totalBytes, avail));
    store(inactiveAnon, inactive);
    store(buffersCached, buffers + cached);
    store(swapTotal, swTotal);
    store(swapFree, swFree);
    store(swapUsed, differenceOrZero(swTotal, swFree));
    return true;
}

bool getProcessMemoryInfo(uint64_t* size, uint64_t* resident)
{
    return readProcessMemoryInfo("/proc/self/statm", size, resident);
}

bool readProcessMemoryInfo(const char* statmPath, uint64_t* size, uint64_t* resident)
{
    if (!size && !resident)
        return false;
    char text[1024];
    size_t pages = 0, residentPages = 0;
    // The first two numbers of statm are page counts. With 4096-byte pages, "2500 600" gives
    // 10240000 and 2457600 bytes.
    if (!readSmallFile(statmPath, text, sizeof(text)) ||
        sscanf(text, "%zu %zu", &pages, &residentPages) != 2) {
        store(size, 0);
        store(resident, 0);
        return false;
    }
    const uint64_t pageSize = static_cast<uint64_t>(getPageSize());
    store(size, static_cast<uint64_t>(pages) * pageSize);
    store(resident, static_cast<uint64_t>(residentPages) * pageSize);
    return true;
}

} // namespace CoSystem
} // namespace Velorin
