// Counted objects, strings, arrays and the per-thread run loop.
#include "objects.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

using MacStandin::detail::Object;

namespace {

// Guards the loop pointer of every source and timer.
std::mutex& attachLock()
{
    // Allocated once and never deleted, so sources and loops that are released while the process
    // ends can still lock it.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// The reference must point at the Object base, since the count and the virtual destructor are
// reached through this cast.
Object* object(CFTypeRef ref)
{
    return const_cast<Object*>(reinterpret_cast<const Object*>(ref));
}

// The calling thread's run loop, released when the thread ends.
struct CurrentLoop {
    // The thread's own reference. It stays null until CFRunLoopGetCurrent makes the loop, so a
    // thread that never asks for one has nothing to release.
    CFRunLoopRef loop = nullptr;
    ~CurrentLoop()
    {
        if (loop)
            CFRelease(loop);
    }
};
thread_local CurrentLoop t_current;

// The seconds between 1970-01-01 and 2001-01-01.
const double EPOCH_OFFSET = 978307200.0;
// Longest single wait; later dates are waited for in steps.
const double MAX_WAIT_SECONDS = 3600.0;

// Retains the loop a source or timer is attached to (null when none).
CFRunLoopRef attachedLoop(CFRunLoopRef const& slot)
{
    // A run loop's destructor takes the same lock before its memory goes, so a non-null slot can
    // still be read here even when the count is already zero. tryRetain then refuses it and the
    // caller gets null.
    std::lock_guard<std::mutex> guard(attachLock());
    if (slot && MacStandin::detail::tryRetain(slot))
        return slot;
    return nullptr;
}

// Removes the first match and tells whether there was one; the detach functions rely on the answer
// to give up the loop's reference once.
template <typename T>
bool eraseOne(std::vector<T>& list, T item)
{
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

// Takes the source out of the list, clears its back pointer and drops the loop's reference. If two
// threads detach the same source, the one that no longer finds it in the list stops early, so the
// reference is released once.
void detachSource(CFRunLoopRef loop, CFRunLoopSourceRef source)
{
    bool removed;
    {
        std::lock_guard<std::mutex> guard(loop->mutex);
        removed = eraseOne(loop->sources, source);
    }
    if (!removed)
        return;
    {
        // The two locks are taken one after the other, not nested. The comparison leaves a pointer
        // alone that names another loop by now.
        std::lock_guard<std::mutex> guard(attachLock());
        if (source->loop == loop)
            source->loop = nullptr;
    }
    // Released with both locks free, because a last release runs the context's release call-back,
    // which may use the run loop functions itself.
    CFRelease(source);
}

// Follows detachSource step by step: list entry, back pointer, then the loop's reference.
void detachTimer(CFRunLoopRef loop, CFRunLoopTimerRef timer)
{
    bool removed;
    {
        std::lock_guard<std::mutex> guard(loop->mutex);
        removed = eraseOne(loop->timers, timer);
    }
    if (!removed)
        return;
    {
        std::lock_guard<std::mutex> guard(attachLock());
        if (timer->loop == loop)
            timer->loop = nullptr;
    }
    CFRelease(timer);
}

// The caller holds the loop's mutex, as the wait in CFRunLoopRun does. An invalidated source does
// not count even if its signal is still set.
bool anySignalled(const CFStandinRunLoop& loop)
{
    for (CFRunLoopSourceRef s : loop.sources) {
        if (s->signalled.load() && s->valid.load())
            return true;
    }
    return false;
}

} // namespace

namespace MacStandin {
namespace detail {

// Adds a reference only while the count is above zero, so an object whose destruction has begun is
// not revived. The caller must hold a lock that keeps the memory in place meanwhile, such as one
// the object's destructor also takes.
bool tryRetain(const void* ref)
{
    Object* o = object(ref);
    long n = o->refs.load();
    while (n > 0) {
        // A failed exchange reloads n with the current count, so zero is tested again before the
        // next try.
        if (o->refs.compare_exchange_weak(n, n + 1))
            return true;
    }
    return false;
}

CFRunLoopRef retainedLoopOf(CFRunLoopSourceRef source)
{
    return attachedLoop(source->loop);
}

// Unlike CFRunLoopGetCurrent, this makes no loop for a thread that has none.
CFRunLoopRef currentLoopIfAny()
{
    return t_current.loop;
}

} // namespace detail
} // namespace MacStandin

const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFRunLoopMode kCFRunLoopDefaultMode = new CFStandinString("kCFRunLoopDefaultMode");

static const void* retainValue(CFAllocatorRef, const void* value)
{
    return CFRetain(value);
}

static void releaseValue(CFAllocatorRef, const void* value)
{
    CFRelease(value);
}

const CFArrayCallBacks kCFTypeArrayCallBacks = {0, retainValue, releaseValue, nullptr, nullptr};

CFStandinArray::~CFStandinArray()
{
    if (retains) {
        for (const void* v : values)
            CFRelease(v);
    }
}

// Empties the lists and clears the back pointers under attachLock, so that attachedLoop cannot
// pick up a loop that is going away.
CFStandinRunLoop::~CFStandinRunLoop()
{
    std::vector<CFRunLoopSourceRef> s;
    std::vector<CFRunLoopTimerRef> t;
    {
        std::lock_guard<std::mutex> guard(attachLock());
        s.swap(sources);
        t.swap(timers);
        for (CFRunLoopSourceRef x : s) {
            if (x->loop == this)
                x->loop = nullptr;
        }
        for (CFRunLoopTimerRef x : t) {
            if (x->loop == this)
                x->loop = nullptr;
        }
    }
    // Released after the lock is free: a release call-back that led to attachedLoop would
    // otherwise wait for attachLock for ever.
    for (CFRunLoopSourceRef x : s)
        CFRelease(x);
    for (CFRunLoopTimerRef x : t)
        CFRelease(x);
}

// Balances the retain call-back that CFRunLoopSourceCreate ran on info.
CFStandinRunLoopSource::~CFStandinRunLoopSource()
{
    if (context.release)
        context.release(context.info);
}

CFStandinRunLoopTimer::~CFStandinRunLoopTimer()
{
    if (context.release)
        context.release(context.info);
}

CFTypeRef CFRetain(CFTypeRef ref)
{
    if (ref)
        object(ref)->refs.fetch_add(1);
    return ref;
}

void CFRelease(CFTypeRef ref)
{
    // fetch_sub returns the count before the subtraction, so 1 means that this call gave up the
    // last reference. One thread at most can see that value.
    if (ref && object(ref)->refs.fetch_sub(1) == 1)
        delete object(ref);
}

CFIndex CFGetRetainCount(CFTypeRef ref)
{
    return ref ? object(ref)->refs.load() : 0;
}

CFAbsoluteTime CFAbsoluteTimeGetCurrent()
{
    using namespace std::chrono;
    // This is the wall clock: a clock standing at 978393600 s gives 86400, one day after the start
    // of 2001.
    const double now = duration<double>(system_clock::now().time_since_epoch()).count();
    return now - EPOCH_OFFSET;
}

// ---------------------------------------------------------------------------
// Strings and arrays

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding)
{
    if (!text || encoding != kCFStringEncodingUTF8)
        return nullptr;
    return new CFStandinString(text);
}

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex size, CFStringEncoding encoding)
{
    // The closing zero needs room too: a text of 3 bytes fits a size of 4, while a size of 3 fails
    // and leaves the buffer untouched.
    if (!string || !buffer || encoding != kCFStringEncodingUTF8 ||
        size <= static_cast<CFIndex>(string->text.size()))
        return false;
    std::memcpy(buffer, string->text.c_str(), string->text.size() + 1);
    return true;
}

