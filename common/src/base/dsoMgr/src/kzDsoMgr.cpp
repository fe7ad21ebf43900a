#include "kzDsoMgr.h"

#include "CoMsg.h"
#include "kzDso.h"

#include "macros.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace Velorin {

KzDsoMgr* KzDsoMgr::_instance = nullptr;
bool KzDsoMgr::usePure_S = getenv("KZ_USE_PURE_DSO") != nullptr;

KzDsoMgr* KzDsoMgr::getInstance()
{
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
    _dsos.push_back(dso);
    return dso;
}

bool KzDsoMgr::getDsoLocation(const char* name, std::string& location) const
{
    char mapsPath[255];
    snprintf(mapsPath, sizeof(mapsPath), "/proc/%d/maps", static_cast<int>(getpid()));

    bool found = false;
    std::ifstream maps(mapsPath);
    std::string line;
    while (std::getline(maps, line)) {
        const size_t firstSlash = line.find('/');
        if (firstSlash == std::string::npos)
            continue;
        // Only the path counts: the name is looked for from the first '/'
        // on, never in the address or permission columns.
        const size_t occurrence = line.find(name, firstSlash);
        if (occurrence == std::string::npos)
            continue;
        const size_t lastSlash = line.rfind('/');
        size_t end = lastSlash;
        if (occurrence < lastSlash)
            end = occurrence > firstSlash ? occurrence - 1 : firstSlash;
        location = line.substr(firstSlash, end - firstSlash);
        found = true;
    }

    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)(
        "getDsoLocation(%s): found=%d, location=%s\n", name, found ? 1 : 0, location.c_str());
    return found;
}

} // namespace Velorin
