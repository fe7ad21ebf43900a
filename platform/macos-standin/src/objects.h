// The stand-in's CoreFoundation objects, shared with the dynamic store.
#ifndef MACSTANDIN_OBJECTS_H
#define MACSTANDIN_OBJECTS_H

#include <CoreFoundation/CoreFoundation.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace MacStandin {
namespace detail {

// Every object starts with one reference; the last release deletes it.
struct Object {
    std::atomic<long> refs{1};
    virtual ~Object() = default;
};

// Takes a reference unless the object is already being destroyed.
bool tryRetain(const void* object);
// The loop the source is attached to, with a reference; null when none.
CFRunLoopRef retainedLoopOf(CFRunLoopSourceRef source);
// The calling thread's run loop when it has one; never makes one.
CFRunLoopRef currentLoopIfAny();

} // namespace detail
} // namespace MacStandin

struct CFStandinString : MacStandin::detail::Object {
    explicit CFStandinString(const std::string& t) : text(t) {}
    std::string text;
};

struct CFStandinArray : MacStandin::detail::Object {
    ~CFStandinArray() override;
    std::vector<const void*> values;
    bool retains = false;
};

struct CFStandinRunLoop : MacStandin::detail::Object {
    ~CFStandinRunLoop() override;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<CFRunLoopSourceRef> sources; // each holds one reference
    std::vector<CFRunLoopTimerRef> timers;   // each holds one reference
    int running = 0;
    bool stopRequested = false;
    bool wokenUp = false;
};

struct CFStandinRunLoopSource : MacStandin::detail::Object {
    ~CFStandinRunLoopSource() override;
    CFRunLoopSourceContext context{};
    CFIndex order = 0;
    std::atomic<bool> signalled{false};
    std::atomic<bool> valid{true};
    CFRunLoopRef loop = nullptr; // not counted; guarded by the attach lock
};

struct CFStandinRunLoopTimer : MacStandin::detail::Object {
    ~CFStandinRunLoopTimer() override;
    CFRunLoopTimerContext context{};
    CFRunLoopTimerCallBack callout = nullptr;
    CFTimeInterval interval = 0;
    std::atomic<double> fireDate{0};
    std::atomic<bool> valid{true};
    CFRunLoopRef loop = nullptr; // not counted; guarded by the attach lock
};

#endif