// The pointer leads into the string's own text and is valid only as long as the string lives.
const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding)
{
    return string && encoding == kCFStringEncodingUTF8 ? string->text.c_str() : nullptr;
}

CFIndex CFStringGetLength(CFStringRef string)
{
    return string ? static_cast<CFIndex>(string->text.size()) : 0;
}

CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void** values, CFIndex count,
                         const CFArrayCallBacks* callBacks)
{
    CFMutableArrayRef array = CFArrayCreateMutable(allocator, count, callBacks);
    // A negative count makes the array null, and the condition then skips the appends.
    for (CFIndex i = 0; array && i < count; ++i)
        CFArrayAppendValue(array, values[i]);
    return array;
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity, const CFArrayCallBacks* callBacks)
{
    if (capacity < 0)
        return nullptr;
    CFStandinArray* array = new CFStandinArray;
    // Only the presence of a retain entry matters: the array then uses CFRetain and CFRelease on
    // its values. Without it they are plain pointers that the caller must keep alive.
    array->retains = callBacks && callBacks->retain;
    return array;
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value)
{
    if (!array)
        return;
    if (array->retains)
        CFRetain(value);
    array->values.push_back(value);
}

CFIndex CFArrayGetCount(CFArrayRef array)
{
    return array ? static_cast<CFIndex>(array->values.size()) : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index)
{
    if (!array || index < 0 || index >= static_cast<CFIndex>(array->values.size()))
        return nullptr;
    return array->values[static_cast<size_t>(index)];
}

