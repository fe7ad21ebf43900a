/*
 * Owns the monitor thread and hands it this object, which the static entry function turns back
 * into the virtual loop. The destructor deletes the thread object, so stop() has to come first.
 */
#include "CoNetworkMonitor.h"

#include "CoThread.h"
#include "macros.h"

namespace Velorin {

CoNetworkMonitorImpl::CoNetworkMonitorImpl(Callback callback)
    : _callback(callback), _thread(nullptr)
{
}

CoNetworkMonitorImpl::~CoNetworkMonitorImpl()
{
    delete _thread;
}

void CoNetworkMonitorImpl::start()
{
    // The cast picks the static overload of execute.
    _thread = CoThreadMgr::getInstance().createThread(
        "CoNetworkMonitor (Velorin)", CoThread::UNMANAGED_THREAD,
        static_cast<void (*)(void*)>(&CoNetworkMonitorImpl::execute), this);
}

void CoNetworkMonitorImpl::execute(void* impl)
{
    KZ_DEV_ASSERT(impl);
    if (impl)
        static_cast<CoNetworkMonitorImpl*>(impl)->execute();
}

} // namespace Velorin
