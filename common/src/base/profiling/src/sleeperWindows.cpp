/*
 * Sleeps whole milliseconds, either through Sleep() or by waiting for an event that a one-shot
 * multimedia timer sets. Both sleepers convert their time with sleepMilliseconds(), so they refuse
 * the same values. In the high-resolution sleeper each thread finds its own event through a slot,
 * while a shared list keeps every holder for the destructor. The critical section guards that list
 * and the timer calls and is released before a thread waits.
 */
#include "sleeperWindows.h"

#include "TLS.h"

#include <windows.h>
#include <mmsystem.h>

#include <cmath>
#include <vector>

namespace {

// Milliseconds of a sleep, or -1 when the time cannot be slept: negative,
// not finite, or as long as the system's "wait without end" or longer.
long long sleepMilliseconds(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0.0)
        return -1;
    // Rounds down: 0.0025 s gives 2 ms, and 0.0009 s gives 0, which the callers count as slept.
    const double ms = std::floor(seconds * 1000.0);
    // Staying below INFINITE (0xFFFFFFFF) also makes the result fit the 32-bit casts in the
    // callers.
    if (ms >= static_cast<double>(INFINITE))
        return -1;
    return static_cast<long long>(ms);
}

double secondsPerTick()
{
    LARGE_INTEGER frequency;
    if (!::QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0)
        return 0.0;
    return 1.0 / static_cast<double>(frequency.QuadPart);
}

double performanceCounterSeconds(double perTick)
{
    LARGE_INTEGER counter;
    if (!::QueryPerformanceCounter(&counter))
        return -1.0;
    return static_cast<double>(counter.QuadPart) * perTick;
}

} // namespace

// --- the process-wide instances ---------------------------------------------

void Sleeper::initialize()
{
    if (!_instance) {
        _instance = new SleeperWindows;
        _highResInstance = new SleeperHighResWindows;
    }
}

void Sleeper::finalize()
{
    delete _instance;
    delete _highResInstance;
    _instance = nullptr;
    _highResInstance = nullptr;
}

Sleeper* Sleeper::getHighResInstance()
{
    // The cast relies on initialize() storing a SleeperHighResWindows in this pointer.
    if (_highResInstance)
        static_cast<SleeperHighResWindows*>(_highResInstance)->prepareThread();
    return _highResInstance;
}

// --- system sleep -----------------------------------------------------------

double SleeperWindows::getCurrentTime()
{
    // The counter's frequency is fixed while the system runs, so one query serves all calls.
    static const double perTick = secondsPerTick();
    return performanceCounterSeconds(perTick);
}

double SleeperWindows::getResolution()
{
    DWORD adjustment = 0;
    DWORD increment = 0;
    BOOL disabled = FALSE;
    if (!::GetSystemTimeAdjustment(&adjustment, &increment, &disabled))
        return -1.0;
    return static_cast<double>(increment) * 1e-7;
}

bool SleeperWindows::sleep(double seconds)
{
    const long long ms = sleepMilliseconds(seconds);
    if (ms < 0)
        return false;
    if (ms > 0)
        ::Sleep(static_cast<DWORD>(ms));
    return true;
}

// --- high resolution ----------------------------------------------------------

namespace {

// One thread's wake-up event, reached from that thread's slot and from the shared list, which is
// where it gets freed.
struct EventHolder {
    HANDLE event;
};

} // namespace

// `holders` owns the events of all threads prepared here, so an event lasts until the sleeper is
// destroyed, even when its thread ends earlier. Additions to it are made inside `section`.
struct SleeperHighResWindows::Imp {
    std::vector<EventHolder*> holders;
    CRITICAL_SECTION section;
    UINT period;
    double perTick;
    Velorin::TLSBase slot;
};

SleeperHighResWindows::StartTimerFn SleeperHighResWindows::startTimer = &SleeperHighResWindows::startMultimediaTimer;

