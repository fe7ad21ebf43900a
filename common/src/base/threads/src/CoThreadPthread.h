// POSIX threads and the POSIX thread manager.
#ifndef VELORIN_CO_THREAD_PTHREAD_H
#define VELORIN_CO_THREAD_PTHREAD_H

#include <atomic>
#include "CoLock.h"
#include "CoThread.h"
#include "CoThreadMgrVector.h"

#include <cstddef>

namespace Velorin {

class CoThreadPthread : public CoThread {
public:
    enum State { IDLE = 0, RUNNING = 1, WAITING_TO_DIE = 2, DEAD = 3 };

    // Only the manager makes threads. A main-thread object describes the
    // thread the manager recorded as main and is running from the start.
    CoThreadPthread(CoTask* task, const char* name, ThreadType type, PolicyType policy, CoThreadPriority prio,
                    int cpu);
    ~CoThreadPthread() override;

    // Creates the OS thread; refused for a main thread and a running one.
    void start() override;
    // Reaches the task's stop; neither waits nor changes the state.
    void stop() override;
    // Joins a running or finished thread.
    void wait() override;
    // Last resort: cancels (deferred) and joins. 0 or an OS error number.
    int cancel() override;
    bool equal(CoThread* other) override;
    bool isRunning() override;
    ThreadIdType getId() override;
    bool isCpuAffinitySupported() override;
    int getCpu() override;
    int setCpu(int cpu, bool force) override;
    int setScheduling(CoThreadPriority prio, PolicyType policy) override;
    virtual bool isRunningNoLock();
    virtual bool isAgonizingNoLock();

    State getState();
    // Stack size of the OS thread in bytes.
    size_t getStackSize() const { return _stackSize; }

    // The calling thread holds the object's lock or accepts a race.
    int getSchedulingNoLock(CoThreadPriority& prio, PolicyType& policy);
    int getCpuNoLock();
    int setCpuNoLock(int cpu, bool force);

    // 0 or the OS error number.
    static int setSchedulingForThreadId(ThreadIdType id, CoThreadPriority prio, PolicyType policy);
    static int getSchedulingForThreadId(ThreadIdType id, CoThreadPriority& prio, PolicyType& policy);
    static void convertFromSchedParams(int pthreadPolicy, int pthreadPrio, PolicyType& policy,
                                       CoThreadPriority& prio);
    // Affinity of an OS thread: 0 or an error (-1 for a processor out of
    // range or a missing system call).
    static int setCpuForThreadId(ThreadIdType id, int cpu);
    // The processor the thread is bound to, or -1 when it may run on several.
    static int getCpuForThreadId(ThreadIdType id);

    // OS priorities per CoThreadPriority, for round-robin and time-sharing
    // scheduling; replaced by CoThreadMgr::setPrioLevels.
    static int PRIORITY_RT_VALUES[NUM_PRIO_LEVELS];
    static int PRIORITY_TS_VALUES[NUM_PRIO_LEVELS];

    // Stack size of new threads in bytes: KZ_PTHREAD_STACK_SIZE pages (256
    // when below 1), never below the system's minimum.
    static size_t defaultStackSize();

private:
    static void* executeCb(void* arg);
    void execute();

    // Written under _lock; the NoLock accessors read it from other threads.
    std::atomic<State> _state;
    CoLock _lock;
    ThreadIdType _threadId;
    size_t _stackSize;
};

class CoThreadMgrPthread : public CoThreadMgrVector {
public:
    CoThreadMgrPthread();
    ~CoThreadMgrPthread() override;

    using CoThreadMgr::createThread;

    CoThread::ThreadIdType findCurrentThreadId() override;
    CoThread* getCurrentThread() override;
    CoThread* findById(CoThread::ThreadIdType id) override;
    CoThread* getMainThread() override;
    CoThread* createThread(std::unique_ptr<CoTask> task, const char* name, CoThread::ThreadType type) override;
    void setPrioLevels(const int* rtLevels, const int* tsLevels) override;
};

} // namespace Velorin

#endif
