/*
 * Hands both standard descriptors to fsync, output first, then error.
 */
#include "stdStreamSync.h"

#include <unistd.h>

namespace Velorin {

void coSyncStandardStreams()
{
    fsync(STDOUT_FILENO);
    fsync(STDERR_FILENO);
}

}  // namespace Velorin
