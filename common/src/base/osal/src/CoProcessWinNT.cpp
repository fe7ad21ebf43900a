// The Windows bodies of the process, capability, user and system services.
// Windows has no POSIX users, groups, capabilities or identity switching:
// those answer fixed values and never change the process. The process name,
// the user name and the system figures come from Win32 and PSAPI.
#include "CoProcess.h"
#include "CoSystem.h"
#include "CoUser.h"

#include "CoMsg.h"
#include "macros.h"

#include <windows.h>
#include <lmcons.h>
#include <process.h>
#include <psapi.h>

#define CO_PROCESS_POST(fn) ::Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, ::Velorin::CoMsg::fn)

namespace Velorin {

// ---------------------------------------------------------------------------
// CoCapability: an empty set that is never filled.

CoCapability::CoCapability()
    : capabilities_(nullptr)
{
}

// The source's set can hold nothing, so a fresh empty one is an exact copy. The two objects never
// share a pointer, and each destructor deletes its own.
CoCapability::CoCapability(const CoCapability& other)
    : capabilities_(other.capabilities_ ? new CapabilitySet : nullptr)
{
}

CoCapability& CoCapability::operator=(const CoCapability& other)
{
    // A set that already exists is kept, since one empty set equals another.
    if (this != &other && other.capabilities_ && !capabilities_)
        capabilities_ = new CapabilitySet;
    return *this;
}

CoCapability::~CoCapability()
{
    delete capabilities_;
}

CoCapability& CoCapability::append(int)
{
    return *this;
}

CoCapability& CoCapability::addTapeDevice() { return *this; }
CoCapability& CoCapability::addRealTimeThread() { return *this; }
CoCapability& CoCapability::addSetGroupId() { return *this; }
CoCapability& CoCapability::addRawSocket() { return *this; }

const CoCapability::CapabilitySet& CoCapability::getCapabilities() const
{
    // The condition is a negated string literal and therefore false: an evaluated assertion fails
    // here. The shared empty set serves builds in which execution goes on.
    KZ_DEV_ASSERT(!"Unexpected call to CoCapability::getCapabilities");
    static const CapabilitySet empty;
    return empty;
}

// ---------------------------------------------------------------------------
// CoProcess

bool CoProcess::getName(std::string& name) const
{
    // An object built without an id resolves to the current process here, so OpenProcess never
    // receives the placeholder 0 for it.
    const pid_t id = getProcessId();
    // Listing modules and reading their names need both rights: querying the process and reading
    // its memory. Every return after this point has to close the handle.
    HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(id));
    if (!process) {
        CO_PROCESS_POST(postError)("Could not open process handle for '%d'", static_cast<int>(id));
        return false;
    }
    HMODULE module;
    DWORD needed = 0;
    // There is room for one module handle, and the first one listed is the executable itself. A
    // process with more modules still succeeds; needed then just reports a larger size.
    if (!::EnumProcessModules(process, &module, sizeof(module), &needed)) {
        CO_PROCESS_POST(postError)("Could not enumerate process modules for '%d'", static_cast<int>(id));
        ::CloseHandle(process);
        return false;
    }
    char base[MAX_PATH + 1];
    // The result is the file name without its directory but with its extension, such as
    // "server.exe". The length leaves out the terminator, so it can be passed to assign as it is,
    // and 0 means failure.
    const DWORD length = ::GetModuleBaseNameA(process, module, base, MAX_PATH);
    if (length == 0) {
        CO_PROCESS_POST(postError)("Could not retrieve module base name for '%d'", static_cast<int>(id));
        ::CloseHandle(process);
        return false;
    }
    name.assign(base, length);
    ::CloseHandle(process);
    return true;
}

// Reported as success, so that shared code can raise and lower capabilities without a platform
// check.
bool CoProcess::setCaps(const CoCapability&) { return true; }
bool CoProcess::clearCaps(const CoCapability&) { return true; }
void CoProcess::dropRootAllowCaps(const CoCapability&) {}

CoCapabilityGuard::CoCapabilityGuard() {}
CoCapabilityGuard::CoCapabilityGuard(const CoCapability&) {}
CoCapabilityGuard::~CoCapabilityGuard() {}
// The argument is ignored and capability_ stays empty, which leaves the destructor nothing to
// undo.
void CoCapabilityGuard::setCapability(const CoCapability&) {}

// ---------------------------------------------------------------------------
// CoUser: only the account name is real.

namespace {

bool accountName(std::string& name)
{
    // UNLEN is 256, so the choice is between 257 and 128 and the buffer gets 128 bytes. That holds
    // a name of up to 127 bytes plus its terminator; for a longer one GetUserNameA fails and the
    // caller sees false.
    char buffer[UNLEN + 1 > 128 ? 128 : UNLEN + 1];
    DWORD size = sizeof(buffer);
    if (!::GetUserNameA(buffer, &size) || size == 0)
        return false;
    name.assign(buffer);
    return true;
}

} // namespace

