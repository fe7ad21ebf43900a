/*
 * Keeps one process-wide list of loaded libraries and answers requests by name from it. getDso()
 * searches the list first and goes to KzDso::openDso() when nothing matches. getDsoLocation() does
 * not use the list: it asks findDsoLocation() and posts the outcome as a debug message.
 */
#include "kzDsoMgr.h"

#include "CoMsg.h"
#include "kzDso.h"
#include "kzDsoLocation.h"

#include "macros.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Velorin {

KzDsoMgr* KzDsoMgr::_instance = nullptr;
bool KzDsoMgr::usePure_S = getenv("KZ_USE_PURE_DSO") != nullptr;

KzDsoMgr* KzDsoMgr::getInstance()
{
    // The constructor stores itself in _instance, so the result of new is not needed here.
    if (!_instance)
        new KzDsoMgr;
    return _instance;
}

KzDsoMgr::KzDsoMgr()
{
    KZ_ASSERT(_instance == __null);
    _instance = this;
}

KzDsoMgr::~KzDsoMgr()
{
    // The libraries stay loaded; only the list goes.
    _instance = nullptr;
    _dsos.clear();
}

KzDso* KzDsoMgr::getDso(const char* name)
{
    // The oldest entry that contains the name wins.
    for (KzDso* dso : _dsos) {
        if (strstr(dso->getDsoName(), name))
            return dso;
    }

    char toLoad[4096];
    const int n = usePure_S ? snprintf(toLoad, sizeof(toLoad), "%s.pure", name)
                            : snprintf(toLoad, sizeof(toLoad), "%s", name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(toLoad))
        return nullptr;  // a cut name would load some other library

    KzDso* dso = KzDso::openDso(toLoad);
    if (!dso)
        return nullptr;
    // Failures are not stored, so a later request tries again.
    _dsos.push_back(dso);
    return dso;
}

bool KzDsoMgr::getDsoLocation(const char* name, std::string& location) const
{
    const bool found = findDsoLocation(name, location);
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)(
        "getDsoLocation(%s): found=%d, location=%s\n", name, found ? 1 : 0, location.c_str());
    return found;
}

} // namespace Velorin
