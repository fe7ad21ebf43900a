// Win32 threads and the Windows thread manager.
#ifndef VELORIN_CO_THREAD_WINDOWS_H
#define VELORIN_CO_THREAD_WINDOWS_H

#include "CoLock.h"
#include "CoThread.h"
#include "CoThreadMgrVector.h"

#include <cstdint>

namespace Velorin {

class CoThreadWindows : public CoThread {
public:
    enum State { IDLE = 0, RUNNING = 1, WAITING_TO_DIE = 2, DEAD = 3 };

    // Only the manager makes threads. A main-thread object describes the
    // thread the manager recorded as main and is running from the start.
    CoThreadWindows(CoTask* task, const char* name, ThreadType type, PolicyType policy, CoThreadPriority prio,
                    int cpu);
    ~CoThreadWindows() override;

    // Creates the Win32 thread (64 KiB of stack committed at first) and
    // applies the stored priority and processor before the task runs.
    void start() override;
    // Reaches the task's stop; never ends the Win32 thread.
    void stop() override;
    // Waits for a started thread to end.
    void wait() override;
    // Forced end of a started thread. Always 0.
    int cancel() override;
    bool equal(CoThread* other) override;
    bool isRunning() override;
    ThreadIdType getId() override;
    bool isCpuAffinitySupported() override;
    // 0, or a Win32 error code; ERROR_INVALID_PARAMETER (87) for a
    // processor below -1, past the affinity mask or outside the process's
    // mask, which is then not stored.
    int setCpu(int cpu, bool force) override;
    // 0, or the Win32 error code. The policy belongs to the process and is
    // changed only through the main thread's object.
    int setScheduling(CoThreadPriority prio, PolicyType policy) override;
    PolicyType getPolicy() override;
    virtual bool isRunningNoLock();
    virtual bool isAgonizingNoLock();

    State getState();

    int setSchedulingNoLock(CoThreadPriority prio, PolicyType policy);
    int setCpuNoLock(int cpu, bool force);

    // Priority level and policy of a Win32 thread as read back through the
    // tables; 0 or the Win32 error code.
    static int getSchedulingForThreadId(ThreadIdType id, CoThreadPriority& prio, PolicyType& policy);
    // The policy of a process priority class and the level of a Win32
    // thread priority: the lowest level whose table entry equals it, else
    // the level of the nearest entry.
    static void convertFromSchedParams(unsigned long priorityClass, int win32Priority, PolicyType& policy,
                                       CoThreadPriority& prio);
    // The processor a thread is bound to, or -1 when it may run on several
    // (or on a failure).
    static int getCpuForThreadId(ThreadIdType id);

    // Win32 thread priorities per level, for the real-time and the normal
    // process class; replaced by CoThreadMgr::setPrioLevels.
    static int PRIORITY_RT_VALUES[NUM_PRIO_LEVELS];
    static int PRIORITY_TS_VALUES[NUM_PRIO_LEVELS];

private:
    static unsigned __stdcall executeCb(void* arg);
    void execute();

    State _state;
    CoLock _lock;
    uint32_t _threadId;
    void* _handle;
};

class CoThreadMgrWindows : public CoThreadMgrVector {
public:
    CoThreadMgrWindows();
    ~CoThreadMgrWindows() override;

    using CoThreadMgr::createThread;

    CoThread::ThreadIdType findCurrentThreadId() override;
    CoThread* getCurrentThread() override;
    CoThread* getMainThread() override;
    CoThread* createThread(std::unique_ptr<CoTask> task, const char* name, CoThread::ThreadType type) override;
    // Real-time levels first, then the time-sharing ones (null keeps a table).
    void setPrioLevels(const int* rtLevels, const int* tsLevels) override;
};

} // namespace Velorin

#endif
