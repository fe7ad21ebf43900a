// sysctl answered from /proc: the process record by id, the memory size, the
// available processors and the swap usage.
#include <sys/sysctl.h>

#include "standinInternal.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using MacStandin::detail::meminfoBytes;
using MacStandin::detail::readProcFile;

// Copies a value of a fixed size to the caller's buffer (or only reports the
// size when the buffer is null).
int answer(const void* value, size_t size, void* oldValue, size_t* oldLength)
{
    // The length is both input and output: the room in the buffer on entry, the size of the value
    // on return. A caller can therefore ask with a null buffer first and allocate what is
    // reported.
    if (!oldLength) {
        errno = EFAULT;
        return -1;
    }
    if (!oldValue) {
        *oldLength = size;
        return 0;
    }
    // A buffer that is too small gets no partial value, and its length is left as it was.
    if (*oldLength < size) {
        errno = ENOMEM;
        return -1;
    }
    std::memcpy(oldValue, value, size);
    *oldLength = size;
    return 0;
}

// The command name the way the Mac kernel keeps it: the executable's file
// name, cut to MAXCOMLEN characters.
std::string commandName(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid);
    char target[PATH_MAX];
    const ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof(target) - 1);
    std::string name;
    if (n > 0) {
        // readlink does not terminate the target, so its returned length sets the end of the name.
        name.assign(target, static_cast<size_t>(n));
        // Linux adds this suffix to the link once the executable's file has been removed.
        // "/usr/bin/app (deleted)" must still give "app".
        const std::string deleted = " (deleted)";
        if (name.size() > deleted.size() &&
            name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)
            name.erase(name.size() - deleted.size());
        const size_t slash = name.rfind('/');
        if (slash != std::string::npos)
            name.erase(0, slash + 1);
    } else if (readProcFile(dir + "/comm", name)) {
        // The comm file ends in a newline. It serves when the exe link cannot be read, as for a
        // kernel thread.
        while (!name.empty() && name.back() == '\n')
            name.pop_back();
    }
    // This cut also bounds the copy into p_comm in processRecord, which takes the name's length as
    // it comes.
    return name.substr(0, MAXCOMLEN);
}

int processRecord(pid_t pid, void* oldValue, size_t* oldLength)
{
    if (!oldLength) {
        errno = EFAULT;
        return -1;
    }
    if (!oldValue) {
        *oldLength = sizeof(kinfo_proc);
        return 0;
    }
    // Checked before the process is looked up, because a missing process has a full zeroed record
    // copied out too.
    if (*oldLength < sizeof(kinfo_proc)) {
        errno = ENOMEM;
        return -1;
    }
    kinfo_proc record;
    // The zeros also end the command name, which is copied below without a terminator.
    std::memset(&record, 0, sizeof(record));
    struct stat st;
    if (pid <= 0 || ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) {
        // No such process: the kernel answers with nothing, not an error.
        std::memcpy(oldValue, &record, sizeof(record));
        *oldLength = 0;
        return 0;
    }
    record.kp_proc.p_pid = pid;
    const std::string name = commandName(pid);
    std::memcpy(record.kp_proc.p_comm, name.data(), name.size());
    std::memcpy(oldValue, &record, sizeof(record));
    *oldLength = sizeof(record);
    return 0;
}

} // namespace

int sysctl(int* name, unsigned int nameLength, void* oldValue, size_t* oldLength,
           void* newValue, size_t newLength)
{
    std::string line = "sysctl";
    for (unsigned int i = 0; name && i < nameLength; ++i)
        line += " " + std::to_string(name[i]);
    // The numbers of the name make up the log line, as in "sysctl 6 24" for the memory size, so a
    // test can fail one query by prefix. The registered error becomes errno, even for a name that
    // would be refused below.
    if (const int error = MacStandin::detail::recordCall(line)) {
        errno = error;
        return -1;
    }
    // Queries only: an attempt to set a value is refused. Two numbers are the least allowed
    // because the branches below read name[0] and name[1] without a further check.
    if (!name || nameLength < 2 || newValue || newLength) {
        errno = EINVAL;
        return -1;
    }

    // The length is tested before name[2] is read, so a shorter name is not read past its end.
    if (name[0] == CTL_KERN && name[1] == KERN_PROC && nameLength == 4 && name[2] == KERN_PROC_PID)
        return processRecord(static_cast<pid_t>(name[3]), oldValue, oldLength);

    if (name[0] == CTL_HW && nameLength == 2 && name[1] == HW_MEMSIZE) {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        // sysconf reports failure as -1, which the unsigned casts below would turn into a huge
        // size.
        if (pages <= 0 || pageSize <= 0) {
            errno = EIO;
            return -1;
        }
        // Both factors are widened before the product, so it is computed in 64 bits even where
        // long has 32.
        const uint64_t bytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
        return answer(&bytes, sizeof(bytes), oldValue, oldLength);
    }

    if (name[0] == CTL_HW && nameLength == 2 && name[1] == HW_AVAILCPU) {
        const int count = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
        return answer(&count, sizeof(count), oldValue, oldLength);
    }

    if (name[0] == CTL_VM && nameLength == 2 && name[1] == VM_SWAPUSAGE) {
        std::string text;
        uint64_t total = 0, free = 0;
        if (!readProcFile("/proc/meminfo", text) || !meminfoBytes(text, "SwapTotal", total) ||
            !meminfoBytes(text, "SwapFree", free)) {
            errno = EIO;
            return -1;
        }
        xsw_usage usage;
        std::memset(&usage, 0, sizeof(usage));
        usage.xsu_total = total;
        usage.xsu_avail = free;
        // The subtraction is unsigned, so a free figure above the total must give 0 instead of
        // wrapping. A total of 8 GiB with 6 GiB free gives 2 GiB used.
        usage.xsu_used = total > free ? total - free : 0;
        usage.xsu_pagesize = static_cast<uint32_t>(::sysconf(_SC_PAGESIZE));
        return answer(&usage, sizeof(usage), oldValue, oldLength);
    }

    errno = ENOENT;
    return -1;
}
