// Win32 threads: the thread object's life cycle, its priority through two
// tables of Win32 thread priorities, processor affinity, and the Windows
// thread manager.
#include "CoThreadWindows.h"

#include "CoMsg.h"
#include "CoThreadPlatform.h"
#include "macros.h"

#include <windows.h>
#include <process.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

// Runs CoTask objects on Win32 threads and keeps the manager's record of the thread it treats as
// main. A thread object is built idle, gets its OS thread in start, runs its task in execute and
// is marked dead by wait or cancel; _lock guards those state changes and is let go while task code
// runs. Priority levels go to Win32 through two shared tables and are read back by searching the
// same tables. The policy belongs to the process, so other threads ask the main thread's object
// for it. The manager must be constructed on the thread meant to be main, because its constructor
// records the calling thread's id before it builds the main object. New threads inherit level,
// policy and processor from the thread that creates them.
#define CO_LOG(post) ::Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, ::Velorin::CoMsg::post)

namespace Velorin {

namespace {

// Set to any value, KZ_THREAD_DEBUG turns the debug messages on; read once
// at load.
const bool s_threadDebug = std::getenv("KZ_THREAD_DEBUG") != nullptr;

// The thread that loads the library, then the one that makes the manager.
DWORD s_mainThreadId = ::GetCurrentThreadId();

// Passed to _beginthreadex without the reservation flag, so it sets the initial commit, 65536
// bytes, and not the limit of the stack.
const unsigned STACK_COMMIT_BYTES = 64 * 1024;

// Bits of a Win32 affinity mask (32 on 32-bit Windows).
const int AFFINITY_BITS = static_cast<int>(sizeof(DWORD_PTR) * CHAR_BIT);

const char* policyName(CoThread::PolicyType policy)
{
    return policy == CoThread::REALTIME_RR ? "RR" : "TS";
}

// Levels index the priority tables directly, so a level has to pass this test before any lookup.
// The cast to int also lets a negative value be caught.
bool validPriority(CoThreadPriority prio)
{
    return static_cast<int>(prio) >= 0 && static_cast<int>(prio) < CoThread::NUM_PRIO_LEVELS;
}

// Returns the live table, not a copy: entries replaced by setPrioLevels count from the next lookup
// on.
const int* tableOf(CoThread::PolicyType policy)
{
    return policy == CoThread::REALTIME_RR ? CoThreadWindows::PRIORITY_RT_VALUES
                                           : CoThreadWindows::PRIORITY_TS_VALUES;
}

// Win32 errors are unsigned DWORDs, while the log formats use %i and the methods return int.
int errorCode(DWORD error)
{
    return static_cast<int>(error);
}

} // namespace

// Indexed by priority level. Several levels share a Win32 value, so reading back is not exact:
// level 3 sets -1, which is read back as level 2, the first entry holding -1.
int CoThreadWindows::PRIORITY_RT_VALUES[NUM_PRIO_LEVELS] = {-15, -2, -1, -1, 0, 1, 1, 2, 2, 15};
int CoThreadWindows::PRIORITY_TS_VALUES[NUM_PRIO_LEVELS] = {-15, -2, -1, -1, 0, 1, 1, 2, 2, 15};

// Asks the system and not the manager, so it also works on threads that have no CoThread object.
int coThreadIdForLog()
{
    return static_cast<int>(::GetCurrentThreadId());
}

// --- construction -----------------------------------------------------------

CoThreadWindows::CoThreadWindows(CoTask* task, const char* name, ThreadType type, PolicyType policy,
                                 CoThreadPriority prio, int cpu)
    : CoThread(task, name, type, policy, prio, cpu), _state(IDLE), _lock(1), _threadId(0), _handle(nullptr)
{
    if (s_threadDebug)
        CO_LOG(postDebug)("Creating thread '%s' with inherited policy %s, prio %i, cpu %i\n", getName(),
                          policyName(policy), validPriority(prio) ? tableOf(policy)[prio] : 0, cpu);
    // The main thread already exists, so there is nothing to start: the object takes the recorded
    // id and opens a real handle to it. GetCurrentThread would not do, since its pseudo handle
    // means whichever thread uses it.
    if (type == MAIN_THREAD) {
        _state = RUNNING;
        _threadId = s_mainThreadId;
        _handle = ::OpenThread(THREAD_ALL_ACCESS, FALSE, s_mainThreadId);
        if (_handle == nullptr) {
            CO_LOG(postError)("Unable to get main thread : %i", errorCode(::GetLastError()));
            KZ_HARD_ASSERT(_handle != nullptr);
        }
    } else {
        _state = IDLE;
    }
    // Done last, so the task is handed an object whose state, id and handle are already set.
    if (_task)
        _task->attach(this);
}

CoThreadWindows::~CoThreadWindows()
{
    if (_task)
        _task->detach(this);
    // Closing the handle frees only the reference and does not end the OS thread. A thread still
    // in execute uses this object, so it must have ended before the object is destroyed.
    if (_handle)
        ::CloseHandle(_handle);
    _handle = nullptr;
}

// --- life cycle -------------------------------------------------------------

void CoThreadWindows::start()
{
    // Held until start returns. The new thread blocks on it at the top of execute, so the task
    // cannot run before the id, handle, state, priority and processor are in place.
    CoLockGuard guard(_lock);
    KZ_HARD_ASSERT(_type != MAIN_THREAD);
    KZ_HARD_ASSERT(_state != RUNNING);

    // A thread started again after it ended: its old handle goes.
    if (_handle) {
        ::CloseHandle(_handle);
        _handle = nullptr;
    }

    // The stack size is what is committed at first; the reservation stays
    // the program's default, so deep stacks still grow.
    unsigned id = 0;
    // Returns 0 on failure and reports through errno, not GetLastError. It is used in place of
    // CreateThread so that the C runtime sets up and frees its per-thread data.
    const uintptr_t handle = ::_beginthreadex(nullptr, STACK_COMMIT_BYTES, &CoThreadWindows::executeCb, this, 0, &id);
    if (handle == 0) {
        CO_LOG(postError)("Error creating thread: %i", errno);
        KZ_HARD_ASSERT(handle != 0);
    }
    _threadId = id;
    _handle = reinterpret_cast<void*>(handle);
    // Must come before the two calls below: in any other state they only store their values and
    // never reach the OS thread.
    _state = RUNNING;

    int rc = setSchedulingNoLock(getPriority(), _policy);
    KZ_HARD_ASSERT(rc == 0);
    rc = setCpuNoLock(getCpu(), false);
    KZ_HARD_ASSERT(rc == 0);
    // The new thread's first step takes _lock: its task runs only now.
}

// Has the static __stdcall form _beginthreadex asks for; arg is the object that start passed as
// this.
unsigned __stdcall CoThreadWindows::executeCb(void* arg)
{
    KZ_HARD_ASSERT(arg != nullptr);
    static_cast<CoThreadWindows*>(arg)->execute();
    return 0;
}

void CoThreadWindows::execute()
{
    CoLockGuard guard(_lock);
    if (s_threadDebug || std::strstr(getName(), "Job Exec") == nullptr)
        CO_LOG(postNotice)("Registered thread '%s' [ %i ]", getName(), static_cast<int>(_threadId));
    // The lock is dropped while the task runs, otherwise stop, isRunning and wait would block for
    // the task's whole life. It is taken again before the state changes. Without a task the thread
    // goes straight to WAITING_TO_DIE.
    if (_task) {
        guard.release();
        _task->execute(this);
        guard.get();
    }
    if (s_threadDebug)
        CO_LOG(postDebug)("Finished running thread '%s'", getName());
    _state = WAITING_TO_DIE;
}

void CoThreadWindows::stop()
{
    CoLockGuard guard(_lock);
    KZ_HARD_ASSERT(_type != MAIN_THREAD);
    // Called without the lock, so the task's stop may take its time or call back into this object.
    // The state stays as it is; it changes when the task returns from execute.
    if (_task) {
        guard.release();
        _task->stop(this);
        guard.get();
    }
}

void CoThreadWindows::wait()
{
    CoLockGuard guard(_lock);
    KZ_DEV_ASSERT(_type == MANAGED_THREAD || _type == UNMANAGED_THREAD);
    // An idle or dead thread returns at once, so a second wait after a finished one does nothing.
    if (_state == RUNNING || _state == WAITING_TO_DIE) {
        // The handle is copied under the lock and the lock is released before blocking: the ending
        // thread needs _lock to set WAITING_TO_DIE, and holding it here would deadlock both.
        HANDLE handle = _handle;
        guard.release();
        if (::WaitForSingleObject(handle, INFINITE) != WAIT_OBJECT_0) {
            CO_LOG(postError)("Failed to wait for thread terminaison for thread '%s' [ %i ] : %i", getName(),
                              static_cast<int>(_threadId), errorCode(::GetLastError()));
            KZ_HARD_ASSERT(false);
        }
        guard.get();
        _state = DEAD;
    }
}

int CoThreadWindows::cancel()
{
    // Kept from the state test to the change to DEAD, so execute cannot move the state in between.
    // A thread that is still RUNNING is ended wherever it stands, without unwinding its stack or
    // running destructors.
    CoLockGuard guard(_lock);
    if (s_threadDebug)
        CO_LOG(postDebug)("Stopping thread '%s' [ %i ]", getName(), static_cast<int>(_threadId));
    KZ_DEV_ASSERT(_type == MANAGED_THREAD || _type == UNMANAGED_THREAD);
    if ((_type == MANAGED_THREAD || _type == UNMANAGED_THREAD) && (_state == RUNNING || _state == WAITING_TO_DIE)) {
        // A thread whose task returned (WAITING_TO_DIE) is on its way out and
        // needs nothing of _lock any more: it is joined, never terminated.
        // Killed in its exit path it may hold the loader lock or a heap lock,
        // and the next thread the process creates would hang on it. A thread
        // that already ended may refuse to be terminated: it is as dead as asked.
        const bool ended = _state == WAITING_TO_DIE || ::WaitForSingleObject(_handle, 0) == WAIT_OBJECT_0;
        if (!ended && !::TerminateThread(_handle, 0)) {
            CO_LOG(postError)("Failed to terminate thread '%s' [ %i ] : %i", getName(), static_cast<int>(_threadId),
                              errorCode(::GetLastError()));
            KZ_HARD_ASSERT(false);
        }
        // Termination completes asynchronously: the object must not be
        // deleted while the thread may still touch it.
        ::WaitForSingleObject(_handle, INFINITE);
        if (s_threadDebug)
            CO_LOG(postDebug)("Thread '%s' [ %i ], has been terminated", getName(), static_cast<int>(_threadId));
        _state = DEAD;
    }
    return 0;
}

bool CoThreadWindows::equal(CoThread* other)
{
    CoLockGuard guard(_lock);
    // getId takes no lock, so calling it on this object while _lock is held cannot block.
    return other != nullptr && other->getId() == getId();
}

bool CoThreadWindows::isRunning()
{
    CoLockGuard guard(_lock);
    return isRunningNoLock();
}

CoThread::ThreadIdType CoThreadWindows::getId()
{
    return _threadId;
}

// Takes no lock, for callers that already hold _lock; isRunning is the locking form.
bool CoThreadWindows::isRunningNoLock()
{
    return _state == RUNNING;
}

bool CoThreadWindows::isAgonizingNoLock()
{
    return _state == WAITING_TO_DIE;
}

CoThreadWindows::State CoThreadWindows::getState()
{
    CoLockGuard guard(_lock);
    return _state;
}

// --- scheduling -------------------------------------------------------------

CoThread::PolicyType CoThreadWindows::getPolicy()
{
    // The main object holds the process's policy; the others ask it, so a policy change there
    // shows in every thread object at once. This takes no _lock of its own, which lets
    // setSchedulingNoLock call it with the lock held.
    if (_type == MAIN_THREAD)
        return CoThread::getPolicy();
    CoThread* mainThread = CoThreadMgr::getInstance().getMainThread();
    KZ_HARD_ASSERT(mainThread != nullptr);
    return mainThread->getPolicy();
}

int CoThreadWindows::setScheduling(CoThreadPriority prio, PolicyType policy)
{
    CoLockGuard guard(_lock);
    return setSchedulingNoLock(prio, policy);
}

int CoThreadWindows::setSchedulingNoLock(CoThreadPriority prio, PolicyType policy)
{
    if (!validPriority(prio))
        return ERROR_INVALID_PARAMETER;
    // Without a running OS thread the values are only stored; start applies them later.
    if (_state != RUNNING)
        return CoThread::setScheduling(prio, policy);

    if (s_threadDebug)
        CO_LOG(postDebug)("Thread '%s' [ %i ] : setting priority/policy to %i/%i", getName(),
                          static_cast<int>(_threadId), static_cast<int>(prio), static_cast<int>(policy));

    // A policy change means changing the priority class of the whole process. From another
    // thread's object it is refused with a warning, but the level is still applied under the
    // current policy.
    if (policy != getPolicy()) {
        if (_type != MAIN_THREAD) {
            CO_LOG(postWarning)("Cannot set scheduling of thread. Must be the main thread to be able to change policy");
        } else {
            const DWORD priorityClass = policy == REALTIME_RR ? REALTIME_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS;
            if (::SetPriorityClass(::GetCurrentProcess(), priorityClass))
                CoThread::setScheduling(getPriority(), policy);
            else
                CO_LOG(postError)("Unable to set priority class for main thread: %i", errorCode(::GetLastError()));
        }
    }

    // Read again because the change above may have succeeded, failed or been refused. The table
    // must match the class the process really has, and this policy, not the requested one, is what
    // gets stored.
    const PolicyType effective = getPolicy();
    if (!::SetThreadPriority(_handle, tableOf(effective)[prio])) {
        const DWORD error = ::GetLastError();
        CO_LOG(postError)("Unable to set priority of thread '%s' [ %i ] : %i", getName(), static_cast<int>(_threadId),
                          errorCode(error));
        return errorCode(error);
    }
    if (s_threadDebug)
        CO_LOG(postDebug)("Thread '%s' [ %i ] : set thread priority/policy to %i/%i", getName(),
                          static_cast<int>(_threadId), static_cast<int>(prio), static_cast<int>(effective));
    return CoThread::setScheduling(prio, effective);
}

int CoThreadWindows::getSchedulingForThreadId(ThreadIdType id, CoThreadPriority& prio, PolicyType& policy)
{
    // Defaults that stay in place when a call below fails, so callers that ignore the return code
    // still get usable values.
    prio = PRIORITY_1;
    policy = NON_REALTIME;
    HANDLE thread = ::OpenThread(THREAD_QUERY_INFORMATION, FALSE, static_cast<DWORD>(id));
    const int win32Priority = thread ? ::GetThreadPriority(thread) : THREAD_PRIORITY_ERROR_RETURN;
    // Saved before CloseHandle, which could overwrite the thread's last error.
    const DWORD threadError = ::GetLastError();
    if (thread)
        ::CloseHandle(thread);
    if (win32Priority == THREAD_PRIORITY_ERROR_RETURN) {
        CO_LOG(postError)("Unable to get thread priority for thread %i : %i", static_cast<int>(id),
                          errorCode(threadError));
        return errorCode(threadError);
    }
    const DWORD priorityClass = ::GetPriorityClass(::GetCurrentProcess());
    if (priorityClass == 0) {
        const DWORD error = ::GetLastError();
        CO_LOG(postError)("Unable to get thread priority class for thread %i : %i", static_cast<int>(id),
                          errorCode(error));
        return errorCode(error);
    }
    convertFromSchedParams(priorityClass, win32Priority, policy, prio);
    if (s_threadDebug)
        CO_LOG(postDebug)("Thread %i : got policy/prio to %i/%i\n", static_cast<int>(id), static_cast<int>(policy),
                          static_cast<int>(prio));
    return 0;
}

// With the default tables, Win32 priority 1 matches levels 5 and 6 and gives 5. A value of 8 is 6
// away from 2 and 7 away from 15, so it gives level 7, the first one holding 2.
void CoThreadWindows::convertFromSchedParams(unsigned long priorityClass, int win32Priority, PolicyType& policy,
                                             CoThreadPriority& prio)
{
    policy = priorityClass == REALTIME_PRIORITY_CLASS ? REALTIME_RR : NON_REALTIME;
    const int* table = tableOf(policy);
    // The exact entry when a table holds it; otherwise (a host thread set
    // to a priority the tables do not use) the nearest one, the lower level
    // on a tie.
    int best = 0;
    long bestDistance = LONG_MAX;
    for (int i = 0; i < NUM_PRIO_LEVELS; ++i) {
        const long distance = std::labs(static_cast<long>(table[i]) - win32Priority);
        // The strict comparison keeps the first of equal distances, which is how the lowest level
        // wins among duplicates and ties.
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    prio = static_cast<CoThreadPriority>(best);
}

// --- processor affinity -----------------------------------------------------

bool CoThreadWindows::isCpuAffinitySupported()
{
    return true;
}

int CoThreadWindows::setCpu(int cpu, bool force)
{
    CoLockGuard guard(_lock);
    return setCpuNoLock(cpu, force);
}

int CoThreadWindows::setCpuNoLock(int cpu, bool force)
{
    // A processor the mask cannot name, or the process may not use, is
    // refused before any shift.
    if (cpu < CPU_RUNANYWHERE || cpu >= AFFINITY_BITS)
        return ERROR_INVALID_PARAMETER;
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    const bool haveProcessMask = ::GetProcessAffinityMask(::GetCurrentProcess(), &processMask, &systemMask) != 0;
    // Kept at once, since later calls may replace the last error. A failed query matters only if
    // the mask is needed: an idle thread with CPU_RUNANYWHERE still stores its value.
    const DWORD maskError = haveProcessMask ? 0 : ::GetLastError();
    if (cpu != CPU_RUNANYWHERE) {
        if (!haveProcessMask)
            return errorCode(maskError);
        // With a process mask of 5 (processors 0 and 2), cpu 2 tests bit 4 and passes, while cpu 1
        // tests bit 2 and is refused. The 1 is widened first because shifting a plain int would
        // overflow for high processors.
        if ((processMask & (static_cast<DWORD_PTR>(1) << cpu)) == 0)
            return ERROR_INVALID_PARAMETER;
    }

    if (_state == RUNNING) {
        DWORD_PTR mask;
        if (cpu == CPU_RUNANYWHERE) {
            if (!haveProcessMask) {
                CO_LOG(postError)("Unable to set thread cpu affinity to %i: %i", -1, errorCode(maskError));
                KZ_HARD_ASSERT(haveProcessMask);
            }
            // Running anywhere means every processor the process may use; Win32 rejects a thread
            // mask that goes beyond the process mask.
            mask = processMask;
        } else {
            mask = static_cast<DWORD_PTR>(1) << cpu;
        }
        if (::SetThreadAffinityMask(_handle, mask) == 0) {
            const DWORD error = ::GetLastError();
            CO_LOG(postError)("Unable to set thread cpu affinity to %i: %i", cpu, errorCode(error));
            return errorCode(error);
        }
    }
    // Reached only once the system has accepted the mask or the thread is not running, so a
    // refused processor never replaces the stored one.
    return CoThread::setCpu(cpu, force);
}

int CoThreadWindows::getCpuForThreadId(ThreadIdType id)
{
    HANDLE thread = ::OpenThread(THREAD_QUERY_INFORMATION | THREAD_SET_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (thread == nullptr) {
        CO_LOG(postError)("Unable to get thread policy/prio : %i", errorCode(::GetLastError()));
        return -1;
    }
    // Win32 has no call that reads a thread's affinity, but setting one returns the previous mask.
    // The thread is therefore confined to processor 0 for a moment and then given its old mask
    // back, which is why the handle needs set as well as query rights.
    const DWORD_PTR previous = ::SetThreadAffinityMask(thread, 1);
    if (previous == 0) {
        CO_LOG(postError)("Unable to get thread cpu affinity : %i", errorCode(::GetLastError()));
        ::CloseHandle(thread);
        return -1;
    }
    if (::SetThreadAffinityMask(thread, previous) == 0) {
        CO_LOG(postError)("Unable to restore thread cpu affinity : %i", errorCode(::GetLastError()));
        KZ_HARD_ASSERT(false);
    }
    ::CloseHandle(thread);
    int found = -1;
    for (int i = 0; i < AFFINITY_BITS; ++i) {
        if (previous & (static_cast<DWORD_PTR>(1) << i)) {
            // A second set bit means the thread is not bound to one processor. A mask of 4 gives
            // 2; a mask of 6 finds processor 1, then meets bit 2 and gives -1.
            if (found != -1)
                return -1;
            found = i;
        }
    }
    return found;
}

// --- operations on the calling thread: not supported here -----------------------

bool CoThread::isCpuAffinitySupportedForCurrentThread()
{
    // A negated string literal is false, so the assertion fails on each call and carries its text
    // as the message. The other operations on the calling thread below do the same.
    KZ_HARD_ASSERT(!"Not supported on Windows");
    return false;
}

int CoThread::getCpuForCurrentThread()
{
    KZ_HARD_ASSERT(!"Not supported on Windows");
    return -1;
}

int CoThread::setCpuForCurrentThread(int)
{
    KZ_HARD_ASSERT(!"Not supported on Windows");
    return -1;
}

int CoThread::getSchedulingForCurrentThread(CoThreadPriority&, PolicyType&)
{
    KZ_HARD_ASSERT(!"Not supported on Windows");
    return -1;
}

int CoThread::setSchedulingForCurrentThread(CoThreadPriority, PolicyType)
{
    KZ_HARD_ASSERT(!"Not supported on Windows");
    return -1;
}

// --- the Windows manager -----------------------------------------------------------

CoThreadMgrWindows::CoThreadMgrWindows()
{
    // Must precede the construction below: a MAIN_THREAD object takes its id from this variable
    // and opens its handle with it.
    s_mainThreadId = ::GetCurrentThreadId();
    CoThreadPriority prio = PRIORITY_1;
    CoThread::PolicyType policy = CoThread::NON_REALTIME;
    CoThreadWindows::getSchedulingForThreadId(s_mainThreadId, prio, policy);
    // Gives -1, the same value as CPU_RUNANYWHERE, when the thread may use several processors.
    const int cpu = CoThreadWindows::getCpuForThreadId(s_mainThreadId);
    addThreadNoLock(new CoThreadWindows(nullptr, "main", CoThread::MAIN_THREAD, policy, prio, cpu));
}

CoThreadMgrWindows::~CoThreadMgrWindows() = default;

CoThread::ThreadIdType CoThreadMgrWindows::findCurrentThreadId()
{
    return ::GetCurrentThreadId();
}

CoThread* CoThreadMgrWindows::getCurrentThread()
{
    return findById(findCurrentThreadId());
}

CoThread* CoThreadMgrWindows::getMainThread()
{
    // Looks the thread up by the recorded id, so it finds the object that the constructor
    // registered.
    return findById(s_mainThreadId);
}

CoThread* CoThreadMgrWindows::createThread(std::unique_ptr<CoTask> task, const char* name, CoThread::ThreadType type)
{
    CoThreadPriority prio = PRIORITY_1;
    CoThread::PolicyType policy = CoThread::NON_REALTIME;
    int cpu = CoThread::CPU_RUNANYWHERE;
    CoThread* creator = CoThreadMgr::findCurrentThread();
    if (creator) {
        // A running creator is asked through the system, which also catches a priority changed
        // outside this class. Since levels can share a Win32 value, a creator at level 8 passes on
        // level 7 with the default tables. Otherwise its stored values are used.
        if (creator->isRunning()) {
            CoThreadWindows::getSchedulingForThreadId(creator->getId(), prio, policy);
        } else {
            prio = creator->getPriority();
            policy = creator->getPolicy();
        }
        cpu = creator->getCpu();
    } else {
        // The caller has no CoThread object, so its priority and processor are read from the OS
        // thread itself.
        const CoThread::ThreadIdType self = findCurrentThreadId();
        CoThreadWindows::getSchedulingForThreadId(self, prio, policy);
        cpu = CoThreadWindows::getCpuForThreadId(self);
        CO_LOG(postDebug)("Creating a CoThread from an unmanaged thread ID: %i\n", static_cast<int>(self));
    }
    // The unique_ptr gives up the task here and the thread object receives it as a raw pointer.
    // The new object is idle until start is called.
    CoThreadWindows* thread = new CoThreadWindows(task.release(), name, type, policy, prio, cpu);
    // A detached thread is returned without being added to the manager's threads.
    if (type != CoThread::DETACHED_THREAD)
        addThread(thread);
    return thread;
}

// Each array that is not null must hold NUM_PRIO_LEVELS entries. Running threads keep their Win32
// priority until their scheduling is next set, but reading a level back uses the new tables at
// once.
void CoThreadMgrWindows::setPrioLevels(const int* rtLevels, const int* tsLevels)
{
    for (int i = 0; i < CoThread::NUM_PRIO_LEVELS; ++i) {
        if (rtLevels)
            CoThreadWindows::PRIORITY_RT_VALUES[i] = rtLevels[i];
        if (tsLevels)
            CoThreadWindows::PRIORITY_TS_VALUES[i] = tsLevels[i];
    }
}

// Call it on the thread that is to count as main, since the manager's constructor records its
// caller.
CoThreadMgr* createThreadMgr()
{
    return new CoThreadMgrWindows();
}

} // namespace Velorin