// These queries return false and leave the output argument untouched, so callers must check the
// result before using the value.
bool CoUser::getRealID(int&) { return false; }
bool CoUser::getEffectiveID(int&) { return false; }
bool CoUser::getRealGroupID(int&) { return false; }
bool CoUser::getEffectiveGroupID(int&) { return false; }
bool CoUser::getInitialRealID(int&) { return false; }
bool CoUser::getInitialEffectiveID(int&) { return false; }
bool CoUser::setInitialRealID(int) { return false; }
bool CoUser::setInitialEffectiveID(int) { return false; }
bool CoUser::userIdToName(int, std::string&) { return false; }
// -1 means that no id was found; the lookups by name have no separate success flag.
int CoUser::userNameToId(std::string) { return -1; }
// Windows has no split between real and effective user here, so both queries give the same account
// name.
bool CoUser::getRealUser(std::string& name) { return accountName(name); }
bool CoUser::getEffectiveUser(std::string& name) { return accountName(name); }
bool CoUser::groupIdToName(int, std::string&) { return false; }
int CoUser::groupNameToId(std::string) { return -1; }
bool CoUser::getGroup(std::string&) { return false; }
bool CoUser::getGroup(int, int&) { return false; }
bool CoUser::getGroup(const char*, int&) { return false; }
bool CoUser::getGroupIDs(std::vector<int>&, std::string) { return false; }
bool CoUser::getGroups(std::vector<std::string>&, std::string) { return false; }
bool CoUser::getGroups(std::vector<std::string>&) { return false; }
bool CoUser::getUsers(std::vector<std::string>&) { return false; }
bool CoUser::isMember(int, int) { return false; }
bool CoUser::getHomeDir(std::string&) { return false; }

// Unlike its neighbours this one reports success, with a fixed text in place of a real entry.
bool CoUser::getPassword(std::string& text)
{
    text = "Unknown";
    return true;
}

// False tells the caller that the process still runs under the same account.
bool CoUser::setUser(int) { return false; }
bool CoUser::setUser(std::string) { return false; }
bool CoUser::setGroup(int) { return false; }
bool CoUser::setGroup(std::string) { return false; }
// Nothing is stacked by a push, so popUser has nothing to return to and answers false too.
bool CoUser::pushUser(int, int) { return false; }
bool CoUser::pushUser(std::string) { return false; }
bool CoUser::popUser() { return false; }
void CoUser::printUIDs() {}
bool CoUser::setUser(int, int) { return false; }
bool CoUser::setGroup(int, int) { return false; }

// The form without a trace id passes -1 in its place, so both constructors share init.
CoUser::PushUserIdGuard::PushUserIdGuard(int uid) { init(-1, uid); }
CoUser::PushUserIdGuard::PushUserIdGuard(int traceId, int uid) { init(traceId, uid); }
CoUser::PushUserIdGuard::~PushUserIdGuard() {}
void CoUser::PushUserIdGuard::init(int, int)
{
    // The guard records that no switch took place and holds -1 for both ids. Its destructor is
    // empty to match.
    _switched = false;
    _realId = -1;
    _effectiveId = -1;
}

CoUser::PushGroupIdGuard::PushGroupIdGuard(int gid) { init(-1, gid); }
CoUser::PushGroupIdGuard::PushGroupIdGuard(int traceId, int gid) { init(traceId, gid); }
CoUser::PushGroupIdGuard::~PushGroupIdGuard() {}
void CoUser::PushGroupIdGuard::init(int, int)
{
    _switched = false;
    _realId = -1;
    _effectiveId = -1;
}

// The name is not looked up; the inner guard is built with -1, which its init ignores.
CoUser::PushUserNameGuard::PushUserNameGuard(std::string)
    : _guard(-1)
{
}
CoUser::PushUserNameGuard::~PushUserNameGuard() {}

// ---------------------------------------------------------------------------
// CoSystem

namespace CoSystem {

long getPageSize()
{
    // The function-local static runs the lambda once, on the first call, and C++ makes that first
    // call thread-safe. Later calls return the stored value.
    static const long pageSize = [] {
        SYSTEM_INFO info;
        ::GetSystemInfo(&info);
        return static_cast<long>(info.dwPageSize);
    }();
    return pageSize;
}

int getNumLogicalProcessors()
{
    // Windows counts the processors of the current processor group here, so the figure does not
    // exceed 64. It is fixed at the first call.
    static const int count = [] {
        SYSTEM_INFO info;
        ::GetSystemInfo(&info);
        return static_cast<int>(info.dwNumberOfProcessors);
    }();
    return count;
}

// Mebibytes, as on the other platforms (bytes shifted right by 20).
uint64_t getPhysicalMemorySizeInMegaBytes()
{
    MEMORYSTATUSEX status;
    // Windows requires the structure's size to be filled in before the call and fails without it.
    status.dwLength = sizeof(status);
    if (!::GlobalMemoryStatusEx(&status))
        return 0;
    // For example, 17179869184 bytes shifted right by 20 give 16384. A result of 0 is kept for a
    // failed query.
    return static_cast<uint64_t>(status.ullTotalPhys) >> 20;
}

bool getSystemMemoryInfo(uint64_t* total, uint64_t* available, uint64_t* used, uint64_t* inactiveAnon,
                         uint64_t* buffersCached, uint64_t* swapTotal, uint64_t* swapFree, uint64_t* swapUsed)
{
    // Callers may pass null for figures they do not want. The others are set to 0, so nothing is
    // left uninitialised although the result is false.
    for (uint64_t* out : {total, available, used, inactiveAnon, buffersCached, swapTotal, swapFree, swapUsed}) {
        if (out)
            *out = 0;
    }
    return false;
}

bool getProcessMemoryInfo(uint64_t* size, uint64_t* resident)
{
    // Each pointer may be null on its own; the false result tells these zeros from real figures.
    if (size)
        *size = 0;
    if (resident)
        *resident = 0;
    return false;
}

} // namespace CoSystem
} // namespace Velorin
