// The macOS system facts: memory sizes from sysctl and the Mach host and
// task statistics, the available processors from sysctl.
#include "CoSystem.h"

#include <atomic>
#include <cstring>
#include <mach/mach.h>
#include <sys/sysctl.h>
#include <unistd.h>

namespace Velorin {
namespace CoSystem {

namespace {

// Asks sysctl for the memory size as a 64-bit byte count; bytes is set only on success.
bool physicalMemory(uint64_t& bytes)
{
    int mib[2] = {CTL_HW, HW_MEMSIZE};
    uint64_t value = 0;
    size_t size = sizeof(value);
    if (::sysctl(mib, 2, &value, &size, nullptr, 0) != 0)
        return false;
    bytes = value;
    return true;
}

// Callers pass null for figures they do not want, so null is skipped here.
void store(uint64_t* out, uint64_t value)
{
    if (out)
        *out = value;
}

} // namespace

long getPageSize()
{
    // The static is initialised once, at the first call, even when several threads arrive
    // together.
    static const long pageSize = ::getpagesize();
    return pageSize;
}

int getNumLogicalProcessors()
{
    static std::atomic<int> count(-1);
    int n = count.load(std::memory_order_relaxed);
    if (n < 0) {
        int mib[2] = {CTL_HW, HW_AVAILCPU};
        int value = 0;
        size_t size = sizeof(value);
        // A failed query counts as one processor, and that 1 is cached like a real answer, so
        // sysctl is not asked again.
        n = ::sysctl(mib, 2, &value, &size, nullptr, 0) == 0 ? value : 1;
        count.store(n, std::memory_order_relaxed);
    }
    return n;
}

uint64_t getPhysicalMemorySizeInMegaBytes()
{
    uint64_t bytes = 0;
    if (!physicalMemory(bytes))
        return 0;
    // Whole mebibytes, rounded down: 17179869184 bytes give 16384.
    return bytes >> 20;
}

bool getSystemMemoryInfo(uint64_t* total, uint64_t* available, uint64_t* used,
                         uint64_t* inactive, uint64_t* cached,
                         uint64_t* swapTotal, uint64_t* swapAvailable, uint64_t* swapUsed)
{
    uint64_t* const outs[] = {total, available, used, inactive, cached, swapTotal, swapAvailable, swapUsed};
    bool any = false;
    for (uint64_t* p : outs)
        any = any || p != nullptr;
    if (!any)
        return false;

    // Each block below runs only when the earlier ones succeeded and one of its figures is wanted,
    // so an unneeded query cannot fail the call.
    bool ok = true;
    uint64_t totalBytes = 0, availableBytes = 0, inactiveBytes = 0, cachedBytes = 0;
    uint64_t swTotal = 0, swAvailable = 0, swUsed = 0;

    // used is derived from the total and the available bytes, so it triggers this query and the
    // next.
    if (total || used)
        ok = physicalMemory(totalBytes);

    if (ok && (available || used || inactive || cached)) {
        const mach_port_t host = ::mach_host_self();
        vm_size_t pageSize = 0;
        vm_statistics64_data_t stats;
        std::memset(&stats, 0, sizeof(stats));
        // count goes in as the capacity of stats, in the integer units Mach uses rather than
        // bytes.
        mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
        ok = ::host_page_size(host, &pageSize) == KERN_SUCCESS &&
             ::host_statistics64(host, HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&stats), &count) ==
                 KERN_SUCCESS;
        if (ok) {
            const uint64_t page = static_cast<uint64_t>(pageSize);
            // The page counts are widened before adding and multiplying, so nothing overflows 32
            // bits. With 4096-byte pages, 100000 free and 50000 inactive pages give 614400000
            // bytes available, of which 204800000 are inactive.
            availableBytes = (static_cast<uint64_t>(stats.free_count) + stats.inactive_count) * page;
            inactiveBytes = static_cast<uint64_t>(stats.inactive_count) * page;
            // External pages are those backed by files, which stand for the cache here.
            cachedBytes = static_cast<uint64_t>(stats.external_page_count) * page;
        }
    }

    // The kernel reports all three swap figures in bytes, so used is taken as given and not
    // computed from the others.
    if (ok && (swapTotal || swapAvailable || swapUsed)) {
        int mib[2] = {CTL_VM, VM_SWAPUSAGE};
        struct xsw_usage usage;
        std::memset(&usage, 0, sizeof(usage));
        size_t size = sizeof(usage);
        ok = ::sysctl(mib, 2, &usage, &size, nullptr, 0) == 0;
        if (ok) {
            swTotal = usage.xsu_total;
            swAvailable = usage.xsu_avail;
            swUsed = usage.xsu_used;
        }
    }

    // One failed query zeroes every asked figure, including those already read, so callers never
    // see a partial result.
    if (!ok) {
        for (uint64_t* p : outs)
            store(p, 0);
        return false;
    }
    store(total, totalBytes);
    store(available, availableBytes);
    store(used, totalBytes > availableBytes ? totalBytes - availableBytes : 0);
    store(inactive, inactiveBytes);
    store(cached, cachedBytes);
    store(swapTotal, swTotal);
    store(swapAvailable, swAvailable);
    store(swapUsed, swUsed);
    return true;
}

bool getProcessMemoryInfo(uint64_t* size, uint64_t* resident)
{
    if (!size && !resident)
        return false;
    mach_task_basic_info_data_t info;
    std::memset(&info, 0, sizeof(info));
    mach_msg_type_number_t count = MACH_TASK_BASIC_INFO_COUNT;
    if (::task_info(::mach_task_self(), MACH_TASK_BASIC_INFO, reinterpret_cast<task_info_t>(&info), &count) !=
        KERN_SUCCESS) {
        store(size, 0);
        store(resident, 0);
        return false;
    }
    // Mach gives both sizes in bytes, so no page size is involved.
    store(size, info.virtual_size);
    store(resident, info.resident_size);
    return true;
}

} // namespace CoSystem
} // namespace Velorin
