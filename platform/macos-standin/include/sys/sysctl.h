// Stand-in for the kernel's sysctl interface on Linux: the names the macOS
// units ask for, answered from /proc (see src/sysctl.cpp).
#ifndef MACSTANDIN_SYS_SYSCTL_H
#define MACSTANDIN_SYS_SYSCTL_H

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#define CTL_KERN 1
#define CTL_VM 2
#define CTL_HW 6

#define KERN_PROC 14
#define KERN_PROC_PID 1

#define VM_SWAPUSAGE 5

#define HW_MEMSIZE 24
#define HW_AVAILCPU 25

#define MAXCOMLEN 16

// The process record of KERN_PROC_PID: only the id and the command name
// are filled.
struct extern_proc {
    pid_t p_pid;
    char p_comm[MAXCOMLEN + 1];
};

struct kinfo_proc {
    struct extern_proc kp_proc;
};

// The answer of CTL_VM, VM_SWAPUSAGE, in bytes.
struct xsw_usage {
    uint64_t xsu_total;
    uint64_t xsu_avail;
    uint64_t xsu_used;
    uint32_t xsu_pagesize;
    int xsu_encrypted;
};

// Reads the value of a name (new values are refused). 0 on success, -1 with
// errno otherwise. A process id that does not exist gives a zeroed record
// and a length of 0.
int sysctl(int* name, unsigned int nameLength, void* oldValue, size_t* oldLength,
           void* newValue, size_t newLength);

#endif