// ---------------------------------------------------------------------------
// Run loops

CFRunLoopRef CFRunLoopGetCurrent()
{
    if (!t_current.loop)
        t_current.loop = new CFStandinRunLoop;
    return t_current.loop;
}

// Runs until CFRunLoopStop is called or no source and no timer is attached. After each round of
// call-backs the pass starts over, so a stop or a change made by a call-back is seen before the
// next wait. Call-backs run with the mutex free and may add, remove or move sources and timers.
void CFRunLoopRun()
{
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRetain(loop);
    std::unique_lock<std::mutex> lock(loop->mutex);
    ++loop->running;
    for (;;) {
        if (loop->stopRequested) {
            // Clearing the request as it is taken means that one stop ends only the innermost of
            // nested runs.
            loop->stopRequested = false;
            break;
        }
        if (loop->sources.empty() && loop->timers.empty())
            break;

        // Signalled sources first, lowest order first.
        std::vector<CFRunLoopSourceRef> ready;
        for (CFRunLoopSourceRef s : loop->sources) {
            // The signal is cleared before perform runs, so one sent during perform is kept for
            // the next pass. Several signals before a pass give a single call.
            if (s->valid.load() && s->signalled.exchange(false)) {
                CFRetain(s);
                ready.push_back(s);
            }
        }
        if (!ready.empty()) {
            std::stable_sort(ready.begin(), ready.end(),
                             [](CFRunLoopSourceRef a, CFRunLoopSourceRef b) { return a->order < b->order; });
            lock.unlock();
            for (CFRunLoopSourceRef s : ready) {
                // Tested again, because an earlier call-back of this round or another thread may
                // have invalidated the source since it was collected.
                if (s->valid.load() && s->context.perform)
                    s->context.perform(s->context.info);
                CFRelease(s);
            }
            lock.lock();
            continue;
        }

        // Then the timers that are due; each moves to its next date before
        // its call-back runs, so the call-back can move it again.
        const double now = CFAbsoluteTimeGetCurrent();
        double earliest = std::numeric_limits<double>::infinity();
        std::vector<CFRunLoopTimerRef> due;
        for (CFRunLoopTimerRef t : loop->timers) {
            const double fire = t->fireDate.load();
            if (fire <= now) {
                CFRetain(t);
                due.push_back(t);
                if (t->interval > 0) {
                    // Skips missed dates but keeps the rhythm: fire 10, interval 5 and now 22 give
                    // floor(12 / 5) + 1 = 3 steps and the next date 25, with one call instead of
                    // three.
                    const double steps = std::floor((now - fire) / t->interval) + 1;
                    t->fireDate.store(fire + steps * t->interval);
                }
            } else {
                earliest = std::min(earliest, fire);
            }
        }
        if (!due.empty()) {
            lock.unlock();
            for (CFRunLoopTimerRef t : due) {
                const bool repeats = t->interval > 0;
                if (t->valid.load() && t->callout)
                    t->callout(t, t->context.info);
                // A timer without an interval stays valid during its call-back and leaves the loop
                // afterwards; the reference taken above keeps it alive until the next line.
                if (!repeats)
                    CFRunLoopTimerInvalidate(t);
                CFRelease(t);
            }
            lock.lock();
            continue;
        }

        // With no timer ahead, earliest is infinite and the wait becomes MAX_WAIT_SECONDS, which
        // also keeps the conversion to microseconds in range.
        double wait = std::min(earliest - now, MAX_WAIT_SECONDS);
        wait = std::max(wait, 0.0);
        // wokenUp is a stored flag, so a wake-up sent while call-backs ran with the mutex free
        // ends this wait at once instead of being lost.
        loop->changed.wait_for(lock, std::chrono::microseconds(static_cast<long long>(wait * 1e6)),
                               [loop] { return loop->stopRequested || loop->wokenUp || anySignalled(*loop); });
        loop->wokenUp = false;
    }
    --loop->running;
    lock.unlock();
    CFRelease(loop);
}

void CFRunLoopStop(CFRunLoopRef loop)
{
    if (!loop)
        return;
    std::lock_guard<std::mutex> guard(loop->mutex);
    // A stop sent to a loop that is not running is dropped; if kept, it would end the next run
    // before any work.
    if (loop->running > 0) {
        loop->stopRequested = true;
        loop->changed.notify_all();
    }
}

