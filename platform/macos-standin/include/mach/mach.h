// Stand-in for the Mach host and task queries on Linux, answered from /proc
// (see src/mach.cpp).
#ifndef MACSTANDIN_MACH_MACH_H
#define MACSTANDIN_MACH_MACH_H

#include <cstdint>

typedef int kern_return_t;
typedef unsigned int natural_t;
typedef int integer_t;
typedef natural_t mach_port_t;
typedef mach_port_t host_t;
typedef mach_port_t task_t;
typedef natural_t mach_msg_type_number_t;
typedef uintptr_t vm_size_t;
typedef uint64_t mach_vm_size_t;
typedef int host_flavor_t;
typedef integer_t* host_info64_t;
typedef natural_t task_flavor_t;
typedef integer_t* task_info_t;

#define KERN_SUCCESS 0
#define KERN_INVALID_ARGUMENT 4
#define KERN_FAILURE 5

// Virtual-memory statistics of the host, in pages. Only the counters below
// are filled; the rest of the record is zero.
#define HOST_VM_INFO64 4
struct vm_statistics64 {
    natural_t free_count;
    natural_t active_count;
    natural_t inactive_count;
    natural_t wire_count;
    uint64_t other_counters[13];
    natural_t external_page_count;  // file-backed pages
    natural_t internal_page_count;  // anonymous pages
    uint64_t reserved[3];
};
typedef struct vm_statistics64 vm_statistics64_data_t;
#define HOST_VM_INFO64_COUNT \
    ((mach_msg_type_number_t)(sizeof(vm_statistics64_data_t) / sizeof(integer_t)))
static_assert(sizeof(vm_statistics64_data_t) / sizeof(integer_t) == 38, "HOST_VM_INFO64 count");

struct time_value {
    integer_t seconds;
    integer_t microseconds;
};
typedef struct time_value time_value_t;

// Basic information of a task, sizes in bytes.
#define MACH_TASK_BASIC_INFO 20
struct mach_task_basic_info {
    mach_vm_size_t virtual_size;
    mach_vm_size_t resident_size;
    mach_vm_size_t resident_size_max;
    time_value_t user_time;
    time_value_t system_time;
    integer_t policy;
    integer_t suspend_count;
};
typedef struct mach_task_basic_info mach_task_basic_info_data_t;
#define MACH_TASK_BASIC_INFO_COUNT \
    ((mach_msg_type_number_t)(sizeof(mach_task_basic_info_data_t) / sizeof(natural_t)))
static_assert(sizeof(mach_task_basic_info_data_t) / sizeof(natural_t) == 12, "MACH_TASK_BASIC_INFO count");

mach_port_t mach_host_self();
mach_port_t mach_task_self();

kern_return_t host_page_size(host_t host, vm_size_t* pageSize);
// A count below the flavour's record size is refused (KERN_FAILURE).
kern_return_t host_statistics64(host_t host, host_flavor_t flavor, host_info64_t info,
                                mach_msg_type_number_t* count);
// Only the calling task and MACH_TASK_BASIC_INFO are answered.
kern_return_t task_info(task_t task, task_flavor_t flavor, task_info_t info,
                        mach_msg_type_number_t* count);

#endif
