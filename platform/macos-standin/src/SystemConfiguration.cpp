// The dynamic store: notification keys and patterns, changed keys delivered
// through a run-loop source, and a netlink watcher that posts the IPv4 and
// IPv6 keys of an interface whose addresses change.
#include <SystemConfiguration/SystemConfiguration.h>

#include "macStandin/hooks.h"
#include "objects.h"
#include "standinInternal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <regex.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <future>
#include <thread>
#include <unistd.h>

using MacStandin::detail::recordCall;

// Holds one session: the keys and patterns to watch, and the changed keys waiting for delivery.
// post() fills pending from whichever thread reports a change, and performStore() empties it on
// the run loop's thread. A store sits in the registry from SCDynamicStoreCreate() until its
// destructor.
struct CFStandinDynamicStore : MacStandin::detail::Object {
    ~CFStandinDynamicStore() override;

    std::string name;
    SCDynamicStoreCallBack callout = nullptr;
    // The info pointer is the one returned by the context's retain callback, if it has one, and
    // goes back through its release callback in the destructor.
    SCDynamicStoreContext context{};

    std::mutex mutex; // guards what follows
    std::vector<std::string> keys;
    std::vector<std::string> patternTexts;
    std::vector<regex_t> patterns;
    // Changed keys not yet delivered, without duplicates: a key posted five times before the run
    // loop gets to it is reported once.
    std::vector<std::string> pending;
    CFRunLoopSourceRef source = nullptr; // one reference, made by CreateRunLoopSource

    // Once the store is registered, call this and matches() with the mutex held; the destructor
    // may skip it because post() can no longer find the store.
    void clearPatterns();
    bool matches(const std::string& key);
};

namespace {

// Kept per thread, so SCError() reports the last status set by a call on the same thread and not
// one from another thread.
thread_local int t_status = kSCStatusOK;

int setStatus(int status)
{
    t_status = status;
    return status;
}

// The netlink watcher runs while at least one store exists.
class NetlinkWatcher {
public:
    void start();
    void stop();

private:
    void run();
    void dispatch(const char* data, size_t size);

    int _socket = -1;
    // An eventfd that stop() writes to, since run() polls without a timeout and would otherwise
    // not notice the request to end.
    int _wake = -1;
    std::thread _thread;
};

struct Registry {
    std::mutex watcherMutex; // taken first; starts and stops the watcher
    // Guards the stores and the last lists. post() takes a store's mutex while holding this one,
    // so never take this one while holding a store's.
    std::mutex mutex;
    // Plain pointers without a reference; each store removes itself in its destructor.
    std::vector<CFStandinDynamicStore*> stores;
    std::vector<std::string> lastKeys;
    std::vector<std::string> lastPatterns;
    NetlinkWatcher watcher;
};

// The instance is never deleted, so stores and the watcher thread can still use it while static
// objects are destroyed at exit.
Registry& registry()
{
    static Registry* instance = new Registry;
    return *instance;
}

// The caller owns the returned reference and has to release it.
CFStringRef makeString(const std::string& text)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
}

std::string text(CFStringRef string)
{
    const char* p = CFStringGetCStringPtr(string, kCFStringEncodingUTF8);
    return p ? p : "";
}

// The perform callback of the store's source. The callout runs with no lock held, so it may call
// SCDynamicStoreSetNotificationKeys() on the same store; keys posted meanwhile collect in the
// emptied list for the next round.
void performStore(void* info)
{
    CFStandinDynamicStore* store = static_cast<CFStandinDynamicStore*>(info);
    std::vector<std::string> changed;
    {
        std::lock_guard<std::mutex> guard(store->mutex);
        changed.swap(store->pending);
    }
    // The list can be empty when an earlier run already took the keys. Without a callout the keys
    // taken are dropped.
    if (changed.empty() || !store->callout)
        return;
    CFMutableArrayRef keys = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    for (const std::string& key : changed) {
        CFStringRef s = makeString(key);
        CFArrayAppendValue(keys, s);
        // The array holds its own reference, so the one from makeString() is given back here.
        CFRelease(s);
    }
    store->callout(store, keys, store->context.info);
    CFRelease(keys);
}

