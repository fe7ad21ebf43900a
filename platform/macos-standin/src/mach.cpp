// Mach host and task queries answered from /proc.
#include <mach/mach.h>

#include "standinInternal.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Fixed port names handed out by the two self functions. The queries compare against them and
// refuse any other port.
const mach_port_t HOST_PORT = 0x103;
const mach_port_t TASK_PORT = 0x203;

using MacStandin::detail::meminfoBytes;
using MacStandin::detail::readProcFile;
using MacStandin::detail::recordCall;

// Counts whole pages and drops the remainder: 10000 bytes in 4096-byte pages give 2. The page size
// must not be zero.
natural_t pages(uint64_t bytes, uint64_t pageSize)
{
    return static_cast<natural_t>(bytes / pageSize);
}

} // namespace

mach_port_t mach_host_self()
{
    return HOST_PORT;
}

mach_port_t mach_task_self()
{
    return TASK_PORT;
}

kern_return_t host_page_size(host_t host, vm_size_t* pageSize)
{
    // The call is logged before its arguments are checked, so a requested failure wins over a bad
    // argument. The error number itself is lost here: any non-zero value becomes KERN_FAILURE.
    if (recordCall("host_page_size"))
        return KERN_FAILURE;
    if (host != HOST_PORT || !pageSize)
        return KERN_INVALID_ARGUMENT;
    *pageSize = static_cast<vm_size_t>(::sysconf(_SC_PAGESIZE));
    return KERN_SUCCESS;
}

kern_return_t host_statistics64(host_t host, host_flavor_t flavor, host_info64_t info,
                                mach_msg_type_number_t* count)
{
    // Flavor and count are part of the line, so a failure prefix can single out one flavor. A null
    // count is logged as 0 because the null check only comes afterwards.
    if (recordCall("host_statistics64 " + std::to_string(flavor) + " " +
                   std::to_string(count ? *count : 0)))
        return KERN_FAILURE;
    if (host != HOST_PORT || flavor != HOST_VM_INFO64 || !info || !count)
        return KERN_INVALID_ARGUMENT;
    // On entry the count says how much room the caller's buffer has. Less than the full structure
    // is refused, since the copy below writes all of it.
    if (*count < HOST_VM_INFO64_COUNT)
        return KERN_FAILURE;

    std::string text;
    uint64_t free = 0, active = 0, inactive = 0, cached = 0, anon = 0;
    // All five figures come from one read of the file. A missing key fails the whole query and
    // leaves the caller's buffer and count untouched.
    if (!readProcFile("/proc/meminfo", text) || !meminfoBytes(text, "MemFree", free) ||
        !meminfoBytes(text, "Active", active) || !meminfoBytes(text, "Inactive", inactive) ||
        !meminfoBytes(text, "Cached", cached) || !meminfoBytes(text, "AnonPages", anon))
        return KERN_FAILURE;

    const uint64_t pageSize = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    vm_statistics64_data_t stats;
    // Fields that are not set below reach the caller as zero.
    std::memset(&stats, 0, sizeof(stats));
    stats.free_count = pages(free, pageSize);
    stats.active_count = pages(active, pageSize);
    stats.inactive_count = pages(inactive, pageSize);
    stats.external_page_count = pages(cached, pageSize);
    stats.internal_page_count = pages(anon, pageSize);
    std::memcpy(info, &stats, sizeof(stats));
    *count = HOST_VM_INFO64_COUNT;
    return KERN_SUCCESS;
}

kern_return_t task_info(task_t task, task_flavor_t flavor, task_info_t info,
                        mach_msg_type_number_t* count)
{
    if (recordCall("task_info " + std::to_string(flavor) + " " + std::to_string(count ? *count : 0)))
        return KERN_FAILURE;
    if (task != TASK_PORT || flavor != MACH_TASK_BASIC_INFO || !info || !count)
        return KERN_INVALID_ARGUMENT;
    if (*count < MACH_TASK_BASIC_INFO_COUNT)
        return KERN_FAILURE;

    std::string text;
    unsigned long long size = 0, resident = 0;
    // The first two numbers of statm are the total and the resident size, counted in pages. With
    // 4096-byte pages, 500 resident pages become 2048000 bytes further down.
    if (!readProcFile("/proc/self/statm", text) ||
        std::sscanf(text.c_str(), "%llu %llu", &size, &resident) != 2)
        return KERN_FAILURE;
    const uint64_t pageSize = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));

    mach_task_basic_info_data_t basic;
    std::memset(&basic, 0, sizeof(basic));
    basic.virtual_size = size * pageSize;
    basic.resident_size = resident * pageSize;
    // No peak is read, so the maximum equals the current size and can go down between calls.
    basic.resident_size_max = basic.resident_size;
    std::memcpy(info, &basic, sizeof(basic));
    *count = MACH_TASK_BASIC_INFO_COUNT;
    return KERN_SUCCESS;
}
