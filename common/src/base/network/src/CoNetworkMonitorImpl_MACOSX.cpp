// The macOS network change monitor: the SystemConfiguration dynamic store
// reports changes of the computer name, the host names, the global IPv4,
// IPv6 and DNS state and every interface's IPv4 and IPv6 state on the
// monitor thread's run loop. A burst of changes gives one call 2 s after its
// first change, through a timer that otherwise waits a hundred years.
#include "CoNetworkMonitor.h"

#include "CoLock.h"
#include "CoMsg.h"
#include "CoThread.h"
#include "macros.h"

#include <CoreFoundation/CoreFoundation.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <mutex>

#define NM_LOG(level) ::Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, ::Velorin::CoMsg::level)

namespace Velorin {

namespace {

// A hundred years of 365 days: the timer fires only when re-armed.
const CFTimeInterval kIdleInterval = 3153600000.0;
// Delay from the first change of a burst to the call.
const CFTimeInterval kBurstDelay = 2.0;

class CoNetworkMonitorMac : public CoNetworkMonitorImpl {
public:
    explicit CoNetworkMonitorMac(Callback callback);
    ~CoNetworkMonitorMac() override;

    void start() override;
    void stop() override;
    void execute() override;

    static void networkEventAccumulator(SCDynamicStoreRef store, CFArrayRef changedKeys, void* info);
    static void networkEventNotifier(CFRunLoopTimerRef timer, void* info);

private:
    // Registers the notifications and adds the store's source to the
    // current run loop; false (with the error posted) when either fails.
    bool installNotifications();
    static void stopRunLoop(void* info);

    SCDynamicStoreRef _store;
    CFRunLoopRef _runLoop;
    CFRunLoopSourceRef _runLoopSource;
    CFRunLoopTimerRef _timer;
    bool _pendingNotification;
    CoLock _startLock;

    // Signalled by stop(): a source stays signalled until its run loop runs,
    // so a stop that comes before the thread has entered its run loop still
    // ends it (a plain run-loop stop would be forgotten then).
    CFRunLoopSourceRef _stopSource;
    // Guards the hand-over of _runLoop between the thread and stop().
    std::mutex _runLoopMutex;
};

CoNetworkMonitorMac::CoNetworkMonitorMac(Callback callback)
    : CoNetworkMonitorImpl(callback),
      _store(nullptr),
      _runLoop(nullptr),
      _runLoopSource(nullptr),
      _timer(nullptr),
      _pendingNotification(false),
      _startLock(0),
      _stopSource(nullptr)
{
}

CoNetworkMonitorMac::~CoNetworkMonitorMac()
{
    KZ_ASSERT(_runLoop == 0);
}

void CoNetworkMonitorMac::start()
{
    CoNetworkMonitorImpl::start();
    // Released by the thread once it has installed its notifications, and
    // also when that failed (the monitor then stays inactive).
    _startLock.get();
}

void CoNetworkMonitorMac::stop()
{
    CFRunLoopRef loop;
    {
        std::lock_guard<std::mutex> guard(_runLoopMutex);
        loop = _runLoop;
        _runLoop = nullptr;
    }
    if (loop) {
        CFRunLoopSourceSignal(_stopSource);
        CFRunLoopStop(loop);
        CFRunLoopWakeUp(loop);
        CFRelease(loop);
    }
    if (_thread)
        _thread->wait();
}

void CoNetworkMonitorMac::stopRunLoop(void*)
{
    CFRunLoopStop(CFRunLoopGetCurrent());
}

bool CoNetworkMonitorMac::installNotifications()
{
    CFMutableArrayRef keys = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    KZ_ASSERT(keys != NULL);
    CFMutableArrayRef patterns = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    KZ_ASSERT(patterns != NULL);

    CFStringRef key = SCDynamicStoreKeyCreateComputerName(kCFAllocatorDefault);
    KZ_ASSERT(key != NULL);
    CFArrayAppendValue(keys, key);
    CFRelease(key);

    key = SCDynamicStoreKeyCreateHostNames(kCFAllocatorDefault);
    KZ_ASSERT(key != NULL);
    CFArrayAppendValue(keys, key);
    CFRelease(key);

    const CFStringRef globalEntities[] = {kSCEntNetIPv4, kSCEntNetIPv6, kSCEntNetDNS};
    for (CFStringRef entity : globalEntities) {
        key = SCDynamicStoreKeyCreateNetworkGlobalEntity(kCFAllocatorDefault, kSCDynamicStoreDomainState, entity);
        KZ_ASSERT(key != NULL);
        CFArrayAppendValue(keys, key);
        CFRelease(key);
    }

    const CFStringRef interfaceEntities[] = {kSCEntNetIPv4, kSCEntNetIPv6};
    for (CFStringRef entity : interfaceEntities) {
        key = SCDynamicStoreKeyCreateNetworkInterfaceEntity(kCFAllocatorDefault, kSCDynamicStoreDomainState,
                                                            kSCCompAnyRegex, entity);
        KZ_ASSERT(key != NULL);
        CFArrayAppendValue(patterns, key);
        CFRelease(key);
    }

    bool installed = false;
    if (!SCDynamicStoreSetNotificationKeys(_store, keys, patterns)) {
        NM_LOG(postError)("Could not register network notifications: %s", SCErrorString(SCError()));
    } else {
        _runLoopSource = SCDynamicStoreCreateRunLoopSource(kCFAllocatorDefault, _store, 0);
        if (!_runLoopSource) {
            NM_LOG(postError)("Could not create network notifications run loop: %s", SCErrorString(SCError()));
        } else {
            CFRunLoopAddSource(CFRunLoopGetCurrent(), _runLoopSource, kCFRunLoopDefaultMode);
            installed = true;
        }
    }
    CFRelease(keys);
    CFRelease(patterns);
    return installed;
}

void CoNetworkMonitorMac::execute()
{
    SCDynamicStoreContext storeContext = {0, this, nullptr, nullptr, nullptr};
    CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, "CoNetworkMonitor", kCFStringEncodingUTF8);
    _store = SCDynamicStoreCreate(kCFAllocatorDefault, name, &CoNetworkMonitorMac::networkEventAccumulator,
                                  &storeContext);
    if (name)
        CFRelease(name);
    KZ_ASSERT(_store != NULL);

