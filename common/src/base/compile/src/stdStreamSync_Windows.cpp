/*
 * Hands descriptors 1 and 2 to _commit, output first, then error.
 */
#include "stdStreamSync.h"

#include <io.h>

namespace Velorin {

void coSyncStandardStreams()
{
    _commit(1);
    _commit(2);
}

}  // namespace Velorin
