#include "CoTimer.h"

#include "CoConditionSignal.h"
#include "CoForcedUnwind.h"
#include "CoLock.h"
#include "CoMsg.h"
#include "CoThread.h"
#include "CoTime.h"
#include "envVar.h"
#include "macros.h"

#include <climits>
#include <exception>
#include <list>
#include <string>
#include <vector>

namespace Velorin {

namespace {

EnvVar<int> s_timerFactor = makeEnvVar<int>("CO_TIMER_FACTOR", 1);
RegEnvVar<int> s_regTimerFactor(__FILE__, s_timerFactor);
EnvVar<bool> s_timerDebug = makeEnvVar<bool>("CO_TIMER_DEBUG", false);
RegEnvVar<bool> s_regTimerDebug(__FILE__, s_timerDebug);

std::atomic<uint32_t> s_lastTimerId{0};

bool debug()
{
    return s_timerDebug.getValue();
}

const int WAIT_FOREVER_MS = INT_MAX;  // 2 147 483 647 ms

struct Entry {
    uint32_t number;
    CoTimer* timer;
};

} // namespace

struct CoTimer::Monitor::Imp {
    Imp() : thread(nullptr), lock(1), stop(false), changed(false), firing(nullptr) {}

    CoThread* thread;
    CoConditionSignal signal;    // the thread sleeps on it
    std::list<Entry> timers;     // armed timers, in arming order
    CoLock lock;                 // guards the list and the timers' state
    std::atomic<bool> stop;
    bool changed;                // a timer was armed; under the signal's mutex
    CoTimer* firing;             // the timer whose timeout() runs; under the lock

    // Removes the entry of timer, if any; the lock is held.
    void remove(CoTimer* timer)
    {
        for (auto it = timers.begin(); it != timers.end(); ++it) {
            if (it->number == timer->number_) {
                timers.erase(it);
                return;
            }
        }
    }

    // Wakes the thread so that it looks at the list again.
    void wake()
    {
        signal.lock();
        changed = true;
        signal.signal();
        signal.unlock();
    }

    int scan();
    static void run(void* data);
};

namespace {

// The monitor whose thread is the calling thread; that thread holds its
// monitor's lock whenever a timer's code runs on it.
thread_local CoTimer::Monitor::Imp* tl_monitorThreadOf = nullptr;

} // namespace

// ------------------------------------------------------------------ timer

CoTimer::CoTimer()
    : number_(getNewId()), expiry_(0), running_(false), mon_(nullptr)
{
}

CoTimer::~CoTimer()
{
    stop();
}

void CoTimer::timeout()
{
}

const char* CoTimer::id() const
{
    return "";
}

uint32_t CoTimer::getNewId()
{
    return ++s_lastTimerId;
}

void CoTimer::stop()
{
    Monitor* mon = mon_.load();
    if (!mon) {
        return;
    }
    Monitor::Imp* imp = mon->imp_;
    // On the monitor thread (a timer's code) the lock is already held.
    const bool onMonitorThread = tl_monitorThreadOf == imp;
    if (!onMonitorThread) {
        imp->lock.get();
    }
    if (running_) {
        if (debug()) {
            CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)("Removing timer %u", number_);
        }
        imp->remove(this);
        running_ = false;
    }
    if (imp->firing == this) {
        // Stopped (or deleted) from its own timeout(): the monitor must not
        // touch it afterwards.
        imp->firing = nullptr;
    }
    // The timer no longer refers to the monitor, which may go away first.
    mon_ = nullptr;
    if (!onMonitorThread) {
        imp->lock.release();
    }
}

// ---------------------------------------------------------------- monitor

CoTimer::Monitor::Monitor(const char* name)
    : imp_(new Imp)
{
    const std::string threadName = std::string(name ? name : "Unnamed") + " (Velorin)";
    imp_->thread = CoThreadMgr::getInstance().createThread(
        threadName.c_str(), CoThread::UNMANAGED_THREAD, &Imp::run, imp_);
}

CoTimer::Monitor::~Monitor()
{
    imp_->signal.lock();
    imp_->stop = true;
    imp_->signal.signal();
    imp_->signal.unlock();
    imp_->thread->wait();
    delete imp_->thread;
    imp_->thread = nullptr;

    {
        CoLockGuard guard(imp_->lock);
        for (Entry& entry : imp_->timers) {
            entry.timer->running_ = false;
            entry.timer->mon_ = nullptr;
        }
        imp_->timers.clear();
    }
    delete imp_;
}

