/*
 * Holds what a thread needs without platform calls: the recorded settings of a thread object, the
 * empty default hooks of a task and access to the one manager. Asking for the manager creates it
 * on first use, books its deletion for process exit and gives the logger its source of thread ids.
 * A plain function runs by being wrapped in a task, passed to the platform's createThread and
 * started at once. A thread object owns its task and takes itself off the registry when destroyed.
 */
#include "CoThread.h"

#include "CoMsg.h"
#include "CoThreadPlatform.h"
#include "macros.h"

#include <cstdlib>

namespace Velorin {

// --- CoTask -----------------------------------------------------------------

CoTask::~CoTask() = default;
void CoTask::attach(CoThread*) {}
void CoTask::detach(CoThread*) {}
void CoTask::stop(CoThread*) {}

namespace {

// A plain function and its argument as a task.
class SimpleTask : public CoTask {
public:
    SimpleTask(CoThreadMgr::TaskFcn fcn, void* data) : fcn_(fcn), data_(data) {}
    void execute(CoThread*) override { fcn_(data_); }

private:
    CoThreadMgr::TaskFcn fcn_;
    void* data_;
};

} // namespace

// --- CoThread ---------------------------------------------------------------

CoThread::CoThread(CoTask* task, const char* name, ThreadType type, PolicyType policy, CoThreadPriority prio,
                   int cpu)
    : _task(task),
      _name(name ? name : "<Unnamed thread>"),
      _cpuNb(cpu),
      _priority(prio),
      _policy(policy),
      _type(type)
{
    KZ_DEV_ASSERT(name != nullptr);
}

CoThread::~CoThread()
{
    // The base manager destructor clears _instance last, so threads deleted while the registry is
    // torn down still unregister, and threads deleted later skip this step.
    if (CoThreadMgr::_instance)
        CoThreadMgr::_instance->removeThread(this);
    // The derived destructor ran first, so a CoThreadPthread has already called the task's detach.
    delete _task;
    _task = nullptr;
}

const char* CoThread::getName()
{
    return _name.c_str();
}

bool CoThread::isCpuAffinitySupported()
{
    return false;
}

int CoThread::getCpu()
{
    return _cpuNb;
}

int CoThread::setCpu(int cpu, bool)
{
    _cpuNb = cpu;
    return 0;
}

int CoThread::setScheduling(CoThreadPriority prio, PolicyType policy)
{
    _priority = prio;
    _policy = policy;
    return 0;
}

CoThreadPriority CoThread::getPriority()
{
    return _priority;
}

CoThread::PolicyType CoThread::getPolicy()
{
    return _policy;
}

CoThread::ThreadType CoThread::getType()
{
    return _type;
}

CoTask* CoThread::getCoTask()
{
    return _task;
}

// --- CoThreadMgr ------------------------------------------------------------

CoThreadMgr* CoThreadMgr::_instance = nullptr;

CoThreadMgr::Visitor::~Visitor() = default;

CoThreadMgr::CoThreadMgr() = default;

CoThreadMgr::~CoThreadMgr()
{
    if (_instance == this)
        _instance = nullptr;
}

CoThreadMgr& CoThreadMgr::getInstance()
{
    if (!_instance) {
        _instance = createThreadMgr();
        atexit(&CoThreadMgr::atExit);
        CoMsg::setCurrentPIDCallback(&coThreadIdForLog);
    }
    return *_instance;
}

CoThread* CoThreadMgr::findCurrentThread()
{
    return getInstance().getCurrentThread();
}

CoThread* CoThreadMgr::createThread(const char* name, CoThread::ThreadType type, TaskFcn fcn, void* data)
{
    CoThread* thread = createThread(std::unique_ptr<CoTask>(new SimpleTask(fcn, data)), name, type);
    KZ_HARD_ASSERT(thread != nullptr);
    thread->start();
    // A detached thread deletes its object when fcn returns, so for that type the pointer may
    // already be stale here.
    return thread;
}

void CoThreadMgr::atExit()
{
    delete _instance;
}

std::ostream& operator<<(std::ostream& os, const CoThreadMgr& mgr)
{
    const_cast<CoThreadMgr&>(mgr).dump(os);
    return os;
}

} // namespace Velorin
