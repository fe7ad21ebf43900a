#include "CoNetworkHostResolver.h"

#include "CoMsg.h"
#include "CoThread.h"
#include "CoTime.h"
#include "envVar.h"
#include "hwProfiler.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>

#include <atomic>
#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace Velorin {

namespace {

#define LOG_DEBUG CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)
#define LOG_ERROR CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)

// Seconds between two looks at the look-up, and after which the caller stops
// waiting.
EnvVar<float> s_asyncSleep = makeEnvVar<float>("KZ_ASYNC_SLEEP", 0.3f);
RegEnvVar<float> s_regAsyncSleep(__FILE__, s_asyncSleep);
EnvVar<float> s_asyncTimeout = makeEnvVar<float>("KZ_ASYNC_RESOLVE_TIMEOUT", 5.0f);
RegEnvVar<float> s_regAsyncTimeout(__FILE__, s_asyncTimeout);

enum { STATUS_RUNNING = -1, STATUS_OFFLINE = 0, STATUS_ONLINE = 1 };

// The look-up of canResolveAsync. It owns a copy of the name and shares the
// status with the caller, so that it may outlive the call: a caller that
// stopped waiting leaves it to finish in the resolver and end by itself.
class InternetTask : public CoTask {
public:
    InternetTask(const char* remoteHost, std::shared_ptr<std::atomic<int>> status)
        : remoteHost_(remoteHost ? remoteHost : ""), isNull_(remoteHost == nullptr), status_(std::move(status))
    {
    }

    void execute(CoThread*) override
    {
        const bool found = CoNetworkHostResolver::canResolve(isNull_ ? nullptr : remoteHost_.c_str());
        status_->store(found ? STATUS_ONLINE : STATUS_OFFLINE);
    }

private:
    const std::string remoteHost_;
    const bool isNull_;
    const std::shared_ptr<std::atomic<int>> status_;
};

int sleepMsFromSeconds(double seconds)
{
    const double ms = seconds * 1000.0;
    if (!(ms > 0.0))
        return 0;
    return ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

} // namespace

bool CoNetworkHostResolver::canResolve(const char* remoteHost)
{
    LOG_DEBUG("Checking for host %s", remoteHost ? remoteHost : "(null)");
    hostent* result = nullptr;
    if (remoteHost) {
        // The reentrant form: look-ups may run on several threads at once.
        hostent entry;
        std::vector<char> buffer(2048);
        int hostError = 0;
        int rc;
        while ((rc = gethostbyname_r(remoteHost, &entry, buffer.data(), buffer.size(), &result, &hostError)) ==
                   ERANGE &&
               buffer.size() < (1u << 20))
            buffer.resize(buffer.size() * 2);
        if (rc != 0)
            result = nullptr;
        if (result && result->h_addr_list && result->h_addr_list[0]) {
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, result->h_addr_list[0], text, sizeof text);
            LOG_DEBUG("Got IP %s for host %s", text, remoteHost);
            return true;
        }
    }
    LOG_DEBUG("Host cannot be found %s", remoteHost ? remoteHost : "(null)");
    return false;
}

bool CoNetworkHostResolver::canResolveAsync(const char* remoteHost)
{
    auto status = std::make_shared<std::atomic<int>>(STATUS_RUNNING);
    CoThread* thread = CoThreadMgr::getInstance().createThread(
        std::unique_ptr<CoTask>(new InternetTask(remoteHost, status)), "Resolve host name",
        CoThread::DETACHED_THREAD);
    if (!thread) {
        LOG_ERROR("Could not create a thread to resolve host %s", remoteHost ? remoteHost : "(null)");
        return false;
    }
    // From here on the thread owns itself and its task.
    thread->start();

    const double timeout = s_asyncTimeout.getValue();
    const int sleepMs = sleepMsFromSeconds(s_asyncSleep.getValue());
    HwProfiler profiler("Async resolve time");
    while (status->load() == STATUS_RUNNING) {
        if (profiler.totalTime() >= timeout)
            break;
        LOG_DEBUG("Sleeping until resolve is done...");
        profiler.start();
        CoTime::sleepMs(sleepMs);
        profiler.endCycle();
    }

    const int result = status->load();
    LOG_DEBUG("Status of resolve thread: %s",
              result == STATUS_ONLINE ? "Online" : result == STATUS_OFFLINE ? "Offline" : "Unknown");
    return result == STATUS_ONLINE;
}

} // namespace Velorin