void CoTimer::Monitor::start(CoTimer* handler, unsigned int seconds)
{
    KZ_ASSERT(handler);
    if (handler->running_) {
        KZ_ASSERT(handler->mon_ == this);
    }

    int64_t duration = seconds;
    if (debug()) {
        duration *= s_timerFactor.getValue();
        if (duration < 0) {
            duration = 0;
        }
    }

    const bool onMonitorThread = tl_monitorThreadOf == imp_;
    if (!onMonitorThread) {
        imp_->lock.get();
    }
    imp_->remove(handler);
    handler->running_ = true;
    handler->mon_ = this;
    // 64 bits: a duration in microseconds passes 2^32 after 71 minutes.
    handler->expiry_ = CoTime::getTime() + static_cast<uint64_t>(duration) * 1000000u;
    imp_->timers.push_back(Entry{handler->number_, handler});
    if (debug()) {
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)(
            "Starting timer %u '%s'. Expires in %lu seconds", handler->number_, handler->id(),
            static_cast<unsigned long>(duration));
    }
    if (!onMonitorThread) {
        imp_->lock.release();
    }
    imp_->wake();
}

// One pass over the armed timers: calls those that have come due and
// returns how long the thread may sleep.
int CoTimer::Monitor::Imp::scan()
{
    CoLockGuard guard(lock);
    const uint64_t now = CoTime::getTime();
    int wait = WAIT_FOREVER_MS;
    std::vector<CoTimer*> due;

    for (auto it = timers.begin(); it != timers.end() && !stop;) {
        CoTimer* timer = it->timer;
        if (debug()) {
            const uint64_t toGo = timer->expiry_ > now ? (timer->expiry_ - now) / 1000 : 0;
            CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)(
                "Timer %u '%s' expires %s [in %lu ms]%s", it->number, timer->id(),
                CoTime::getTimeStr(timer->expiry_, nullptr).c_str(),
                static_cast<unsigned long>(toGo), timer->running_ ? "" : " [timed out]");
        }
        if (timer->expiry_ < now) {
            due.push_back(timer);
            it = timers.erase(it);
            continue;
        }
        // Rounded up: sleeping short of the expiry would only spin.
        const uint64_t leftMs = (timer->expiry_ - now + 999) / 1000;
        if (leftMs < static_cast<uint64_t>(wait)) {
            wait = static_cast<int>(leftMs);
        }
        ++it;
    }

    for (CoTimer* timer : due) {
        // A timeout called before may have stopped or re-armed this one.
        if (!timer->running_ || timer->expiry_ >= now) {
            continue;
        }
        if (debug()) {
            KZ_ASSERT(timer->running_);
            CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)(
                "Timer %u '%s' timeout...", timer->number_, timer->id());
        }
        timer->running_ = false;
        firing = timer;
        // The timer thread serves every timer: what one timeout throws ends
        // only that call. (The timer may be gone by then: only its number
        // is named.)
        const uint32_t number = timer->number_;
        try {
            timer->timeout();
        } catch (const std::exception& e) {
            CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)(
                "Timer %u timeout failed: %s", number, e.what());
        } catch (...) {
            // A cancelled thread's unwinding (abi::__forced_unwind, which is
            // no C++ exception) goes on to the thread's start.
            CO_RETHROW_FORCED_UNWIND();
            CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)("Timer %u timeout failed", number);
        }
        if (firing == timer) {
            firing = nullptr;
            // Unless it re-armed itself, the fired timer is done with this
            // monitor. A stop() from another thread waited for the lock,
            // so the timer was not deleted under its timeout().
            if (!timer->running_) {
                timer->mon_ = nullptr;
            }
        }
    }
    return wait;
}

void CoTimer::Monitor::Imp::run(void* data)
{
    Imp* mon = static_cast<Imp*>(data);
    KZ_ASSERT(mon);
    tl_monitorThreadOf = mon;
    while (!mon->stop) {
        const int wait = mon->scan();
        mon->signal.lock();
        // A timer armed since the scan set changed: look again at once
        // instead of sleeping past its expiry.
        if (!mon->stop && !mon->changed) {
            if (debug()) {
                CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)(
                    "Waiting %d ms for next timeout", wait);
            }
            int ms = wait;
            mon->signal.waitForSignal(&ms);
        }
        mon->changed = false;
        mon->signal.unlock();
    }
    tl_monitorThreadOf = nullptr;
}

} // namespace Velorin
