#include "VelorinClientAPI.h"

#include "VelorinClientConnection.h"
#include "VelorinEventMonitor.h"
#include "VelorinMulticastClient.h"
#include "VelorinServerImp.h"

#include "CoFileMonitor.h"
#include "CoException.h"
#include "CoIoTcpDescriptor.h"
#include "CoMsg.h"
#include "CoMutex.h"
#include "CoNetwork.h"
#include "CoNetworkConfig.h"
#include "CoProcess.h"
#include "CoThread.h"

#include <atomic>
#include <cstdlib>
#include <exception>

using namespace Velorin;

#define LOG_ERROR CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)
#define LOG_DEBUG CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)

namespace {

// The number of successful VelorinClientInit calls not undone yet; never
// below 0.
std::atomic<int> s_initCount{0};

// Serialises starting and stopping: a start never overlaps the stop of an
// earlier run (which deletes the connection cache a start creates).
CoMutex& lifecycleLock()
{
    static CoMutex* const lock = new CoMutex;  // outlives every static user
    return *lock;
}

// Stops what the start started, in order. Live handles let go of their
// connections first (VelorinServerImp::detachAll), so that none is left
// pointing into the deleted cache.
void stopLibrary()
{
    CoFileMonitor::stop();
    VelorinClientConnection::Shared::close();
    VelorinServerImp::detachAll();
    VelorinClientConnection::Shared::uninit();
    VelorinMulticastClient::stop();
    VelorinEventMonitor::getInstance().stop();
    try {
        CoIoTcpDescriptor::uninit();
    } catch (const CoException&) {
        // The socket layer's cleanup failed (Windows): nothing is left to undo.
    }
    CoNetwork::uninit();
}

#ifndef _WIN32
// The stop at exit. Not on Windows: there the process's end terminates the
// other threads first, and the library's exit functions run inside the
// DLL's detach, where no thread is left to stop and none may be waited for.

// The process that started the library: a child forked from it holds none
// of the library's threads and shares its sockets; at its exit it leaves
// them alone (a stop there would send on the parent's links).
pid_t s_startedIn = 0;

// Whether the calling thread is one the thread manager made (other than the
// main thread's entry): a library thread may not wait for itself.
bool onLibraryThread()
{
    CoThread* self = CoThreadMgr::findCurrentThread();
    return self && self->getType() != CoThread::MAIN_THREAD;
}

// At process exit, a library still started is stopped as its last
// VelorinClientUninit would stop it: its threads end in order (before the
// static objects they use are destroyed, and before the thread manager
// reports and cancels the threads left behind), and the handles still alive
// are detached. Registered with the first start, so that it runs before the
// destructors of the static objects the start made. Not in a child forked
// from the process that started the library.
void stopAtExit()
{
    CoMutex& lock = lifecycleLock();
    // A start or stop under way on another thread: leave it to the thread
    // manager.
    if (!lock.tryLock())
        return;
    if (s_initCount.load() > 0 && CoProcess::getCurrentProcessId() == s_startedIn && !onLibraryThread()) {
        LOG_DEBUG("The Velorin client library is still started at exit: stopping it");
        s_initCount = 0;
        stopLibrary();
    }
    lock.unlock();
}
#endif

// Called by every first start, under the lifecycle lock.
void registerStopAtExit()
{
#ifndef _WIN32
    s_startedIn = CoProcess::getCurrentProcessId();
    static bool registered = false;
    if (!registered)
        registered = std::atexit(stopAtExit) == 0;
#endif
}

} // namespace

bool VelorinClientInit()
{
    CoMutexGuard guard(lifecycleLock());
    if (s_initCount.fetch_add(1) > 0)
        return true;

    CoMsg::setDefaultFilterLevel(CoMsg::LEVEL_USER);
    // Made now, before the stop at exit is registered, so that it is
    // destroyed after that stop (which leaves it as an observer).
    CoNetworkConfig::getInstance();
    if (!CoNetwork::init()) {
        --s_initCount;
        return false;
    }
    try {
        CoIoTcpDescriptor::init();
    } catch (const CoException&) {
        // Nothing else was started: networking goes down again, so that a
        // later start begins afresh.
        CoNetwork::uninit();
        --s_initCount;
        return false;
    }
    VelorinEventMonitor::getInstance().start();
    VelorinClientConnection::Shared::init();
    CoFileMonitor::start();
    registerStopAtExit();
    return true;
}

bool VelorinClientUninit()
{
    CoMutexGuard guard(lifecycleLock());
    int count = s_initCount.load();
    do {
        if (count <= 0) {
            LOG_ERROR("VelorinClientUninit called without a matching VelorinClientInit");
            return false;
        }
    } while (!s_initCount.compare_exchange_weak(count, count - 1));
    if (count - 1 > 0)
        return true;
    stopLibrary();
    return true;
}

void VelorinClientGetVersion(int& majorVersion, int& minorVersion, int& maintVersion)
{
    majorVersion = 2020;
    minorVersion = 1;
    maintVersion = 0;
}

void VelorinClientReleaseUnusedConnections(bool force)
{
    VelorinClientConnection::Shared::releaseUnusedConnections(force);
}

void VelorinRegisterDisconnectCallBack(void (*cb)(const VelorinServerId&))
{
    VelorinClientConnection::registerDisconnectCallBack(cb);
}

VelorinClient::VelorinClient() : _initialized(false) {}

VelorinClient::~VelorinClient()
{
    if (_initialized)
        VelorinClientUninit();
}

bool VelorinClient::init()
{
    // A holder counts once: a second init() of a started holder adds nothing
    // that its destructor would not undo.
    if (!_initialized)
        _initialized = VelorinClientInit();
    return _initialized;
}