// Queues the key on every matching store and wakes its run loop.
void post(const std::string& key)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    for (CFStandinDynamicStore* store : r.stores) {
        CFRunLoopSourceRef source = nullptr;
        {
            std::lock_guard<std::mutex> storeGuard(store->mutex);
            if (!store->matches(key))
                continue;
            if (std::find(store->pending.begin(), store->pending.end(), key) == store->pending.end())
                store->pending.push_back(key);
            source = store->source;
            // This extra reference keeps the source valid after the store's lock is released at
            // the end of the block.
            if (source)
                CFRetain(source);
        }
        // Without a source the key stays in pending and goes out with the first delivery once a
        // source exists.
        if (!source)
            continue;
        CFRunLoopSourceSignal(source);
        // Signalling only marks the source as ready; a sleeping loop must also be woken to run it
        // soon.
        if (CFRunLoopRef loop = MacStandin::detail::retainedLoopOf(source)) {
            CFRunLoopWakeUp(loop);
            CFRelease(loop);
        }
        CFRelease(source);
    }
}

// Called with watcherMutex held. If the socket, eventfd or bind fails, no thread runs and both
// descriptors are closed, but the store still works for keys that come through postChangedKey().
void NetlinkWatcher::start()
{
    _socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (_socket < 0)
        return;
    sockaddr_nl address;
    std::memset(&address, 0, sizeof(address));
    address.nl_family = AF_NETLINK;
    // The kernel multicasts link and address changes to these groups; a socket that joins none of
    // them would not hear of the changes.
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    _wake = ::eventfd(0, EFD_CLOEXEC);
    if (_wake < 0 || ::bind(_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // No thread exists yet, so this only closes what was opened.
        stop();
        return;
    }
    // Returns once the thread runs, so that nothing of its start-up (which
    // allocates) overlaps a fork that the caller makes next.
    std::promise<void> running;
    std::future<void> started = running.get_future();
    _thread = std::thread([this, &running] {
        running.set_value();
        run();
    });
    started.wait();
}

// Wakes the thread, joins it and only then closes the descriptors, so run() never polls a
// descriptor that is closed or already reused.
void NetlinkWatcher::stop()
{
    if (_thread.joinable()) {
        const uint64_t one = 1;
        ssize_t n;
        // A write interrupted by a signal is repeated, because without the wake-up the join below
        // would not return.
        do {
            n = ::write(_wake, &one, sizeof(one));
        } while (n < 0 && errno == EINTR);
        _thread.join();
    }
    if (_socket >= 0)
        ::close(_socket);
    if (_wake >= 0)
        ::close(_wake);
    _socket = _wake = -1;
}

void NetlinkWatcher::run()
{
    char buffer[8192];
    for (;;) {
        pollfd fds[2] = {{_wake, POLLIN, 0}, {_socket, POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        // The wake descriptor is checked first, so a stop request wins over netlink messages that
        // are still waiting.
        if (n < 0 || (fds[0].revents & POLLIN))
            return;
        if (!(fds[1].revents & POLLIN))
            continue;
        // Does not block if the data is gone after poll(); a blocking read here could not be ended
        // through _wake.
        const ssize_t size = ::recv(_socket, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (size > 0)
            dispatch(buffer, static_cast<size_t>(size));
    }
}

// Walks the messages of one datagram, which may hold several, and posts keys for address and link
// changes.
void NetlinkWatcher::dispatch(const char* data, size_t size)
{
    size_t offset = 0;
    while (size - offset >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        // Copied out because a position in a char buffer need not be aligned for the struct.
        std::memcpy(&header, data + offset, sizeof(header));
        // A length below the header size could keep the offset from moving, as 0 would loop
        // forever; a length beyond the remaining bytes would read past the data.
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > size - offset)
            return;
        if ((header.nlmsg_type == RTM_NEWADDR || header.nlmsg_type == RTM_DELADDR) &&
            header.nlmsg_len >= NLMSG_LENGTH(sizeof(ifaddrmsg))) {
            ifaddrmsg message;
            std::memcpy(&message, data + offset + NLMSG_HDRLEN, sizeof(message));
            char name[IF_NAMESIZE] = {};
            // If the index no longer has a name, as when the interface has just gone, no key is
            // posted.
            if (::if_indextoname(message.ifa_index, name)) {
                const char* entity = message.ifa_family == AF_INET6 ? "IPv6" : "IPv4";
                // An IPv4 address added to eth0 posts State:/Network/Interface/eth0/IPv4.
                post(std::string("State:/Network/Interface/") + name + "/" + entity);
            }
        }
        if (header.nlmsg_type == RTM_NEWLINK && header.nlmsg_len >= NLMSG_LENGTH(sizeof(ifinfomsg))) {
            // A link going up or down changes both states of the interface,
            // as its addresses come and go with it on a Mac.
            ifinfomsg message;
            std::memcpy(&message, data + offset + NLMSG_HDRLEN, sizeof(message));
            char name[IF_NAMESIZE] = {};
            // ifi_change marks the flags that changed, so link messages that leave both of these
            // alone post nothing.
            if (message.ifi_change & (IFF_UP | IFF_RUNNING)) {
                if (::if_indextoname(static_cast<unsigned>(message.ifi_index), name)) {
                    post(std::string("State:/Network/Interface/") + name + "/IPv4");
                    post(std::string("State:/Network/Interface/") + name + "/IPv6");
                }
            }
        }
        // Messages start on 4-byte boundaries: a length of 30 advances the offset by 32.
        offset += NLMSG_ALIGN(header.nlmsg_len);
    }
}

} // namespace

// ---------------------------------------------------------------------------

void CFStandinDynamicStore::clearPatterns()
{
    // A compiled regex_t owns memory that clearing the vector would not free.
    for (regex_t& r : patterns)
        regfree(&r);
    patterns.clear();
    patternTexts.clear();
}

// Tries the exact keys first, then the patterns, which must cover the whole key because
// SCDynamicStoreSetNotificationKeys() anchors them.
bool CFStandinDynamicStore::matches(const std::string& key)
{
    if (std::find(keys.begin(), keys.end(), key) != keys.end())
        return true;
    for (const regex_t& r : patterns) {
        if (regexec(&r, key.c_str(), 0, nullptr, 0) == 0)
            return true;
    }
    return false;
}

// Holds watcherMutex throughout, so a store created at the same moment waits until the old watcher
// has stopped before it starts a new one.
CFStandinDynamicStore::~CFStandinDynamicStore()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> watcherGuard(r.watcherMutex);
    bool last = false;
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        auto it = std::find(r.stores.begin(), r.stores.end(), this);
        if (it != r.stores.end()) {
            r.stores.erase(it);
            last = r.stores.empty();
        }
    }
    // Stopped outside the registry lock: the watcher takes it to post.
    if (last)
        r.watcher.stop();
    clearPatterns();
    if (source)
        CFRelease(source);
    if (context.release)
        context.release(context.info);
}

