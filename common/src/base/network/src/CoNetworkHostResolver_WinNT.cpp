// Host-name resolution checks are not implemented on Windows: both say no.
#include "CoNetworkHostResolver.h"

#include "CoMsg.h"
#include "macros.h"

namespace Velorin {

bool CoNetworkHostResolver::canResolve(const char*)
{
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)("Unimplemented");
    KZ_DEV_ASSERT(!"Unimplemented");
    return false;
}

bool CoNetworkHostResolver::canResolveAsync(const char*)
{
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)("Unimplemented");
    KZ_DEV_ASSERT(!"Unimplemented");
    return false;
}

} // namespace Velorin
