/*
 * Guards the CPU information set-up with a flag, so finalising before any initialisation does
 * nothing.
 */
#include "osalInit.h"

#include "osCpuInfo.h"

namespace Velorin {

namespace {
bool s_initialized = false;
}

bool OsalInit::performInitialize() {
    if (!s_initialized) {
        OsCpuInfo::initialize();
        s_initialized = true;
    }
    return true;
}

void OsalInit::performFinalize() {
    if (s_initialized)
        OsCpuInfo::finalize();
}

} // namespace Velorin