const CFStringRef kSCDynamicStoreDomainState = makeString("State:");
const CFStringRef kSCDynamicStoreDomainSetup = makeString("Setup:");
const CFStringRef kSCEntNetIPv4 = makeString("IPv4");
const CFStringRef kSCEntNetIPv6 = makeString("IPv6");
const CFStringRef kSCEntNetDNS = makeString("DNS");
// Matches one path component. As the interface name it gives State:/Network/Interface/[^/]+/IPv4,
// which covers eth0 and en0 alike.
const CFStringRef kSCCompAnyRegex = makeString("[^/]+");

SCDynamicStoreRef SCDynamicStoreCreate(CFAllocatorRef, CFStringRef name, SCDynamicStoreCallBack callout,
                                       SCDynamicStoreContext* context)
{
    // A nonzero result from recordCall() becomes the status of a failed call, before anything is
    // created or changed.
    if (const int status = recordCall("SCDynamicStoreCreate")) {
        setStatus(status);
        return nullptr;
    }
    if (!name) {
        setStatus(kSCStatusInvalidArgument);
        return nullptr;
    }
    CFStandinDynamicStore* store = new CFStandinDynamicStore;
    store->name = text(name);
    store->callout = callout;
    if (context) {
        store->context = *context;
        if (store->context.retain)
            store->context.info = const_cast<void*>(store->context.retain(store->context.info));
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> watcherGuard(r.watcherMutex);
    bool first;
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        first = r.stores.empty();
        // Registered before the watcher starts, so the first change it sees already finds this
        // store.
        r.stores.push_back(store);
    }
    // The registry lock is free again, but watcherMutex is still held, so no destructor can stop
    // the watcher in between.
    if (first)
        r.watcher.start();
    setStatus(kSCStatusOK);
    return store;
}

