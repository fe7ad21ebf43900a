// POSIX threads: the thread object's life cycle, scheduling and the POSIX
// thread manager. The platform unit (CoThreadLinux) supplies thread naming,
// processor affinity and the manager factory.
#include "CoThreadPthread.h"

#include "CoMsg.h"
#include "CoProcess.h"
#include "CoSystem.h"
#include "CoThreadPlatform.h"
#include "KzRtMon.h"
#include "ScopeGuard.h"
#include "TLS.h"
#include "envVar.h"
#include "macros.h"
#include "CoPosixUtil.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#define CO_LOG(post) ::Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, ::Velorin::CoMsg::post)

namespace Velorin {

namespace {

// Counted in pages, not bytes; a value below 1 selects DEFAULT_STACK_PAGES.
EnvVar<int> KZ_PTHREAD_STACK_SIZE = makeEnvVar<int>("KZ_PTHREAD_STACK_SIZE", 0);
RegEnvVar<int> regStackSize(__FILE__, KZ_PTHREAD_STACK_SIZE);
EnvVar<bool> KZ_DISABLE_STACK_SIZE_SETTING = makeEnvVar<bool>("KZ_DISABLE_STACK_SIZE_SETTING", false);
RegEnvVar<bool> regDisableStackSize(__FILE__, KZ_DISABLE_STACK_SIZE_SETTING);
EnvVar<bool> KZ_THREAD_DEBUG = makeEnvVar<bool>("KZ_THREAD_DEBUG", false);
RegEnvVar<bool> regThreadDebug(__FILE__, KZ_THREAD_DEBUG);

const size_t DEFAULT_STACK_PAGES = 256;

// The main thread: the thread that loads the library, then the thread that
// first asks for the manager.
pthread_t initThreadId = pthread_self();

// The per-thread slots exist from load on.
struct SlotsAtLoad {
    SlotsAtLoad()
    {
        TLS<TLS_CURR_THREAD>::instance();
        TLS<TLS_MAIN_THREAD>::instance();
    }
} slotsAtLoad;

bool threadDebug()
{
    return KZ_THREAD_DEBUG.getValue();
}

pthread_t toPthread(CoThread::ThreadIdType id)
{
    return static_cast<pthread_t>(id);
}

CoThread::ThreadIdType toId(pthread_t thread)
{
    return static_cast<CoThread::ThreadIdType>(thread);
}

const char* policyName(CoThread::PolicyType policy)
{
    return policy == CoThread::REALTIME_RR ? "RR" : "TS";
}

// Guards the table lookups, since a CoThreadPriority made by a cast can hold a value outside 0 to
// 9.
bool validPriority(CoThreadPriority prio)
{
    return static_cast<int>(prio) >= 0 && static_cast<int>(prio) < CoThread::NUM_PRIO_LEVELS;
}

} // namespace

// Both tables are indexed by the CoThreadPriority value: PRIORITY_10 is 0 and gives 90, PRIORITY_1
// is 9 and gives 99. setPrioLevels can replace the entries.
int CoThreadPthread::PRIORITY_RT_VALUES[NUM_PRIO_LEVELS] = {90, 91, 92, 93, 94, 95, 96, 97, 98, 99};
// With these zeros every time-sharing level maps to the same system priority, so the level is not
// recovered when it is read back: convertFromSchedParams gives PRIORITY_10 for 0.
int CoThreadPthread::PRIORITY_TS_VALUES[NUM_PRIO_LEVELS] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// With 4096-byte pages the default is 256 * 4096 = 1048576 bytes. A result below the system
// minimum is raised to it, because pthread_attr_setstacksize refuses smaller sizes and start()
// asserts on that.
size_t CoThreadPthread::defaultStackSize()
{
    const int pages = KZ_PTHREAD_STACK_SIZE.getValue();
    const size_t count = pages < 1 ? DEFAULT_STACK_PAGES : static_cast<size_t>(pages);
    size_t size = static_cast<size_t>(CoSystem::getPageSize()) * count;
    long minimum = sysconf(_SC_THREAD_STACK_MIN);
    if (minimum <= 0)
        minimum = PTHREAD_STACK_MIN;
    if (size < static_cast<size_t>(minimum))
        size = static_cast<size_t>(minimum);
    return size;
}

int coThreadIdForLog()
{
    // Where pthread_t is wider than int the upper bits are lost, so the value labels log lines but
    // cannot be passed to findById.
    return static_cast<int>(toId(pthread_self()));
}

// --- construction -----------------------------------------------------------

CoThreadPthread::CoThreadPthread(CoTask* task, const char* name, ThreadType type, PolicyType policy,
                                 CoThreadPriority prio, int cpu)
    : CoThread(task, name, type, policy, prio, cpu), _state(IDLE), _lock(1), _threadId(0), _stackSize(0)
{
    if (threadDebug()) {
        const int* table = policy == REALTIME_RR ? PRIORITY_RT_VALUES : PRIORITY_TS_VALUES;
        CO_LOG(postDebug)("Creating thread '%s' with inherited policy %s, prio %d, cpu %d\n", getName(),
                          policyName(policy), validPriority(prio) ? table[prio] : -1, cpu);
    }
    // A new thread has no OS thread yet, so it stays IDLE with id 0 until start(). The main thread
    // already runs and never passes through start(), so it takes its state and id here.
    if (type != MAIN_THREAD) {
        _state = IDLE;
        _stackSize = defaultStackSize();
        KZ_HARD_ASSERT(_stackSize != 0);
    } else {
        _state = RUNNING;
        _threadId = toId(initThreadId);
    }
    // The task sees the object before createThread registers it, so a lookup from attach does not
    // find this thread yet.
    if (_task)
        _task->attach(this);
}

CoThreadPthread::~CoThreadPthread()
{
    // Comes first, while the object is still whole; the base destructor deletes the task
    // afterwards.
    if (_task)
        _task->detach(this);
    KZ_DEV_ASSERT(_type == MAIN_THREAD || _state != RUNNING);
    // The calling thread's cached answers must not outlive this object.
    if (TLS<TLS_CURR_THREAD>::instance().get() == this)
        TLS<TLS_CURR_THREAD>::instance().set(nullptr);
    if (TLS<TLS_MAIN_THREAD>::instance().get() == this)
        TLS<TLS_MAIN_THREAD>::instance().set(nullptr);
}

// --- life cycle -------------------------------------------------------------

void CoThreadPthread::start()
{
    // Held to the end of start(). The new thread blocks on the same lock in execute(), so it
    // cannot run its task or change _state before _threadId and RUNNING are stored.
    CoLockGuard guard(_lock);
    KZ_HARD_ASSERT(_type != MAIN_THREAD);
    KZ_HARD_ASSERT(_state != RUNNING);

    // A thread started again after its task returned: the previous OS thread
    // is joined first, so that it does not stay a zombie for ever.
    if (_state == WAITING_TO_DIE && _type != DETACHED_THREAD) {
        // Joining under the lock cannot deadlock here: the old thread set WAITING_TO_DIE in its
        // last locked section and does not need the lock again.
        int rc = pthread_join(toPthread(_threadId), nullptr);
        KZ_HARD_ASSERT(rc == 0);
        _state = DEAD;
    }

    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    KZ_HARD_ASSERT(rc == 0);
    ScopeGuard<void> destroyAttr([&attr]() { pthread_attr_destroy(&attr); });

    // When the setting is disabled, the attribute keeps the system's default stack size and
    // _stackSize goes unused.
    if (!KZ_DISABLE_STACK_SIZE_SETTING.getValue()) {
        rc = pthread_attr_setstacksize(&attr, _stackSize);
        KZ_HARD_ASSERT(rc == 0);
        if (threadDebug())
            CO_LOG(postDebug)("Thread %ld (%s): stack size set to %ld\n", static_cast<long>(_threadId), getName(),
                              static_cast<long>(_stackSize));
    }

    rc = pthread_attr_setdetachstate(&attr,
                                     _type == DETACHED_THREAD ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
    KZ_HARD_ASSERT(rc == 0);
    // The OS thread takes its scheduling from the thread that calls start(). The _policy and
    // _priority recorded at creation are not applied here, so they match when the creator also
    // starts the thread.
    rc = pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
    KZ_HARD_ASSERT(rc == 0);
    rc = pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
    // EPERM is tolerated and the thread is created with the scope the attribute already has.
    if (rc != 0 && rc != EPERM) {
        CO_LOG(postError)("Error setting scope of pthread: %s", systemErrorText(rc).c_str());
        KZ_HARD_ASSERT(rc == 0 || rc == EPERM);
    }

    pthread_t thread;
    // The new thread works on this object directly, so the object must outlive it.
    rc = pthread_create(&thread, &attr, &CoThreadPthread::executeCb, this);
    if (rc != 0) {
        CO_LOG(postError)("Error creating pthread: %s", systemErrorText(rc).c_str());
        KZ_HARD_ASSERT(rc == 0);
    }
    _threadId = toId(thread);
    // The handle is still valid even for a detached thread, which cannot have ended while it waits
    // for _lock.
    coSetThreadName(thread, getName());
    _state = RUNNING;
}

void* CoThreadPthread::executeCb(void* arg)
{
    KZ_HARD_ASSERT(arg != nullptr);
    // Deferred cancellation: a cancelled thread ends at a cancellation point,
    // where the C library releases the locks it holds (malloc, stdio, the
    // resolver), never in the middle of them.
    int oldType = 0;
    int rc = pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &oldType);
    KZ_HARD_ASSERT(rc == 0);

    CoThreadPthread* self = static_cast<CoThreadPthread*>(arg);
    KzRtMonAPI::Instance()->logUserTSTaskname(static_cast<int>(toId(pthread_self())), self->getName());
    self->execute();
    // Nobody joins a detached thread, so it frees its own object. This must come after execute()
    // has returned, because the guard in there uses the object's lock.
    if (self->_type == DETACHED_THREAD)
        delete self;
    return nullptr;
}

void CoThreadPthread::execute()
{
    CoLockGuard guard(_lock);
    // With force false and affinity reported as unsupported, this stores _cpuNb again after the
    // range check and makes no system call.
    setCpuNoLock(getCpu(), false);
    if (threadDebug() || strstr(getName(), "Job Exec") == nullptr)
        CO_LOG(postNotice)("Registered thread '%s' [ %ld ]", getName(), static_cast<long>(_threadId));
    if (_task) {
        // The task runs unlocked; otherwise stop(), isRunning() and wait() from other threads
        // would block until it ended.
        guard.release();
        _task->execute(this);
        guard.get();
    }
    if (threadDebug())
        CO_LOG(postNotice)("Finished running thread '%s' [ %ld ]", getName(), static_cast<long>(_threadId));
    // The OS thread still has to be joined, which wait(), cancel() or a new start() does. A
    // cancelled thread does not get here; cancel() sets DEAD itself.
    _state = WAITING_TO_DIE;
}

// Only passes the request to the task and returns. The state does not change until the task comes
// back from execute(), so callers follow up with wait().
void CoThreadPthread::stop()
{
    CoLockGuard guard(_lock);
    KZ_HARD_ASSERT(_type != MAIN_THREAD);
    if (_task) {
        // Unlocked so that the task's stop may call this thread's own methods, which take the
        // lock.
        guard.release();
        _task->stop(this);
        guard.get();
    }
}

void CoThreadPthread::wait()
{
    CoLockGuard guard(_lock);
    KZ_DEV_ASSERT(_type == MANAGED_THREAD || _type == UNMANAGED_THREAD);
    // A detached thread cannot be joined (and may have deleted itself).
    if (_type == DETACHED_THREAD || _type == MAIN_THREAD)
        return;
    // An IDLE thread has nothing to join and a DEAD one was joined already, so waiting again after
    // a finished wait returns at once.
    if (_state == RUNNING || _state == WAITING_TO_DIE) {
        const pthread_t thread = toPthread(_threadId);
        // The running thread needs the lock in execute() to set WAITING_TO_DIE, so joining with it
        // held would deadlock. The id is copied first, while the lock protects it.
        guard.release();
        int rc = pthread_join(thread, nullptr);
        KZ_HARD_ASSERT(rc == 0);
        guard.get();
        _state = DEAD;
    }
}

// Returns 0 once the thread has ended, and also when there was nothing to cancel: a main,
// detached, idle or dead thread. Otherwise it returns the error number of pthread_cancel and
// leaves the state alone.
int CoThreadPthread::cancel()
{
    CoLockGuard guard(_lock);
    if (threadDebug())
        CO_LOG(postDebug)("Stopping thread '%s' [ %ld ]", getName(), static_cast<long>(_threadId));
    if ((_type == UNMANAGED_THREAD || _type == MANAGED_THREAD) && (_state == RUNNING || _state == WAITING_TO_DIE)) {
        const pthread_t thread = toPthread(_threadId);
        int rc = pthread_cancel(thread);
        if (rc == 0) {
            // Success only means that the request was delivered. The join then blocks until the
            // thread reaches a cancellation point or finishes its task, and the lock is released
            // because finishing needs it.
            guard.release();
            int joined = pthread_join(thread, nullptr);
            KZ_HARD_ASSERT(joined == 0);
            guard.get();
            _state = DEAD;
            return 0;
        }
        CO_LOG(postDebug)("Unable to cancel thread '%s' [ %ld ]", getName(), static_cast<long>(_threadId));
        return rc;
    }
    return 0;
}

bool CoThreadPthread::equal(CoThread* other)
{
    CoLockGuard guard(_lock);
    CoThreadPthread* peer = dynamic_cast<CoThreadPthread*>(other);
    // A null argument or an object of another class fails the cast and compares as different.
    return peer != nullptr && peer->_threadId == _threadId;
}

bool CoThreadPthread::isRunning()
{
    CoLockGuard guard(_lock);
    // Turns false as soon as the task has returned, although the OS thread may not have been
    // joined yet.
    return _state == RUNNING;
}

CoThread::ThreadIdType CoThreadPthread::getId()
{
    // Zero before the first start(); afterwards the last id stays, even when the thread has ended.
    return _threadId;
}

bool CoThreadPthread::isRunningNoLock()
{
    return _state == RUNNING;
}

bool CoThreadPthread::isAgonizingNoLock()
{
    return _state == WAITING_TO_DIE;
}

CoThreadPthread::State CoThreadPthread::getState()
{
    CoLockGuard guard(_lock);
    return _state;
}

// --- scheduling -------------------------------------------------------------

int CoThreadPthread::setScheduling(CoThreadPriority prio, PolicyType policy)
{
    CoLockGuard guard(_lock);
    if (_state != RUNNING) {
        CO_LOG(postWarning)("Cannot set scheduling of thread.");
        return -1;
    }
    int rc = setSchedulingForThreadId(_threadId, prio, policy);
    // The recorded values change only after the system accepted them, so a refused request leaves
    // the old pair in place.
    if (rc == 0) {
        _priority = prio;
        _policy = policy;
    }
    return rc;
}

// Returns 0 or an error number. PRIORITY_1 with REALTIME_RR asks for SCHED_RR at 99 by the initial
// table, and with NON_REALTIME for SCHED_OTHER at 0.
int CoThreadPthread::setSchedulingForThreadId(ThreadIdType id, CoThreadPriority prio, PolicyType policy)
{
    if (!validPriority(prio))
        return EINVAL;
    int osPolicy;
    sched_param param;
    memset(&param, 0, sizeof(param));
    // Declared outside the branch so that it is still in scope when pthread_setschedparam runs;
    // inside the branch it would be destroyed before the call that needs the capability.
    CoCapabilityGuard capabilityGuard;
    if (policy == REALTIME_RR) {
        osPolicy = SCHED_RR;
        param.sched_priority = PRIORITY_RT_VALUES[prio];
        capabilityGuard.setCapability(CoCapability().addRealTimeThread());
    } else {
        osPolicy = SCHED_OTHER;
        param.sched_priority = PRIORITY_TS_VALUES[prio];
    }
    if (threadDebug())
        CO_LOG(postDebug)("Thread %ld: setting policy/priority to %d/%d\n", static_cast<long>(id), osPolicy,
                          param.sched_priority);
    int rc = pthread_setschedparam(toPthread(id), osPolicy, &param);
    if (rc == 0)
        return 0;
    if (rc == EPERM)
        CO_LOG(postWarning)("Unable to set thread policy: %s", systemErrorText(rc).c_str());
    else
        CO_LOG(postError)("Unable to set thread policy: %s", systemErrorText(rc).c_str());
    return rc;
}

int CoThreadPthread::getSchedulingForThreadId(ThreadIdType id, CoThreadPriority& prio, PolicyType& policy)
{
    // Set before the query so that the outputs hold a usable pair even when it fails, which
    // createThread relies on.
    prio = PRIORITY_1;
    policy = NON_REALTIME;
    int osPolicy = -1;
    sched_param param;
    memset(&param, 0, sizeof(param));
    int rc = pthread_getschedparam(toPthread(id), &osPolicy, &param);
    if (rc != 0)
        osPolicy = -1;
    if (threadDebug())
        CO_LOG(postDebug)("Thread %ld: got policy/prio to %d/%d\n", static_cast<long>(id), osPolicy,
                          param.sched_priority);
    if (rc == 0) {
        convertFromSchedParams(osPolicy, param.sched_priority, policy, prio);
        return 0;
    }
    if (rc == EPERM)
        CO_LOG(postWarning)("Unable to get thread policy: %s", systemErrorText(rc).c_str());
    else
        CO_LOG(postError)("Unable to get thread policy: %s", systemErrorText(rc).c_str());
    return rc;
}

// Maps a system pair back to a level: SCHED_RR with 95 is found at index 5 and gives PRIORITY_5.
// Any policy but SCHED_RR counts as NON_REALTIME, so SCHED_FIFO with 50 finds no match in the
// initial zero table and falls back to PRIORITY_10.
void CoThreadPthread::convertFromSchedParams(int pthreadPolicy, int pthreadPrio, PolicyType& policy,
                                             CoThreadPriority& prio)
{
    const int* table;
    const char* tableName;
    if (pthreadPolicy == SCHED_RR) {
        policy = REALTIME_RR;
        table = PRIORITY_RT_VALUES;
        tableName = "ourPRIORITY_RT_VALUES";
    } else {
        policy = NON_REALTIME;
        table = PRIORITY_TS_VALUES;
        tableName = "ourPRIORITY_TS_VALUES";
    }
    // Tested before the search, so 0 means the lowest level even after setPrioLevels has put other
    // values in the table.
    if (pthreadPrio == 0) {
        if (threadDebug())
            CO_LOG(postDebug)("convertFromSchedParams got prio 0.  Assuming PRORITY_MIN\n");
        prio = PRIORITY_10;
        return;
    }
    for (int i = 0; i < NUM_PRIO_LEVELS; ++i) {
        // The first match wins, so levels that share a system priority read back as the lowest of
        // them.
        if (table[i] == pthreadPrio) {
            prio = static_cast<CoThreadPriority>(i);
            return;
        }
    }
    if (threadDebug())
        CO_LOG(postDebug)("convertFromSchedParams couldn't find a match in %s table.  Assuming PRORITY_MIN\n",
                          tableName);
    prio = PRIORITY_10;
}

int CoThreadPthread::getSchedulingNoLock(CoThreadPriority& prio, PolicyType& policy)
{
    if (_state == RUNNING)
        return getSchedulingForThreadId(_threadId, prio, policy);
    // Without a running thread the recorded pair is handed out together with -1, so the outputs
    // are valid although the result is not 0.
    prio = _priority;
    policy = _policy;
    return -1;
}

// --- processor affinity -----------------------------------------------------

bool CoThreadPthread::isCpuAffinitySupported()
{
    return false;
}

int CoThreadPthread::getCpu()
{
    return _cpuNb;
}

int CoThreadPthread::setCpu(int cpu, bool force)
{
    CoLockGuard guard(_lock);
    return setCpuNoLock(cpu, force);
}

int CoThreadPthread::setCpuNoLock(int cpu, bool force)
{
    const int n = CoSystem::getNumLogicalProcessors();
    // With 4 processors, -1 and 0 to 3 are accepted.
    if (cpu != CPU_RUNANYWHERE && (cpu < 0 || cpu >= n))
        return -1;
    // An idle thread has no OS thread to pin, and without force an unsupported affinity is not
    // attempted; in both cases the number is only remembered.
    if (_state == IDLE || (!force && !isCpuAffinitySupported())) {
        _cpuNb = cpu;
        return 0;
    }
    // Reached with force set here, as affinity is reported unsupported. _cpuNb follows only when
    // the system took the change.
    int rc = setCpuForThreadId(_threadId, cpu);
    if (rc != 0)
        return rc;
    _cpuNb = cpu;
    return 0;
}

int CoThreadPthread::getCpuNoLock()
{
    // Affinity is reported unsupported in this class, so the test fails and the system is asked
    // about _threadId. The id must therefore belong to a live thread; createThread asks about the
    // thread it runs on.
    if (isCpuAffinitySupported() && _state != RUNNING)
        return _cpuNb;
    return getCpuForThreadId(_threadId);
}

// --- operations on the calling thread ------------------------------------------

bool CoThread::isCpuAffinitySupportedForCurrentThread()
{
    return false;
}

int CoThread::getCpuForCurrentThread()
{
    return CoThreadPthread::getCpuForThreadId(toId(pthread_self()));
}

int CoThread::setCpuForCurrentThread(int cpu)
{
    // Works on the OS thread alone, registered or not; the _cpuNb of a CoThread object for it is
    // not updated.
    return CoThreadPthread::setCpuForThreadId(toId(pthread_self()), cpu);
}

int CoThread::getSchedulingForCurrentThread(CoThreadPriority& prio, PolicyType& policy)
{
    return CoThreadPthread::getSchedulingForThreadId(toId(pthread_self()), prio, policy);
}

int CoThread::setSchedulingForCurrentThread(CoThreadPriority prio, PolicyType policy)
{
    // As with the cpu, the _priority and _policy recorded in a CoThread object keep their old
    // values.
    return CoThreadPthread::setSchedulingForThreadId(toId(pthread_self()), prio, policy);
}

// --- the POSIX manager ----------------------------------------------------------

CoThreadMgrPthread::CoThreadMgrPthread()
{
    // Must precede the construction below, because the main thread's constructor reads its id from
    // here.
    initThreadId = pthread_self();
    // Made here, once, rather than by the first threads racing each other.
    KzRtMonAPI::Instance();
    CoThread* mainThread =
        new CoThreadPthread(nullptr, "main", CoThread::MAIN_THREAD, CoThread::NON_REALTIME, PRIORITY_1,
                            CoThread::CPU_RUNANYWHERE);
    // No lock is needed: getInstance stores the pointer only after this constructor returns, so no
    // other thread can use the registry yet.
    addThreadNoLock(mainThread);
}

CoThreadMgrPthread::~CoThreadMgrPthread() = default;

CoThread::ThreadIdType CoThreadMgrPthread::findCurrentThreadId()
{
    return toId(pthread_self());
}

CoThread* CoThreadMgrPthread::getCurrentThread()
{
    TLSBase& slot = TLS<TLS_CURR_THREAD>::instance();
    CoThread* thread = static_cast<CoThread*>(slot.get());
    if (thread)
        return thread;
    // A miss leaves the slot null, so the search is repeated on the next call. An unregistered
    // thread, such as a detached one, therefore takes the registry lock each time and gets null.
    thread = findById(findCurrentThreadId());
    slot.set(thread);
    return thread;
}

CoThread* CoThreadMgrPthread::getMainThread()
{
    // The slot belongs to the calling thread, so each thread searches the registry once and then
    // answers from its own copy.
    TLSBase& slot = TLS<TLS_MAIN_THREAD>::instance();
    CoThread* thread = static_cast<CoThread*>(slot.get());
    if (thread)
        return thread;
    thread = findById(toId(initThreadId));
    slot.set(thread);
    return thread;
}

CoThread* CoThreadMgrPthread::findById(CoThread::ThreadIdType id)
{
    CoLockGuard guard(_lock);
    const bool debug = threadDebug();
    if (debug)
        CO_LOG(postDebug)("Looking for thread [ %ld ]", static_cast<long>(id));
    for (CoThread* thread : _threads) {
        KZ_HARD_ASSERT(thread != nullptr);
        if (debug)
            CO_LOG(postDebug)("Checking thread '%s' [ %ld ]", thread->getName(), static_cast<long>(thread->getId()));
        if (thread->getId() == id)
            return thread;
    }
    return nullptr;
}

CoThread* CoThreadMgrPthread::createThread(std::unique_ptr<CoTask> task, const char* name,
                                           CoThread::ThreadType type)
{
    if (type == CoThread::MAIN_THREAD) {
        CO_LOG(postError)("Cannot create a new main thread");
        KZ_DEV_ASSERT(type != CoThread::MAIN_THREAD);
        return nullptr;
    }

    // These values stand where a query below does not replace them; a creator that is not
    // registered leaves cpu at CPU_RUNANYWHERE.
    CoThreadPriority prio = PRIORITY_1;
    CoThread::PolicyType policy = CoThread::NON_REALTIME;
    int cpu = CoThread::CPU_RUNANYWHERE;
    CoThreadPthread* creator = dynamic_cast<CoThreadPthread*>(getCurrentThread());
    if (creator) {
        // The result is ignored because prio and policy are filled in either way.
        creator->getSchedulingNoLock(prio, policy);
        cpu = creator->getCpuNoLock();
    } else {
        const CoThread::ThreadIdType self = findCurrentThreadId();
        CO_LOG(postDebug)("Creating a CoThread from an unregistered thread ID: %ld", static_cast<long>(self));
        CoThreadPthread::getSchedulingForThreadId(self, prio, policy);
    }

    // Ownership of the task passes to the thread object, whose destructor deletes it.
    CoThreadPthread* thread = new CoThreadPthread(task.release(), name, type, policy, prio, cpu);
    // A detached thread stays out of the registry, so findById does not see it and
    // stopManagedThreads does not wait for it.
    if (type != CoThread::DETACHED_THREAD)
        addThread(thread);
    return thread;
}

// Each array that is given must hold 10 entries, lowest level first; a null one leaves its table
// as it is. Threads already scheduled keep their system priority, but reading it back uses the new
// table: if 95 is no longer listed, it comes back as PRIORITY_10.
void CoThreadMgrPthread::setPrioLevels(const int* rtLevels, const int* tsLevels)
{
    for (int i = 0; i < CoThread::NUM_PRIO_LEVELS; ++i) {
        if (rtLevels)
            CoThreadPthread::PRIORITY_RT_VALUES[i] = rtLevels[i];
        if (tsLevels)
            CoThreadPthread::PRIORITY_TS_VALUES[i] = tsLevels[i];
    }
}

} // namespace Velorin