void CFRunLoopWakeUp(CFRunLoopRef loop)
{
    if (!loop)
        return;
    std::lock_guard<std::mutex> guard(loop->mutex);
    loop->wokenUp = true;
    loop->changed.notify_all();
}

// ---------------------------------------------------------------------------
// Sources

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef, CFIndex order, CFRunLoopSourceContext* context)
{
    if (!context || context->version != 0)
        return nullptr;
    CFStandinRunLoopSource* source = new CFStandinRunLoopSource;
    source->context = *context;
    source->order = order;
    // The retain call-back may return another pointer, so its result replaces info and is what
    // release gets later.
    if (source->context.retain)
        source->context.info = const_cast<void*>(source->context.retain(source->context.info));
    return source;
}

void CFRunLoopSourceSignal(CFRunLoopSourceRef source)
{
    // Only the flag is set. A loop that is already waiting needs CFRunLoopWakeUp as well to notice
    // it soon.
    if (source)
        source->signalled.store(true);
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source)
{
    if (!source)
        return;
    // Cleared before detaching, so that a loop which has already collected the source skips its
    // perform.
    source->valid.store(false);
    if (CFRunLoopRef loop = attachedLoop(source->loop)) {
        detachSource(loop, source);
        CFRelease(loop);
    }
}

Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source)
{
    return source && source->valid.load();
}

void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode)
{
    if (!loop || !source || !source->valid.load())
        return;
    {
        std::lock_guard<std::mutex> guard(attachLock());
        if (source->loop)
            return; // one loop per source
        source->loop = loop;
    }
    CFRetain(source);
    std::lock_guard<std::mutex> guard(loop->mutex);
    loop->sources.push_back(source);
    // Makes a waiting loop look at its lists again, which also finds a source that was signalled
    // before it was added.
    loop->wokenUp = true;
    loop->changed.notify_all();
}

void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode)
{
    if (loop && source)
        detachSource(loop, source);
}

// ---------------------------------------------------------------------------
// Timers

CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime fireDate, CFTimeInterval interval,
                                       CFOptionFlags, CFIndex, CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext* context)
{
    CFStandinRunLoopTimer* timer = new CFStandinRunLoopTimer;
    if (context)
        timer->context = *context;
    if (timer->context.retain)
        timer->context.info = const_cast<void*>(timer->context.retain(timer->context.info));
    timer->callout = callout;
    // Zero stands for a timer that fires once; negative intervals are treated the same way.
    timer->interval = interval > 0 ? interval : 0;
    timer->fireDate.store(fireDate);
    return timer;
}

void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fireDate)
{
    if (!timer)
        return;
    CFRunLoopRef loop = attachedLoop(timer->loop);
    if (!loop) {
        timer->fireDate.store(fireDate);
        return;
    }
    {
        // A waiting loop worked out its wait from the old date and would oversleep an earlier one,
        // so the date changes under its mutex and wakes it.
        std::lock_guard<std::mutex> guard(loop->mutex);
        timer->fireDate.store(fireDate);
        loop->wokenUp = true;
        loop->changed.notify_all();
    }
    CFRelease(loop);
}

CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer)
{
    return timer ? timer->fireDate.load() : 0;
}

void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer)
{
    if (!timer)
        return;
    timer->valid.store(false);
    if (CFRunLoopRef loop = attachedLoop(timer->loop)) {
        detachTimer(loop, timer);
        CFRelease(loop);
    }
}

Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer)
{
    return timer && timer->valid.load();
}

void CFRunLoopAddTimer(CFRunLoopRef loop, CFRunLoopTimerRef timer, CFRunLoopMode)
{
    if (!loop || !timer || !timer->valid.load())
        return;
    {
        std::lock_guard<std::mutex> guard(attachLock());
        // A second add is ignored, even to the same loop, so the timer has one list entry and the
        // loop one reference.
        if (timer->loop)
            return;
        timer->loop = loop;
    }
    CFRetain(timer);
    std::lock_guard<std::mutex> guard(loop->mutex);
    loop->timers.push_back(timer);
    loop->wokenUp = true;
    loop->changed.notify_all();
}

void CFRunLoopRemoveTimer(CFRunLoopRef loop, CFRunLoopTimerRef timer, CFRunLoopMode)
{
    if (loop && timer)
        detachTimer(loop, timer);
}
