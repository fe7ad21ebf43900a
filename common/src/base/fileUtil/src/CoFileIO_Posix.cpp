// Whole-file advisory locks of CoFileIO (Linux and macOS).
#include "CoFileIO.h"

#include "CoException.h"
#include "macros.h"

#include <cerrno>
#include <cstring>
#include <sys/file.h>

namespace Velorin {

void CoFileIO::lock()
{
    KZ_DEV_ASSERT(file_);
    int rc;
    do {
        // Blocks until the exclusive lock is granted. A signal during the wait makes flock() fail
        // with EINTR, and the call is repeated.
        rc = ::flock(::fileno(file_), LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Copied before CoException is constructed, since that could change errno.
        int err = errno;
        CoException(__LINE__, __FILE__).fire(std::strerror(err), 0);
    }
}

void CoFileIO::unlock()
{
    KZ_DEV_ASSERT(file_);
    if (::flock(::fileno(file_), LOCK_UN) != 0) {
        int err = errno;
        CoException(__LINE__, __FILE__).fire(std::strerror(err), 0);
    }
}

} // namespace Velorin
