// Threads, tasks and the thread manager.
//
// Every thread of the system is a CoThread running a CoTask, created through
// the process-wide CoThreadMgr, which gives it the scheduling of its creator
// and registers it (detached threads excepted).
//
// The orderly way to end a thread is stop() (which reaches the task's stop)
// followed by wait(). cancel() is the last resort: cancellation is deferred,
// so a cancelled thread ends at its next cancellation point (a blocking
// system call, a sleep, a wait) with its locks released by the C library; a
// thread that never reaches one cannot be cancelled.
#ifndef VELORIN_CO_THREAD_H
#define VELORIN_CO_THREAD_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace Velorin {

enum CoThreadPriority {
    PRIORITY_10 = 0,
    PRIORITY_9 = 1,
    PRIORITY_8 = 2,
    PRIORITY_7 = 3,
    PRIORITY_6 = 4,
    PRIORITY_5 = 5,
    PRIORITY_4 = 6,
    PRIORITY_3 = 7,
    PRIORITY_2 = 8,
    PRIORITY_1 = 9,
    PRIORITY_MIN = 0,
    PRIORITY_MED = 5,
    PRIORITY_MAX = 9
};

class CoThread;

// The unit of work a thread runs. execute() runs on the new thread; a task
// that loops returns from it once stop() was called.
class CoTask {
public:
    virtual ~CoTask();
    // A thread object took the task.
    virtual void attach(CoThread* thread);
    // The thread object is being destroyed.
    virtual void detach(CoThread* thread);
    virtual void execute(CoThread* thread) = 0;
    // Someone asked the thread to stop.
    virtual void stop(CoThread* thread);
};

class CoThread {
public:
    enum ThreadType { MAIN_THREAD = 0, UNMANAGED_THREAD = 1, MANAGED_THREAD = 2, DETACHED_THREAD = 3 };
    enum PolicyType { NON_REALTIME = 0, REALTIME_RR = 1 };
    enum { CPU_RUNANYWHERE = -1 };
    enum { NUM_PRIO_LEVELS = 10 };
    typedef uint64_t ThreadIdType;

    // Takes ownership of the task; a null name becomes "<Unnamed thread>".
    CoThread(CoTask* task, const char* name, ThreadType type, PolicyType policy, CoThreadPriority prio,
             int cpu);
    virtual ~CoThread();

    CoThread(const CoThread&) = delete;
    CoThread& operator=(const CoThread&) = delete;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void wait() = 0;
    virtual int cancel() = 0;
    virtual bool equal(CoThread* other) = 0;
    virtual bool isRunning() = 0;
    virtual ThreadIdType getId() = 0;
    virtual const char* getName();
    virtual bool isCpuAffinitySupported();
    virtual int getCpu();
    virtual int setCpu(int cpu, bool force);
    virtual int setScheduling(CoThreadPriority prio, PolicyType policy);
    virtual CoThreadPriority getPriority();
    virtual PolicyType getPolicy();
    virtual ThreadType getType();
    virtual CoTask* getCoTask();

    // Act on the calling OS thread.
    static bool isCpuAffinitySupportedForCurrentThread();
    static int getCpuForCurrentThread();
    static int setCpuForCurrentThread(int cpu);
    static int getSchedulingForCurrentThread(CoThreadPriority& prio, PolicyType& policy);
    static int setSchedulingForCurrentThread(CoThreadPriority prio, PolicyType policy);

protected:
    CoTask* _task;
    std::string _name;
    int _cpuNb;
    CoThreadPriority _priority;
    PolicyType _policy;
    ThreadType _type;
};

// The process-wide registry and factory of threads.
class CoThreadMgr {
public:
    enum IterateStatus { ITER_ERROR = -1, OK_PROCEED = 0, OK_STOP = 1 };

    class Visitor {
    public:
        virtual ~Visitor();
        virtual IterateStatus operator()(CoThread& thread) = 0;
    };

    typedef void (*TaskFcn)(void* data);

    virtual CoThread::ThreadIdType findCurrentThreadId() = 0;
    // The calling thread's object, or null when it is not registered.
    virtual CoThread* getCurrentThread() = 0;
    virtual CoThread* findById(CoThread::ThreadIdType id) = 0;
    virtual CoThread* getMainThread() = 0;
    virtual CoThread* find(const char* name) = 0;
    // A new thread, not started, or null (a second main thread is refused).
    virtual CoThread* createThread(std::unique_ptr<CoTask> task, const char* name,
                                   CoThread::ThreadType type) = 0;
    virtual void addThread(CoThread* thread) = 0;
    virtual void removeThread(CoThread* thread) = 0;
    virtual void cancelThread(CoThread* thread) = 0;
    // Empties the registry, stopping, waiting for and deleting the managed
    // threads.
    virtual void stopManagedThreads() = 0;
    // Posts one line per registered thread at user level.
    virtual void dump(std::ostream& os) = 0;
    virtual IterateStatus iterate(Visitor& visitor) = 0;
    virtual void setPrioLevels(const int* rtLevels, const int* tsLevels) = 0;
    virtual ~CoThreadMgr();

    static CoThreadMgr& getInstance();
    static CoThread* findCurrentThread();
    // Wraps fcn and data in a task, creates the thread and starts it.
    CoThread* createThread(const char* name, CoThread::ThreadType type, TaskFcn fcn, void* data);
    // Deletes the manager (run at process exit).
    static void atExit();

protected:
    friend class CoThread;
    CoThreadMgr();
    static CoThreadMgr* _instance;

private:
    CoThreadMgr(const CoThreadMgr&) = delete;
    CoThreadMgr& operator=(const CoThreadMgr&) = delete;
};

// The platform's manager.
CoThreadMgr* createThreadMgr();

std::ostream& operator<<(std::ostream& os, const CoThreadMgr& mgr);

} // namespace Velorin

#endif