    const bool installed = installNotifications();

    CFRunLoopTimerContext timerContext = {0, this, nullptr, nullptr, nullptr};
    _timer = CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + kIdleInterval, kIdleInterval,
                                  0, 0, &CoNetworkMonitorMac::networkEventNotifier, &timerContext);
    if (_timer)
        CFRunLoopAddTimer(CFRunLoopGetCurrent(), _timer, kCFRunLoopDefaultMode);

    if (installed) {
        CFRunLoopSourceContext stopContext = {};
        stopContext.info = this;
        stopContext.perform = &CoNetworkMonitorMac::stopRunLoop;
        _stopSource = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &stopContext);
        KZ_ASSERT(_stopSource != NULL);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), _stopSource, kCFRunLoopDefaultMode);
        {
            std::lock_guard<std::mutex> guard(_runLoopMutex);
            _runLoop = CFRunLoopGetCurrent();
            CFRetain(_runLoop);
        }
        _startLock.release();

        CFRunLoopRun();

        CFRunLoopRemoveSource(CFRunLoopGetCurrent(), _runLoopSource, kCFRunLoopDefaultMode);
        CFRunLoopSourceInvalidate(_runLoopSource);
        CFRelease(_runLoopSource);
        _runLoopSource = nullptr;
        CFRunLoopSourceInvalidate(_stopSource);
        CFRelease(_stopSource);
        _stopSource = nullptr;
    } else {
        // Nothing will be reported: let start() return at once.
        _startLock.release();
    }

    if (_timer) {
        CFRunLoopRemoveTimer(CFRunLoopGetCurrent(), _timer, kCFRunLoopDefaultMode);
        CFRelease(_timer);
        _timer = nullptr;
    }
    CFRelease(_store);
    _store = nullptr;
}

void CoNetworkMonitorMac::networkEventAccumulator(SCDynamicStoreRef, CFArrayRef, void* info)
{
    CoNetworkMonitorMac* impl = static_cast<CoNetworkMonitorMac*>(info);
    KZ_ASSERT(impl);
    if (!impl->_pendingNotification) {
        impl->_pendingNotification = true;
        CFRunLoopTimerSetNextFireDate(impl->_timer, CFAbsoluteTimeGetCurrent() + kBurstDelay);
    }
}

void CoNetworkMonitorMac::networkEventNotifier(CFRunLoopTimerRef, void* info)
{
    CoNetworkMonitorMac* impl = static_cast<CoNetworkMonitorMac*>(info);
    KZ_ASSERT(impl);
    if (impl->_pendingNotification) {
        impl->_pendingNotification = false;
        impl->_callback();
    }
}

} // namespace

CoNetworkMonitorImpl* CoNetworkMonitorImpl::create(Callback callback)
{
    return new CoNetworkMonitorMac(callback);
}

} // namespace Velorin
