// Small helpers shared by the POSIX units.
#ifndef CO_POSIX_UTIL_H
#define CO_POSIX_UTIL_H

#include <fcntl.h>
#include <string.h>

#include <string>

namespace Velorin {

// The system's text for an error number (thread-safe).
inline std::string systemErrorText(int err)
{
    char buffer[256];
    return ::strerror_r(err, buffer, sizeof(buffer));
}

// Marks a descriptor close-on-exec; false when the system refuses.
inline bool setCloseOnExec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    return flags != -1 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != -1;
}

} // namespace Velorin

#endif
