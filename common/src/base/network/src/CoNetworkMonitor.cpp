#include "CoNetworkMonitor.h"

#include "CoForcedUnwind.h"
#include "CoMsg.h"
#include "CoMutex.h"
#include "macros.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace Velorin {

namespace {

// Built on first use, so that observers made by static initialisers of
// other units find it; never freed, so that observers destroyed at process
// exit after this unit's static objects (a library stopped at exit) find it
// too.
std::vector<CoNetworkMonitor::Observer*>& observers()
{
    static std::vector<CoNetworkMonitor::Observer*>* const list = new std::vector<CoNetworkMonitor::Observer*>;
    return *list;
}

CoNetworkMonitorImpl* _impl = nullptr;

CoMutex& getLock()
{
    static CoMutex* const lock = new CoMutex(false);
    return *lock;
}

void triggerCallbacks()
{
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)("Network topology changed");
    CoMutexGuard guard(getLock());
    for (CoNetworkMonitor::Observer* observer : observers()) {
        // The monitor thread goes on for the other observers and the next
        // change: what one observer throws ends only its own call.
        try {
            observer->callback();
        } catch (const std::exception& e) {
            CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)(
                "Network change observer failed: %s", e.what());
        } catch (...) {
            // A cancelled thread's unwinding (abi::__forced_unwind, which is
            // no C++ exception) goes on to the thread's start.
            CO_RETHROW_FORCED_UNWIND();
            CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)(
                "Network change observer failed");
        }
    }
}

} // namespace

CoNetworkMonitor::Observer::Observer()
{
    CoMutexGuard guard(getLock());
    observers().push_back(this);
}

CoNetworkMonitor::Observer::~Observer()
{
    detachFromMonitor();
}

void CoNetworkMonitor::Observer::detachFromMonitor()
{
    CoMutexGuard guard(getLock());
    auto& list = observers();
    auto it = std::find(list.begin(), list.end(), this);
    if (it != list.end())
        list.erase(it);
}

void CoNetworkMonitor::init()
{
    CoMutexGuard guard(getLock());
    KZ_ASSERT(_impl == 0);
    _impl = CoNetworkMonitorImpl::create(&triggerCallbacks);
    _impl->start();
}

void CoNetworkMonitor::uninit()
{
    CoNetworkMonitorImpl* impl;
    {
        CoMutexGuard guard(getLock());
        impl = _impl;
        _impl = nullptr;
    }
    // Without the lock: the thread may be waiting for it in
    // triggerCallbacks.
    if (impl) {
        impl->stop();
        delete impl;
    }
}

} // namespace Velorin