// Replaces the previous keys and patterns, not adding to them. All patterns are compiled before
// the store is touched, so one bad pattern leaves the old set in force.
Boolean SCDynamicStoreSetNotificationKeys(SCDynamicStoreRef store, CFArrayRef keys, CFArrayRef patterns)
{
    if (const int status = recordCall("SCDynamicStoreSetNotificationKeys")) {
        setStatus(status);
        return false;
    }
    if (!store) {
        setStatus(kSCStatusNoStoreSession);
        return false;
    }
    std::vector<std::string> keyTexts, patternTexts;
    for (CFIndex i = 0; i < CFArrayGetCount(keys); ++i)
        keyTexts.push_back(text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(keys, i))));
    std::vector<regex_t> compiled;
    for (CFIndex i = 0; i < CFArrayGetCount(patterns); ++i) {
        const std::string pattern = text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(patterns, i)));
        regex_t r;
        // The parentheses keep the anchors around the whole pattern: a|b becomes ^(a|b)$, whereas
        // ^a|b$ would match any key that starts with a.
        if (regcomp(&r, ("^(" + pattern + ")$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
            for (regex_t& done : compiled)
                regfree(&done);
            setStatus(kSCStatusInvalidArgument);
            return false;
        }
        compiled.push_back(r);
        patternTexts.push_back(pattern);
    }
    {
        std::lock_guard<std::mutex> guard(store->mutex);
        store->clearPatterns();
        store->keys = keyTexts;
        // The store now owns the compiled patterns, so the local vector must not be passed to
        // regfree().
        store->patterns = compiled;
        store->patternTexts = patternTexts;
    }
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.mutex);
        r.lastKeys = keyTexts;
        r.lastPatterns = patternTexts;
    }
    setStatus(kSCStatusOK);
    return true;
}

// Makes the source on the first call and returns the same one later, so only the first order
// counts. Each call adds a reference for the caller to release.
CFRunLoopSourceRef SCDynamicStoreCreateRunLoopSource(CFAllocatorRef, SCDynamicStoreRef store, CFIndex order)
{
    if (const int status = recordCall("SCDynamicStoreCreateRunLoopSource")) {
        setStatus(status);
        return nullptr;
    }
    if (!store) {
        setStatus(kSCStatusNoStoreSession);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(store->mutex);
    if (!store->source) {
        CFRunLoopSourceContext context{};
        // No retain callback is set, so the source does not hold the store; the store holds the
        // source, and a reference back would form a cycle.
        context.info = store;
        context.perform = performStore;
        store->source = CFRunLoopSourceCreate(kCFAllocatorDefault, order, &context);
    }
    setStatus(kSCStatusOK);
    return static_cast<CFRunLoopSourceRef>(const_cast<void*>(CFRetain(store->source)));
}

CFStringRef SCDynamicStoreKeyCreateComputerName(CFAllocatorRef)
{
    return makeString("Setup:/System");
}

CFStringRef SCDynamicStoreKeyCreateHostNames(CFAllocatorRef)
{
    return makeString("Setup:/Network/HostNames");
}

// Joins the parts as they are: "State:" and "IPv4" give State:/Network/Global/IPv4. A null part
// gives null and leaves SCError() unchanged.
CFStringRef SCDynamicStoreKeyCreateNetworkGlobalEntity(CFAllocatorRef, CFStringRef domain, CFStringRef entity)
{
    if (!domain || !entity)
        return nullptr;
    return makeString(text(domain) + "/Network/Global/" + text(entity));
}

CFStringRef SCDynamicStoreKeyCreateNetworkInterfaceEntity(CFAllocatorRef, CFStringRef domain,
                                                          CFStringRef interfaceName, CFStringRef entity)
{
    if (!domain || !interfaceName || !entity)
        return nullptr;
    return makeString(text(domain) + "/Network/Interface/" + text(interfaceName) + "/" + text(entity));
}

int SCError()
{
    return t_status;
}

const char* SCErrorString(int status)
{
    switch (status) {
    case kSCStatusOK:
        return "Success!";
    case kSCStatusFailed:
        return "Failed!";
    case kSCStatusInvalidArgument:
        return "Invalid argument";
    case kSCStatusAccessError:
        return "Permission denied";
    case kSCStatusNoKey:
        return "No such key";
    case kSCStatusNoStoreSession:
        return "Configuration daemon session not active";
    case kSCStatusNoStoreServer:
        return "Configuration daemon not (no longer) available";
    default:
        return "Unknown error";
    }
}

namespace MacStandin {

// Takes the same path as the watcher's changes: the key is queued before this returns, and the
// callout follows when the run loop performs the source.
void postChangedKey(const std::string& key)
{
    post(key);
}

// Returns a copy of the keys from the last successful SCDynamicStoreSetNotificationKeys() on any
// store, even one that is gone.
std::vector<std::string> lastNotificationKeys()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.lastKeys;
}

std::vector<std::string> lastNotificationPatterns()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.lastPatterns;
}

} // namespace MacStandin
