// KzDso on the Win32 loader. A library stays loaded for the rest of the
// process: nothing here calls FreeLibrary.
#include "kzDso.h"
#include "kzDsoLocation.h"

#include "CoMsg.h"
#include "macros.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#define DSO_LOG(post) ::Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, ::Velorin::CoMsg::post)

namespace Velorin {

namespace {

const bool g_dsoDebug = getenv("KZ_DSO_DEBUG") != nullptr;

// Read once, on the first construction, as on the other platforms; the
// Win32 loader has no lazy binding to switch off.
void readRldNow()
{
    static const bool rldNow = getenv("KZ_DSO_RLD_NOW") != nullptr;
    (void)rldNow;
}

} // namespace

const char* const KzDso::extension = ".dll";

KzDso::KzDso(const char* name)
    : _handle(nullptr)
    , _name(nullptr)
{
    readRldNow();
    _handle = reinterpret_cast<void*>(::LoadLibraryA(name));
    if (!_handle && g_dsoDebug) {
        DSO_LOG(postError)("Error while loading library %s: %d\n", name, static_cast<int>(::GetLastError()));
    }
    _name = _strdup(name);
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
    void* address = reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(_handle), symbol));
    if (!address && g_dsoDebug) {
        // The error number is taken before posting, which may change it.
        const int error = static_cast<int>(::GetLastError());
        DSO_LOG(postError)("Error while getting symbol %s in library %s: %d\n", symbol, _name, error);
        ::SetLastError(static_cast<DWORD>(error));
    }
    return address;
}

KzDso* KzDso::openDso(const char* name)
{
    KzDso* dso = new KzDso(name);
    if (!dso->_handle) {
        const DWORD error = ::GetLastError();
        delete dso;
        ::SetLastError(error);
        return nullptr;
    }
    return dso;
}

const char* KzDso::getErrorString()
{
    // One buffer per thread: the number is the calling thread's.
    static thread_local char text[32];
    snprintf(text, sizeof(text), "%d", static_cast<int>(::GetLastError()));
    return text;
}

const char* KzDso::getDefaultExtension()
{
    return extension;
}

// Windows has no /proc: the loaded modules of the process are asked instead.
bool findDsoLocation(const char* name, std::string& location)
{
    const HANDLE process = ::GetCurrentProcess();
    std::vector<HMODULE> modules(256);
    DWORD needed = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD bytes = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
        if (!::EnumProcessModules(process, modules.data(), bytes, &needed)) {
            DSO_LOG(postError)("Could not list the loaded modules: %d\n", static_cast<int>(::GetLastError()));
            return false;
        }
        if (needed <= bytes)
            break;
        modules.resize(needed / sizeof(HMODULE) + 16);
    }
    modules.resize(std::min<size_t>(modules.size(), needed / sizeof(HMODULE)));

    bool found = false;
    for (HMODULE module : modules) {
        char path[MAX_PATH * 4];
        const DWORD n = ::GetModuleFileNameA(module, path, sizeof(path));
        if (n == 0 || n >= sizeof(path))
            continue;
        const std::string file(path, n);
        const size_t occurrence = file.find(name);
        if (occurrence == std::string::npos)
            continue;
        const size_t lastSeparator = file.find_last_of("\\/");
        if (lastSeparator == std::string::npos)
            continue;
        // The directory up to the last separator; a name that matches a
        // directory gives the directory that holds it.
        size_t end = lastSeparator;
        if (occurrence < lastSeparator)
            end = occurrence > 0 ? occurrence - 1 : 0;
        location = file.substr(0, end);
        found = true;
    }
    return found;
}

} // namespace Velorin
