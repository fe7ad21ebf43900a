#ifndef VELORIN_COSYSTEM_H
#define VELORIN_COSYSTEM_H

#include <cstdint>

namespace Velorin {

// What the machine and the process look like: page size, processors and
// memory figures.
namespace CoSystem {

// The memory page size (computed once).
long getPageSize();

// The number of configured processors, also those taken offline.
int getNumLogicalProcessors();

// Total physical memory in whole mebibytes; 0 when it cannot be read.
uint64_t getPhysicalMemorySizeInMegaBytes();

// System memory figures in bytes. Any pointer may be null; only the figures
// behind non-null pointers are filled. False (and 0 in every asked figure)
// when /proc/meminfo cannot be read or lacks a needed line, or when every
// pointer is null.
//   total        physical memory (page size x physical pages)
//   available    MemFree + Buffers + Cached + Inactive(anon)
//   used         total - available, never below 0
//   inactiveAnon Inactive(anon) (0 when the line is missing)
//   buffersCached Buffers + Cached
//   swapTotal, swapFree
//   swapUsed     swapTotal - swapFree, never below 0
bool getSystemMemoryInfo(uint64_t* total, uint64_t* available, uint64_t* used,
                         uint64_t* inactiveAnon, uint64_t* buffersCached,
                         uint64_t* swapTotal, uint64_t* swapFree, uint64_t* swapUsed);

// The process's total program size and resident set size in bytes, from
// /proc/self/statm. False (and 0 in both asked figures) on failure or when
// both pointers are null.
bool getProcessMemoryInfo(uint64_t* size, uint64_t* resident);

// The same two, reading the given files instead of the /proc ones.
bool readSystemMemoryInfo(const char* meminfoPath,
                          uint64_t* total, uint64_t* available, uint64_t* used,
                          uint64_t* inactiveAnon, uint64_t* buffersCached,
                          uint64_t* swapTotal, uint64_t* swapFree, uint64_t* swapUsed);
bool readProcessMemoryInfo(const char* statmPath, uint64_t* size, uint64_t* resident);

} // namespace CoSystem
} // namespace Velorin

#endif
