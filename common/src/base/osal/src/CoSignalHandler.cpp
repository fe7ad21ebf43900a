/*
 * Installs signal handlers through sigaction and can save and restore the process's signal
 * dispositions. A plain handler is given to the kernel directly. An extended one is stored in
 * _callBacks, and the kernel gets a common dispatcher that finds it by signal number and passes on
 * details from siginfo_t. CoSignalHandlerSafeGuard works separately: it records the dispositions
 * when constructed and reinstalls them when destroyed.
 */
#include "CoSignalHandler.h"

#include "CoMsg.h"
#include "macros.h"
#include "CoPosixUtil.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#define CO_LOG(post) ::Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, ::Velorin::CoMsg::post)

namespace Velorin {

namespace {

// The tables have one entry more than this, so a signal number serves directly as the index and
// entry 0 goes unused by the guard.
const int MAX_SIGNAL = 64;

// Dispatch table of the extended handlers, read in signal context: lock-free
// atomics are safe to read there.
std::atomic<CoSignalHandler::ExtendedHandler> _callBacks[MAX_SIGNAL + 1];

// The record of an extended handler: every one installs the same dispatcher.
class ExtendedCallBack : public CoSignalHandler::CallBack {
public:
    ExtendedCallBack(int sig, CoSignalHandler::ExtendedHandler handler)
        : CoSignalHandler::CallBack(sig, makeAction())
    {
        // The table is cleared at the first construction only; clearing it again would drop
        // handlers registered since.
        static bool initialized = false;
        if (!initialized) {
            for (auto& entry : _callBacks)
                entry.store(nullptr);
            initialized = true;
        }
        // The entry is filled before registerCallBack runs, so the dispatcher finds its handler
        // from the first signal on.
        if (handler && sig >= 0 && sig <= MAX_SIGNAL)
            _callBacks[sig].store(handler);
    }

    static void actionCallBack(int sig, siginfo_t* info, void* /*context*/)
    {
        if (sig < 0 || sig > MAX_SIGNAL)
            return;
        // One load serves both the null check and the call, so a change in between cannot slip in
        // a different pointer.
        CoSignalHandler::ExtendedHandler handler = _callBacks[sig].load();
        if (!handler)
            return;
        int pid = info ? static_cast<int>(info->si_pid) : 0;
        int err = info ? info->si_errno : 0;
        int code = info ? info->si_code : 0;
        handler(sig, pid, err, code);
    }

private:
    static struct sigaction makeAction()
    {
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_sigaction = &ExtendedCallBack::actionCallBack;
        sigemptyset(&action.sa_mask);
        // SA_SIGINFO makes the kernel call the three-argument sa_sigaction form.
        action.sa_flags = SA_SIGINFO;
        return action;
    }
};

struct sigaction plainAction(CoSignalHandler::Handler handler)
{
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    // A null handler means ignore. For SIGPIPE, a write to a closed pipe then fails with EPIPE and
    // does not end the process.
    action.sa_handler = handler ? handler : SIG_IGN;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART, a blocking call interrupted by the handler can return EINTR.
    action.sa_flags = 0;
    return action;
}

// Saved dispositions of signals 1 to 64.
struct SavedAction {
    bool saved = false;
    struct sigaction action;
};
// One array serves the whole process, so each new guard overwrites the previous snapshot.
SavedAction _handlers[MAX_SIGNAL + 1];

} // namespace

void CoSignalHandler::CallBack::registerCallBack()
{
    int status;
    do {
        status = sigaction(_sig, &_action, nullptr);
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
        CO_LOG(postError)("Could not register signal handler: %s", systemErrorText(errno).c_str());
        KZ_ASSERT(status == 0);
    }
}

CoSignalHandler::CoSignalHandler() : _callBack(nullptr) {}

CoSignalHandler::CoSignalHandler(int sig, Handler handler)
    : _callBack(new CallBack(sig, plainAction(handler)))
{
    _callBack->registerCallBack();
}

CoSignalHandler::CoSignalHandler(int sig, ExtendedHandler handler)
    : _callBack(new ExtendedCallBack(sig, handler))
{
    _callBack->registerCallBack();
}

CoSignalHandler::~CoSignalHandler()
{
    delete _callBack;
}

CoSignalHandler_SIGPIPE::CoSignalHandler_SIGPIPE(Handler handler) : CoSignalHandler(SIGPIPE, handler) {}

CoSignalHandler_SIGPIPE::~CoSignalHandler_SIGPIPE() = default;

bool CoSignalHandlerSafeGuard::initialized = false;

CoSignalHandlerSafeGuard::CoSignalHandlerSafeGuard()
{
    for (int sig = 1; sig <= MAX_SIGNAL; ++sig) {
        SavedAction& entry = _handlers[sig];
        entry.saved = false;
        // A null new action only reads the current one. EINVAL marks a number the system does not
        // offer, which is skipped silently and not restored later.
        if (sigaction(sig, nullptr, &entry.action) == 0) {
            entry.saved = true;
        } else if (errno != EINVAL) {
            CO_LOG(postError)("Could not guard signal '%d': %s", sig, systemErrorText(errno).c_str());
        }
    }
    initialized = true;
}

CoSignalHandlerSafeGuard::~CoSignalHandlerSafeGuard()
{
    for (int sig = 1; sig <= MAX_SIGNAL; ++sig) {
        // The kernel reports a disposition for these two but never lets one
        // be installed.
        if (sig == SIGKILL || sig == SIGSTOP)
            continue;
        SavedAction& entry = _handlers[sig];
        if (!entry.saved)
            continue;
        int status = sigaction(sig, &entry.action, nullptr);
        KZ_ASSERT(status == 0);
    }
    initialized = false;
}

} // namespace Velorin
