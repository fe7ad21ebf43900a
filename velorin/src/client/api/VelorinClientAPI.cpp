#include "VelorinClientAPI.h"

#include "VelorinClientConnection.h"
#include "VelorinEventMonitor.h"
#include "VelorinMulticastClient.h"

#include "CoFileMonitor.h"
#include "CoIoTcpDescriptor.h"
#include "CoMsg.h"
#include "CoMutex.h"
#include "CoNetwork.h"

#include <atomic>
#include <exception>

using namespace Velorin;

#define LOG_ERROR CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)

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

} // namespace

bool VelorinClientInit()
{
    CoMutexGuard guard(lifecycleLock());
    if (s_initCount.fetch_add(1) > 0)
        return true;

    CoMsg::setDefaultFilterLevel(CoMsg::LEVEL_USER);
    if (!CoNetwork::init()) {
        --s_initCount;
        return false;
    }
    try {
        CoIoTcpDescriptor::init();
    } catch (...) {
        // Nothing else was started: networking goes down again, so that a
        // later start begins afresh.
        CoNetwork::uninit();
        --s_initCount;
        return false;
    }
    VelorinEventMonitor::getInstance().start();
    VelorinClientConnection::Shared::init();
    CoFileMonitor::start();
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

    CoFileMonitor::stop();
    VelorinClientConnection::Shared::uninit();
    VelorinMulticastClient::stop();
    VelorinEventMonitor::getInstance().stop();
    try {
        CoIoTcpDescriptor::uninit();
    } catch (...) {
    }
    CoNetwork::uninit();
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
