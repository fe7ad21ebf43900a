// Thread objects: life cycle, cancellation, names, stack sizes, scheduling
// and processor affinity.
#include "CoThreadPlatform.h"
#include "CoThreadPthread.h"

#include "CoSystem.h"

#include "../../compile/tests/childProcess.h"
#include "threadTestSupport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <sched.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

using namespace Velorin;
using VelorinTest::RecordingTask;
using VelorinTest::TaskLog;
using VelorinTest::waitUntil;

namespace {

// Follows single threads through their pthread-specific interface: the states they pass, what the
// kernel reports about them and what the object records. Threads are made by the manager, which
// takes over the task, and cast to the pthread class so that getState and the NoLock calls can be
// reached. A test starts its thread, waits for a sign from the task, acts, and then waits and
// deletes, in that order. Real scheduling and affinity are read back from the system beside the
// object's own record, since the two may differ. Settings read at load and a change of user are
// tried in child processes.
CoThreadPthread* makeThread(CoTask* task, const char* name, CoThread::ThreadType type = CoThread::UNMANAGED_THREAD)
{
    CoThread* t = CoThreadMgr::getInstance().createThread(std::unique_ptr<CoTask>(task), name, type);
    return dynamic_cast<CoThreadPthread*>(t);
}

// Processors this process may run on.
std::vector<int> allowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Filled in ascending order, and left empty if the affinity cannot be read; callers treat
    // fewer than two entries as a reason to skip.
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &set))
                cpus.push_back(i);
    return cpus;
}

} // namespace

// Walks the states in order: idle until start, running while the task executes, agonizing once the
// task has returned, and dead after wait() or cancel(). Agonizing already counts as not running,
// but only wait() here takes the thread on to dead.
TEST(CoThread, LifeCycleFromIdleToDeadAndAgain)
{
    TaskLog log;
    auto* task = new RecordingTask(log, true);
    CoThreadPthread* thread = makeThread(task, "lifecycle");
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(log.attached.load(), 1);
    EXPECT_EQ(thread->getState(), CoThreadPthread::IDLE);
    EXPECT_FALSE(thread->isRunning());
    EXPECT_EQ(thread->getCoTask(), task);

    // Nothing to wait for or cancel yet.
    thread->wait();
    // Succeeds without effect on a thread that never started: the state stays idle and does not
    // become dead.
    EXPECT_EQ(thread->cancel(), 0);
    EXPECT_EQ(thread->getState(), CoThreadPthread::IDLE);

    thread->start();
    EXPECT_TRUE(thread->isRunning());
    EXPECT_NE(thread->getId(), 0u);
    // stop() is held back until the task has been entered, so the agonizing state seen below
    // follows from the stop and not from a thread that was still starting.
    ASSERT_TRUE(waitUntil([&] { return log.executed.load() == 1; }));

    thread->stop();
    EXPECT_EQ(log.stopped.load(), 1);
    ASSERT_TRUE(waitUntil([&] { return thread->isAgonizingNoLock(); }));
    EXPECT_FALSE(thread->isRunning());
    thread->wait();
    EXPECT_EQ(thread->getState(), CoThreadPthread::DEAD);
    EXPECT_EQ(thread->cancel(), 0);
    EXPECT_EQ(thread->getState(), CoThreadPthread::DEAD);

    // A dead thread can be started again.
    thread->start();
    // Called straight after start, with no wait for the task to be entered. The second execution
    // must still be counted, so an early stop may not skip the run.
    thread->stop();
    thread->wait();
    EXPECT_EQ(log.executed.load(), 2);
    EXPECT_EQ(thread->getState(), CoThreadPthread::DEAD);

    // The task stays attached over both runs and is let go and destroyed once, together with the
    // thread object.
    delete thread;
    EXPECT_EQ(log.detached.load(), 1);
    EXPECT_EQ(log.destroyed.load(), 1);
}

TEST(CoThread, RestartAfterTheTaskReturnedJoinsTheOldThread)
{
    TaskLog log;
    CoThreadPthread* thread = makeThread(new RecordingTask(log, false), "restart");
    thread->start();
    // The first thread has left its task but nobody has joined it. start() has to deal with it
    // before it makes the next one, otherwise the old pthread would never be joined.
    ASSERT_TRUE(waitUntil([&] { return thread->isAgonizingNoLock(); }));
    thread->start();
    thread->wait();
    EXPECT_EQ(log.executed.load(), 2);
    EXPECT_EQ(thread->getState(), CoThreadPthread::DEAD);
    delete thread;
}

