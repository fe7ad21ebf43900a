#include "CoNetwork.h"

#include "CoMsg.h"
#include "CoNetworkConfig.h"
#include "CoNetworkMonitor.h"
#include "macros.h"

#include <atomic>

namespace Velorin {

namespace {

// init calls not yet matched by an uninit; never negative.
std::atomic<int32_t> _initialized(0);

} // namespace

bool CoNetwork::init()
{
    const int32_t before = _initialized.fetch_add(1);
    KZ_ASSERT(before >= 0);
    if (before == 0)
        CoNetworkMonitor::init();
    return true;
}

bool CoNetwork::uninit()
{
    // An unbalanced call must not take the count below zero: the next init
    // would then not bring the layer up.
    int32_t before = _initialized.load();
    do {
        if (before <= 0) {
            CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)(
                "CoNetwork::uninit called without a matching init");
            KZ_DEV_ASSERT(!"CoNetwork::uninit called without a matching init");
            return false;
        }
    } while (!_initialized.compare_exchange_weak(before, before - 1));

    if (before == 1) {
        CoNetworkConfig::getInstance().reset(false);
        CoNetworkMonitor::uninit();
    }
    return true;
}

bool CoNetwork::isInitialized()
{
    const int32_t value = _initialized.load();
    KZ_ASSERT(value >= 0);
    return value > 0;
}

} // namespace Velorin
