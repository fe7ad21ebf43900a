/*
 * Wraps dlopen and dlsym for one library and looks up mapped libraries in /proc. openDso() builds
 * a KzDso, and the constructor's dlopen result decides whether the caller gets the object or null.
 * findDsoLocation() works without any KzDso, from the process's memory map alone.
 */
#include "kzDso.h"
#include "kzDsoLocation.h"

#include "macros.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <unistd.h>

namespace Velorin {

namespace {

// Set during static initialisation, so KZ_DSO_DEBUG must be in the environment before the process
// starts.
const bool g_dsoDebug = getenv("KZ_DSO_DEBUG") != nullptr;

int openMode()
{
    static const int mode = getenv("KZ_DSO_RLD_NOW") != nullptr ? RTLD_NOW : RTLD_LAZY;
    return mode;
}

} // namespace

const char* const KzDso::extension = ".so";

KzDso::KzDso(const char* name)
    : _handle(dlopen(name, openMode()))
    , _name(strdup(name))
{
    if (!_handle && g_dsoDebug) {
        const char* err = dlerror();
        fprintf(stderr, "DSO Error: %s\n", err ? err : "");
    }
}

KzDso::~KzDso()
{
    free(_name);
}

const char* KzDso::getDsoName() const
{
    return _name;
}

void* KzDso::getSymbol(const char* symbol)
{
    KZ_ASSERT(_handle);
    void* address = dlsym(_handle, symbol);
    if (!address && g_dsoDebug) {
        const char* err = dlerror();
        fprintf(stderr, "DSO Symbol Error: %s\n", err ? err : "");
    }
    return address;
}

KzDso* KzDso::openDso(const char* name)
{
    // The constructor cannot return a failure, so the handle is tested here and an object without
    // one is deleted.
    KzDso* dso = new KzDso(name);
    if (!dso->_handle) {
        delete dso;
        return nullptr;
    }
    return dso;
}

const char* KzDso::getErrorString()
{
    return dlerror();
}

const char* KzDso::getDefaultExtension()
{
    return extension;
}

bool findDsoLocation(const char* name, std::string& location)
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
        // In "/opt/app/lib/libx.so", "libx" lies after the last '/' and gives "/opt/app/lib".
        // "app" at index 5 lies before it, so the cut falls at 4 and gives "/opt".
        if (occurrence < lastSlash)
            end = occurrence > firstSlash ? occurrence - 1 : firstSlash;
        location = line.substr(firstSlash, end - firstSlash);
        found = true;
    }
    return found;
}

} // namespace Velorin
