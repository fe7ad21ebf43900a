// Linux pieces of the POSIX threads: thread names, processor affinity and the
// manager factory.
#include "CoThreadPlatform.h"
#include "CoThreadPthread.h"

#include "CoMsg.h"
#include "CoSystem.h"
#include "CoPosixUtil.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>

#include <cstring>
#include <string>

#define CO_LOG(post) ::Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, ::Velorin::CoMsg::post)

namespace Velorin {

// The kernel keeps 16 bytes with the terminator.
const size_t CO_THREAD_NAME_MAX = 15;

namespace {

typedef int (*SetAffinityFn)(pthread_t, size_t, const cpu_set_t*);
typedef int (*GetAffinityFn)(pthread_t, size_t, cpu_set_t*);

// Looked up by name in the libraries already loaded, once per process.
SetAffinityFn setAffinityFn()
{
    // A failed lookup is kept as null too; the callers turn it into -1 instead of calling through
    // it.
    static SetAffinityFn fn = reinterpret_cast<SetAffinityFn>(dlsym(RTLD_DEFAULT, "pthread_setaffinity_np"));
    return fn;
}

GetAffinityFn getAffinityFn()
{
    static GetAffinityFn fn = reinterpret_cast<GetAffinityFn>(dlsym(RTLD_DEFAULT, "pthread_getaffinity_np"));
    return fn;
}

} // namespace

std::string coThreadNameToFit(const char* name)
{
    std::string text = name ? name : "";
    if (text.size() <= CO_THREAD_NAME_MAX)
        return text;
    // text[cut] is the first byte dropped. With 14 ASCII bytes and a two-byte character, byte 15
    // is a continuation byte, so cut moves to 14, the lead byte, and the whole character goes.
    size_t cut = CO_THREAD_NAME_MAX;
    // Back off over continuation bytes so that no character is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

void coSetThreadName(pthread_t thread, const char* name)
{
    (void)pthread_setname_np(thread, coThreadNameToFit(name).c_str());
}

// Returns 0 on success, -1 when cpu is out of range or the system function is absent, and
// otherwise the error number of the call.
int CoThreadPthread::setCpuForThreadId(ThreadIdType id, int cpu)
{
    const int n = CoSystem::getNumLogicalProcessors();
    if (cpu != CPU_RUNANYWHERE && (cpu < 0 || cpu >= n))
        return -1;
    SetAffinityFn fn = setAffinityFn();
    if (!fn)
        return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    // No pinning is expressed as a full mask: with 4 processors, bits 0 to 3 are set.
    if (cpu == CPU_RUNANYWHERE) {
        for (int i = 0; i < n && i < CPU_SETSIZE; ++i)
            CPU_SET(i, &set);
    } else if (cpu < CPU_SETSIZE) {
        CPU_SET(cpu, &set);
    }
    int rc = fn(static_cast<pthread_t>(id), sizeof(set), &set);
    if (rc != 0) {
        CO_LOG(postError)("Unable to set thread cpu affinity to %d: %s", cpu, systemErrorText(rc).c_str());
        return rc;
    }
    return 0;
}

int CoThreadPthread::getCpuForThreadId(ThreadIdType id)
{
    GetAffinityFn fn = getAffinityFn();
    if (!fn)
        return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    int rc = fn(static_cast<pthread_t>(id), sizeof(set), &set);
    if (rc != 0) {
        CO_LOG(postWarning)("Unable to get thread cpu affinity: %s", systemErrorText(rc).c_str());
        return -1;
    }
    const int n = CoSystem::getNumLogicalProcessors();
    if (n <= 0)
        return -1;
    // Only a mask with exactly one bit counts as pinned. With 4 processors, {2} gives 2 and {0,1}
    // gives -1. With a single processor the answer is -1, since pinned and free look alike. The -1
    // equals CPU_RUNANYWHERE, so createThread can pass it on as it is.
    int found = -1;
    int count = 0;
    for (int i = 0; i < n && i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &set)) {
            found = i;
            ++count;
        }
    }
    return (count == 1 && n != 1) ? found : -1;
}

CoThreadMgr* createThreadMgr()
{
    return new CoThreadMgrPthread();
}

} // namespace Velorin