TEST(CoThread, CancellationIsDeferredAndEndsABlockedThread)
{
    std::atomic<int> cancelType{-1};
    CoThreadPthread* thread = makeThread(new VelorinTest::PausingTask(cancelType), "cancelled");
    thread->start();
    ASSERT_TRUE(waitUntil([&] { return cancelType.load() != -1; }));
    // Deferred cancellation acts only at cancellation points, so a task is not cut off in the
    // middle of ordinary code.
    EXPECT_EQ(cancelType.load(), PTHREAD_CANCEL_DEFERRED);
    EXPECT_EQ(thread->cancel(), 0);
    // Checked directly after cancel(), with no wait() between: cancel itself sees the thread to
    // its end.
    EXPECT_EQ(thread->getState(), CoThreadPthread::DEAD);
    EXPECT_FALSE(thread->isRunning());
    delete thread;
}

TEST(CoThread, NamesAreCutToWhatTheKernelKeeps)
{
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"short", "short"},
        {"exactly15chars!", "exactly15chars!"},
        {"a name longer than fifteen", "a name longer t"},
        // A two-byte character across the limit is dropped whole.
        {"fourteen chars\xc3\xa9tc", "fourteen chars"},
        {"", ""},
    };
    // The kernel keeps 15 bytes and a terminator. "a name longer than fifteen" is cut after its
    // fifteenth byte; in the accented name the two-byte character takes bytes 15 and 16, so the
    // cut moves back to 14 rather than leave half a character.
    for (const auto& c : cases)
        EXPECT_EQ(coThreadNameToFit(c.in), c.out) << c.in;

    TaskLog log;
    char osName[32] = {0};
    // The name is asked for on the thread itself while it runs; osName is read only after wait(),
    // when the write is complete.
    auto* task = new RecordingTask(log, false, [&](CoThread*) { pthread_getname_np(pthread_self(), osName, 32); });
    CoThreadPthread* thread = makeThread(task, "CoFileMonitor (Velorin)");
    // The object keeps the full name, so look-ups and messages are not limited to what fits the
    // kernel.
    EXPECT_STREQ(thread->getName(), "CoFileMonitor (Velorin)");
    thread->start();
    thread->wait();
    EXPECT_STREQ(osName, "CoFileMonitor (");
    delete thread;

    // Neither a task nor a name is required; a null name is replaced by a fixed text, so getName()
    // can be used as a string.
    CoThreadPthread* unnamed = makeThread(nullptr, nullptr);
    EXPECT_STREQ(unnamed->getName(), "<Unnamed thread>");
    delete unnamed;
}

// Stack sizes: KZ_PTHREAD_STACK_SIZE is read at load, so each value is tried
// in a child process.
TEST(CoThreadStack, DISABLED_ReportInChild)
{
    TaskLog log;
    size_t actual = 0;
    // Asks from inside the thread for the stack it really got, which may differ from the size
    // requested. The attributes filled in by pthread_getattr_np have to be destroyed again.
    auto* task = new RecordingTask(log, false, [&](CoThread*) {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &actual);
            pthread_attr_destroy(&attr);
        }
    });
    CoThreadPthread* thread = makeThread(task, "stack");
    thread->start();
    thread->wait();
    printf("STACK requested=%zu actual=%zu\n", thread->getStackSize(), actual);
    delete thread;
}

// The variable counts pages, not bytes. With 4096-byte pages, 64 gives 262144 bytes, while unset,
// 0 and negative values fall back to 256 pages, or 1048576 bytes. A value of 1 gives a single page
// unless the system's minimum is larger, in which case the minimum is used.
TEST(CoThreadStack, PagesFromTheEnvironmentWithMinimum)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t minimum = static_cast<size_t>(sysconf(_SC_THREAD_STACK_MIN));
    struct {
        const char* value;  // null: unset
        size_t bytes;
    } cases[] = {
        {nullptr, 256 * page}, {"0", 256 * page}, {"-3", 256 * page},
        {"64", 64 * page},     {"1", std::max(page, minimum)},
    };
    for (const auto& c : cases) {
        VelorinTest::ChildEnv env;
        if (c.value)
            env.push_back({"KZ_PTHREAD_STACK_SIZE", c.value});
        // The variable is also named for removal, so in the unset case the child does not pick up
        // a value from this process.
        VelorinTest::ChildResult r =
            VelorinTest::runChild("CoThreadStack.DISABLED_ReportInChild", env, {"KZ_PTHREAD_STACK_SIZE"});
        ASSERT_TRUE(r.exitedWith(0)) << r.output;
        const size_t at = r.output.find("STACK requested=");
        ASSERT_NE(at, std::string::npos) << r.output;
        size_t requested = 0, actual = 0;
        ASSERT_EQ(sscanf(r.output.c_str() + at, "STACK requested=%zu actual=%zu", &requested, &actual), 2);
        EXPECT_EQ(requested, c.bytes) << (c.value ? c.value : "unset");
        // The requested size must match exactly, while the real stack is only a lower bound
        // because the system may hand out more.
        EXPECT_GE(actual, c.bytes) << (c.value ? c.value : "unset");
    }
}

