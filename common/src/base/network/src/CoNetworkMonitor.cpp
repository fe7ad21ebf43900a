#include "CoNetworkMonitor.h"

#include "CoMsg.h"
#include "CoMutex.h"
#include "macros.h"

#include <algorithm>
#include <vector>

namespace Velorin {

namespace {

// Built on first use, so that observers made by static initialisers of
// other units find it.
std::vector<CoNetworkMonitor::Observer*>& observers()
{
    static std::vector<CoNetworkMonitor::Observer*> list;
    return list;
}

CoNetworkMonitorImpl* _impl = nullptr;

CoMutex& getLock()
{
    static CoMutex lock(false);
    return lock;
}

void triggerCallbacks()
{
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)("Network topology changed");
    CoMutexGuard guard(getLock());
    for (CoNetworkMonitor::Observer* observer : observers())
        observer->callback();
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
