/*
 * Gives the process one monitoring hook that forwards reports to a replaceable implementation.
 * init() picks it: the plug-in's monitor when KZ_RTMON is set and the factory in the library
 * delivers one, otherwise a null monitor. Before init() reports are dropped. Destroy() deletes
 * hook and monitor together, so the next Instance() starts without a monitor.
 */
#include "KzRtMon.h"

#include "CoMsg.h"
#include "kzDso.h"
#include "kzDsoMgr.h"

#include <cstdlib>

namespace Velorin {

KzRtMonAPI* KzRtMonAPI::_instance = nullptr;

KzRtMonAPI::KzRtMonAPI()
    : _impl(nullptr)
    , _enabled(false)
{
}

KzRtMonAPI::~KzRtMonAPI()
{
    delete _impl;
}

KzRtMonAPI* KzRtMonAPI::Instance()
{
    if (!_instance)
        _instance = new KzRtMonAPI;
    return _instance;
}

void KzRtMonAPI::Destroy()
{
    delete _instance;
    _instance = nullptr;
}

bool KzRtMonAPI::init()
{
    delete _impl;
    _impl = nullptr;

    // Presence alone counts: KZ_RTMON set to an empty string switches monitoring on too.
    _enabled = getenv("KZ_RTMON") != nullptr;
    if (_enabled) {
        if (KzDso* dso = KzDsoMgr::getInstance()->getDso("libKZrtmon.so")) {
            if (void* symbol = dso->getSymbol("createKzRtMon")) {
                _impl = reinterpret_cast<KzRtMonFactory>(symbol)();
                if (_impl)
                    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postNotice)("rtmon: loading...");
            }
        }
    }
    if (!_impl)
        _impl = new KzRtMonNull;
    return _impl->init();
}

void KzRtMonAPI::logUserTS(unsigned int id, uint64 a, uint64 b, uint64 c, uint64 d)
{
    if (_impl)
        _impl->logUserTS(id, a, b, c, d);
}

void KzRtMonAPI::logUserTSTaskname(int taskId, const char* name)
{
    if (_impl)
        _impl->logUserTSTaskname(taskId, name);
}

void KzRtMonAPI::dumpTaskNames()
{
    if (_impl)
        _impl->dumpTaskNames();
}

} // namespace Velorin