TEST(CoThread, ConvertFromSchedParams)
{
    // Only SCHED_RR counts as real time; FIFO at 95 is reported as non-real-time with the lowest
    // level. Within round robin 99 maps to PRIORITY_1, 95 to PRIORITY_5 and 90 to PRIORITY_10, and
    // 50, which lies below that range, ends at PRIORITY_10 as well.
    struct {
        int osPolicy;
        int osPrio;
        CoThread::PolicyType policy;
        CoThreadPriority prio;
    } cases[] = {
        {SCHED_RR, 95, CoThread::REALTIME_RR, PRIORITY_5},
        {SCHED_RR, 99, CoThread::REALTIME_RR, PRIORITY_1},
        {SCHED_RR, 90, CoThread::REALTIME_RR, PRIORITY_10},
        {SCHED_RR, 50, CoThread::REALTIME_RR, PRIORITY_10},
        {SCHED_OTHER, 0, CoThread::NON_REALTIME, PRIORITY_10},
        {SCHED_FIFO, 95, CoThread::NON_REALTIME, PRIORITY_10},
    };
    for (const auto& c : cases) {
        CoThread::PolicyType policy = CoThread::NON_REALTIME;
        CoThreadPriority prio = PRIORITY_MED;
        CoThreadPthread::convertFromSchedParams(c.osPolicy, c.osPrio, policy, prio);
        EXPECT_EQ(policy, c.policy) << c.osPolicy << "/" << c.osPrio;
        EXPECT_EQ(prio, c.prio) << c.osPolicy << "/" << c.osPrio;
    }
}

namespace {

// A running thread that stays until stopped.
struct RunningThread {
    // Declared before thread because the constructor hands it to the task, and members are
    // initialised in declaration order. It is also destroyed last, after the destructor has
    // deleted the thread and its task.
    TaskLog log;
    CoThreadPthread* thread;
    explicit RunningThread(const char* name) : thread(makeThread(new RecordingTask(log, true), name))
    {
        thread->start();
        waitUntil([&] { return log.executed.load() == 1; });
    }
    ~RunningThread()
    {
        thread->stop();
        thread->wait();
        delete thread;
    }
};

// Asks the pthread library instead of the object, so a test can tell an applied change from one
// that was merely recorded.
int osPolicyOf(CoThread* thread, int& prio)
{
    int policy = -1;
    sched_param param;
    pthread_getschedparam(static_cast<pthread_t>(thread->getId()), &policy, &param);
    prio = param.sched_priority;
    return policy;
}

} // namespace

TEST(CoThread, SchedulingOnlyForRunningThreads)
{
    TaskLog log;
    CoThreadPthread* idle = makeThread(new RecordingTask(log, false), "idle");
    const CoThreadPriority prio = idle->getPriority();
    const CoThread::PolicyType policy = idle->getPolicy();
    // There is no OS thread to change yet, so the request fails with -1 and the recorded values
    // must stay as they were.
    EXPECT_EQ(idle->setScheduling(PRIORITY_3, CoThread::REALTIME_RR), -1);
    EXPECT_EQ(idle->getPriority(), prio);
    EXPECT_EQ(idle->getPolicy(), policy);
    delete idle;
}

