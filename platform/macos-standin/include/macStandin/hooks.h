// Test hooks of the macOS stand-in: the call log, failures on demand, file
// system types per path and changes posted to the dynamic store.
#ifndef MACSTANDIN_HOOKS_H
#define MACSTANDIN_HOOKS_H

#include "macStandin/fileSystem.h"

#include <cstdint>
#include <string>
#include <vector>

namespace MacStandin {

// Every call of sysctl, the Mach queries, statfs, fstatfs, fcntl and the
// dynamic store's set-up calls adds one line to the log (the last 4096 are
// kept), the call's name followed by its selectors:
//   "sysctl 6 24"  "sysctl 1 14 1 <pid>"  "host_page_size"
//   "host_statistics64 4 38"  "task_info 20 12"  "statfs <path>"
//   "fstatfs <fd>"  "fcntl <fd> 42"  "SCDynamicStoreCreate"
//   "SCDynamicStoreSetNotificationKeys"  "SCDynamicStoreCreateRunLoopSource"
std::vector<std::string> callLog();
void clearCallLog();

// From now on, every call whose log line starts with `prefix` fails: with
// errno `error` for the POSIX calls, KERN_FAILURE for the Mach ones and the
// status `error` (SCError) for the dynamic store.
void failCalls(const std::string& prefix, int error);
void clearFailures();

// statfs and fstatfs of a path at or below `prefix` report `type`.
void setFileSystemType(const std::string& prefix, uint32_t type);
void clearFileSystemTypes();

// The last F_PREALLOCATE request as fcntl received it.
fstore_t lastPreallocateRequest();

// Tells every dynamic store whose notification keys or patterns match `key`
// that it changed; the stores' call-backs run on their run loops.
void postChangedKey(const std::string& key);
// The notification keys and patterns that the most recent
// SCDynamicStoreSetNotificationKeys call set.
std::vector<std::string> lastNotificationKeys();
std::vector<std::string> lastNotificationPatterns();

} // namespace MacStandin

#endif