unsigned SleeperHighResWindows::startMultimediaTimer(unsigned ms, unsigned resolution, void* event)
{
    // With TIME_CALLBACK_EVENT_SET the system takes the callback argument as an event handle and
    // sets it when the time is up, hence the cast.
    return ::timeSetEvent(ms, resolution, reinterpret_cast<LPTIMECALLBACK>(event), 0,
                          TIME_ONESHOT | TIME_CALLBACK_EVENT_SET);
}

SleeperHighResWindows::SleeperHighResWindows() : _imp(new Imp)
{
    ::InitializeCriticalSection(&_imp->section);
    ::EnterCriticalSection(&_imp->section);
    TIMECAPS caps;
    // If the device cannot be queried, 1 ms is used. The value is kept because timeEndPeriod()
    // must be given the same period as timeBeginPeriod().
    _imp->period = ::timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR ? caps.wPeriodMin : 1;
    ::timeBeginPeriod(_imp->period);
    ::LeaveCriticalSection(&_imp->section);
    _imp->perTick = secondsPerTick();
}

SleeperHighResWindows::~SleeperHighResWindows()
{
    // No thread may still be sleeping through this object, since its event is closed and its
    // holder deleted here.
    for (EventHolder* holder : _imp->holders) {
        ::CloseHandle(holder->event);
        delete holder;
    }
    ::timeEndPeriod(_imp->period);
    ::DeleteCriticalSection(&_imp->section);
    delete _imp;
}

void SleeperHighResWindows::prepareThread()
{
    if (_imp->slot.get())
        return;
    // Auto-reset and initially unset: the wait that ends a sleep also clears the event, so the
    // thread can use it again for its next sleep.
    HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // The slot stays empty, so sleepMs() starts no timer and the next call tries again to make the
    // event.
    if (event == nullptr)
        return;
    EventHolder* holder = new EventHolder{event};
    _imp->slot.set(holder);
    ::EnterCriticalSection(&_imp->section);
    _imp->holders.push_back(holder);
    ::LeaveCriticalSection(&_imp->section);
}

double SleeperHighResWindows::getCurrentTime()
{
    return performanceCounterSeconds(_imp->perTick);
}

double SleeperHighResWindows::getResolution()
{
    ::EnterCriticalSection(&_imp->section);
    TIMECAPS caps;
    const bool ok = ::timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR;
    ::LeaveCriticalSection(&_imp->section);
    return ok ? static_cast<double>(caps.wPeriodMin) / 1000.0 : -1.0;
}

bool SleeperHighResWindows::sleep(double seconds)
{
    return sleepMs(seconds, true);
}

bool SleeperHighResWindows::sleepIfPossible(double seconds)
{
    return sleepMs(seconds, false);
}

bool SleeperHighResWindows::sleepMs(double seconds, bool fallBack)
{
    const long long ms = sleepMilliseconds(seconds);
    if (ms < 0)
        return false;
    if (ms == 0)
        return true;
    // A thread that never asked for the instance itself gets its event now.
    prepareThread();
    // Null when the event could not be made. The timer id is then 0 and the function returns
    // before the wait, which needs a holder.
    EventHolder* holder = static_cast<EventHolder*>(_imp->slot.get());

    ::EnterCriticalSection(&_imp->section);
    // The lock covers the start of the timer but not the wait; held through the wait, it would
    // make other threads sleep one after another.
    const unsigned timer =
        holder ? startTimer(static_cast<unsigned>(ms), _imp->period, holder->event) : 0;
    ::LeaveCriticalSection(&_imp->section);
    if (timer == 0) {
        // No timer will set the event: never wait for it.
        if (!fallBack)
            return false;
        ::Sleep(static_cast<DWORD>(ms));
        return true;
    }
    ::WaitForSingleObject(holder->event, INFINITE);
    ::EnterCriticalSection(&_imp->section);
    ::timeKillEvent(timer);
    ::LeaveCriticalSection(&_imp->section);
    return true;
}