TEST(CoThread, RoundRobinAsRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    RunningThread running("realtime");
    int rc = running.thread->setScheduling(PRIORITY_5, CoThread::REALTIME_RR);
    // Containers, for instance, may withhold the right from root, so a refusal is a skip here and
    // not a failure.
    if (rc == EPERM)
        GTEST_SKIP() << "real-time scheduling refused to root here";
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(running.thread->getPolicy(), CoThread::REALTIME_RR);
    EXPECT_EQ(running.thread->getPriority(), PRIORITY_5);
    int osPrio = 0;
    EXPECT_EQ(osPolicyOf(running.thread, osPrio), SCHED_RR);
    EXPECT_EQ(osPrio, 95);

    CoThreadPriority prio;
    CoThread::PolicyType policy;
    EXPECT_EQ(running.thread->getSchedulingNoLock(prio, policy), 0);
    EXPECT_EQ(policy, CoThread::REALTIME_RR);
    EXPECT_EQ(prio, PRIORITY_5);

    // New tables apply to later requests.
    const int rt[10] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    const int ts[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    int savedRt[10];
    // The table is static and shared by all threads, so it is saved here and put back before later
    // tests depend on it.
    memcpy(savedRt, CoThreadPthread::PRIORITY_RT_VALUES, sizeof(savedRt));
    CoThreadMgr::getInstance().setPrioLevels(rt, ts);
    EXPECT_EQ(running.thread->setScheduling(PRIORITY_1, CoThread::REALTIME_RR), 0);
    EXPECT_EQ(osPolicyOf(running.thread, osPrio), SCHED_RR);
    EXPECT_EQ(osPrio, 19);
    CoThreadMgr::getInstance().setPrioLevels(savedRt, ts);

    EXPECT_EQ(running.thread->setScheduling(PRIORITY_10, CoThread::NON_REALTIME), 0);
    EXPECT_EQ(osPolicyOf(running.thread, osPrio), SCHED_OTHER);
}

TEST(CoThread, RoundRobinRefusedToAnOrdinaryUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become an ordinary user";
    VelorinTest::expectChildSucceeds([] {
        // The group goes first: once the user id has been given up, the process may no longer
        // change its group. Neither step can be undone, hence the child.
        CHILD_CHECK(setresgid(65534, 65534, 65534) == 0);
        CHILD_CHECK(setresuid(65534, 65534, 65534) == 0);
        RunningThread running("refused");
        const CoThreadPriority prio = running.thread->getPriority();
        // The system's error code comes back as it is, and a failed request leaves both the
        // recorded policy and level unchanged.
        CHILD_CHECK(running.thread->setScheduling(PRIORITY_1, CoThread::REALTIME_RR) == EPERM);
        CHILD_CHECK(running.thread->getPolicy() == CoThread::NON_REALTIME);
        CHILD_CHECK(running.thread->getPriority() == prio);
        int osPrio = 0;
        CHILD_CHECK(osPolicyOf(running.thread, osPrio) == SCHED_OTHER);
        return 0;
    });
}

TEST(CoThread, AffinityRecordedOrApplied)
{
    const int n = CoSystem::getNumLogicalProcessors();
    const std::vector<int> allowed = allowedCpus();
    RunningThread running("affinity");
    CoThreadPthread* thread = running.thread;
    EXPECT_FALSE(thread->isCpuAffinitySupported());
    EXPECT_FALSE(CoThread::isCpuAffinitySupportedForCurrentThread());

    // Out of range: refused, nothing recorded.
    const int before = thread->getCpu();
    // With 8 processors the valid numbers are 0 to 7 and -1 for anywhere, so 8 and -2 are just
    // outside at either end.
    EXPECT_EQ(thread->setCpu(n, false), -1);
    EXPECT_EQ(thread->setCpu(-2, true), -1);
    EXPECT_EQ(thread->getCpu(), before);

    // Not forced: only recorded.
    EXPECT_EQ(thread->setCpu(n - 1, false), 0);
    EXPECT_EQ(thread->getCpu(), n - 1);
    if (n > 1 && allowed.size() > 1) {
        // The object says n - 1 while the system still lets the thread run anywhere, which is what
        // an unforced request means.
        EXPECT_EQ(CoThreadPthread::getCpuForThreadId(thread->getId()), -1);
    }

    if (n < 2 || allowed.size() < 2)
        GTEST_SKIP() << "one processor only";
    // Taken from the allowed list and not from the processor count, because a restricted process
    // may be barred from some numbers below n.
    const int cpu = allowed[1];
    EXPECT_EQ(thread->setCpu(cpu, true), 0);
    EXPECT_EQ(thread->getCpu(), cpu);
    EXPECT_EQ(CoThreadPthread::getCpuForThreadId(thread->getId()), cpu);
    EXPECT_EQ(thread->getCpuNoLock(), cpu);

    // Anywhere again (only the allowed processors end up in the set).
    EXPECT_EQ(thread->setCpu(CoThread::CPU_RUNANYWHERE, true), 0);
    EXPECT_EQ(CoThreadPthread::getCpuForThreadId(thread->getId()), -1);

    // The static calls act on whichever thread runs them, even one the manager does not know. A
    // separate thread is used so that the pinning ends with it and the test's own thread stays
    // free.
    std::thread plain([&] {
        EXPECT_EQ(CoThread::setCpuForCurrentThread(cpu), 0);
        EXPECT_EQ(CoThread::getCpuForCurrentThread(), cpu);
    });
    plain.join();
}

TEST(CoThread, EqualComparesOsThreads)
{
    RunningThread a("a");
    RunningThread b("b");
    EXPECT_TRUE(a.thread->equal(a.thread));
    EXPECT_FALSE(a.thread->equal(b.thread));
    EXPECT_FALSE(a.thread->equal(nullptr));
}
