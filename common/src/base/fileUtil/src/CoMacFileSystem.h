// The macOS file-system calls of the macOS file units: statfs, fstatfs and
// fcntl(F_PREALLOCATE). On a Mac they are the system's own; the MACSTUB
// build (Linux) takes them from the stand-in in platform/macos-standin,
// whose names must not meet the C library's.
#ifndef VELORIN_CO_MAC_FILE_SYSTEM_H
#define VELORIN_CO_MAC_FILE_SYSTEM_H

#if defined(VELORIN_PLATFORM_MACSTUB)
#include "macStandin/fileSystem.h"
#else
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/param.h>
#endif

namespace Velorin {
namespace MacFileSystem {

#if defined(VELORIN_PLATFORM_MACSTUB)
typedef struct MacStandin::statfs StatFs;
inline int statFs(const char* path, StatFs* buffer) { return MacStandin::statfs(path, buffer); }
inline int fstatFs(int fd, StatFs* buffer) { return MacStandin::fstatfs(fd, buffer); }
inline int preallocate(int fd, fstore_t* request) { return MacStandin::fcntl(fd, F_PREALLOCATE, request); }
#else
typedef struct ::statfs StatFs;
inline int statFs(const char* path, StatFs* buffer) { return ::statfs(path, buffer); }
inline int fstatFs(int fd, StatFs* buffer) { return ::fstatfs(fd, buffer); }
inline int preallocate(int fd, fstore_t* request) { return ::fcntl(fd, F_PREALLOCATE, request); }
#endif

} // namespace MacFileSystem
} // namespace Velorin

#endif
