#include "kzDso.h"

#include "macros.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace Velorin {

namespace {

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

} // namespace Velorin
