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
#ifdef _WIN32
    if (::strerror_s(buffer, sizeof(buffer), err) != 0)
        buffer[0] = '\0';
    return buffer;
#else
    return ::strerror_r(err, buffer, sizeof(buffer));
#endif
}

// Marks a descriptor close-on-exec; false when the system refuses. Windows
// handles of this library are not inherited: nothing to do there.
inline bool setCloseOnExec(int fd)
{
#ifdef _WIN32
    (void)fd;
    return true;
#else
    const int flags = ::fcntl(fd, F_GETFD);
    return flags != -1 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != -1;
#endif
}

} // namespace Velorin

#endif
