// Test hooks of the macOS stand-in: the call log, failures on demand, file
// system types per path, changes posted to the dynamic store and events of
// the file-system event service.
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
//   "FSEventStreamCreate"  "FSEventStreamStart"
// and two lines tell of a synchronous flush that could not wait:
//   "FSEventStreamFlushSync on its run loop" (asked on the stream's own run
//   loop's thread, which would wait for ever on a Mac)
//   "FSEventStreamFlushSync timed out" (the run loop did not deliver in 10 s)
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

// Hands an event of the file-system event service to every started stream
// whose paths cover `path`, as a real change would; `id` 0 takes the next
// id. Returns the event's id.
uint64_t postFileSystemEvent(const std::string& path, uint32_t flags, uint64_t id = 0);
// The paths of every started stream, sorted.
std::vector<std::string> watchedStreamPaths();
// Whether real changes (seen through inotify below the started streams'
// paths) become events; on by default. Tests that inject events turn it off.
void setRealFileEvents(bool on);

} // namespace MacStandin

#endif
