// Win32 threads and the Windows thread manager. Wine stores thread
// priorities and the process priority class without enforcing them, which
// is all these tests read back.
#include "CoThreadWindows.h"

#include "../../osal/tests/LogCapture.h"
#include "winChildProcess.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Velorin;

namespace {

// Checks threads against Win32 itself: priority, affinity and priority class are read back through
// thread ids and handles and compared with what the thread object reports. Small tasks either run
// a function once or wait at a gate, which lets a test hold a thread in a known state. The table
// below gives the Win32 priority for levels 0 to 9. Tests may install other tables for the whole
// process, and the fixture restores this one after each of its tests. Thread objects own their
// tasks, so a gate must not be touched after its thread is deleted.
const int kDefaultLevels[CoThread::NUM_PRIO_LEVELS] = {-15, -2, -1, -1, 0, 1, 1, 2, 2, 15};

// A task that runs `body` once.
class FnTask : public CoTask {
public:
    // Takes a copy of the callable, but lambdas that capture by reference still point at the
    // test's locals, so the thread must have ended before those leave scope.
    template <typename F>
    explicit FnTask(F f) : _body(f) {}
    void execute(CoThread*) override { _body(); }

private:
    std::function<void()> _body;
};

// A task that waits until released (or stopped).
class GateTask : public CoTask {
public:
    // A manual-reset event that starts closed. Once set it stays set, so an open() that comes
    // before the task starts waiting is not lost.
    GateTask() : _event(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~GateTask() override { ::CloseHandle(_event); }
    void execute(CoThread*) override
    {
        // Set before the wait, so a test that sees it knows the task was entered, and that it
        // cannot return until the gate is opened.
        entered = true;
        ::WaitForSingleObject(_event, INFINITE);
    }
    void stop(CoThread*) override { open(); }
    void open() { ::SetEvent(_event); }
    std::atomic<bool> entered{false};

private:
    HANDLE _event;
};

CoThreadMgr& mgr()
{
    return CoThreadMgr::getInstance();
}

// The task belongs to the manager's thread from this call on. The result is null when no thread
// was made or when it is of another class, which is why some tests assert on it first.
CoThreadWindows* make(CoTask* task, const char* name, CoThread::ThreadType type = CoThread::UNMANAGED_THREAD)
{
    return dynamic_cast<CoThreadWindows*>(mgr().createThread(std::unique_ptr<CoTask>(task), name, type));
}

// Tests the condition before the clock, so a condition already met returns at once. The steady
// clock keeps the limit unaffected by changes of the system time; when it runs out the result is
// false and the caller decides what that means.
template <typename Pred>
bool waitUntil(Pred pred, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class CoThreadWindowsTest : public ::testing::Test {
protected:
    // The manager is made on the program's main thread, which it takes as
    // the main thread.
    void SetUp() override { mgr(); }
    // The level tables belong to the manager and not to a thread, so a table left installed would
    // change the conversions in later tests.
    void TearDown() override { mgr().setPrioLevels(kDefaultLevels, kDefaultLevels); }
};

} // namespace

TEST_F(CoThreadWindowsTest, StatesThroughWaitAndCancel)
{
    // wait and cancel leave a thread that never started alone.
    GateTask* gate = new GateTask;
    CoThreadWindows* t = make(gate, "states");
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(CoThreadWindows::IDLE, t->getState());
    t->wait();
    EXPECT_EQ(0, t->cancel());
    EXPECT_EQ(CoThreadWindows::IDLE, t->getState());
    EXPECT_FALSE(t->isRunning());

    t->start();
    // No polling is needed, since start() has already set the state by the time it returns.
    EXPECT_EQ(CoThreadWindows::RUNNING, t->getState());
    EXPECT_TRUE(t->isRunning());
    ASSERT_TRUE(waitUntil([&] { return gate->entered.load(); }));
    t->stop(); // the task's stop opens the gate
    // The state between the task's return and wait(): the thread is done with its task but has not
    // been collected yet.
    ASSERT_TRUE(waitUntil([&] { return t->getState() == CoThreadWindows::WAITING_TO_DIE; }));
    t->wait();
    EXPECT_EQ(CoThreadWindows::DEAD, t->getState());
    // A second wait on a dead thread returns and changes nothing.
    t->wait();
    EXPECT_EQ(CoThreadWindows::DEAD, t->getState());
    delete t;

    // cancel after the task returned still ends the thread and marks it dead.
    // The thread is then in its exit path: were it terminated there, a later
    // thread start could hang on the loader lock it held (rounds make that
    // likely enough to show).
    for (int round = 0; round < 40; ++round) {
        // New in every round and captured by reference. cancel() ends the thread before the
        // variable leaves scope.
        std::atomic<bool> ran{false};
        t = make(new FnTask([&] { ran = true; }), "returned");
        t->start();
        ASSERT_TRUE(waitUntil([&] { return t->getState() == CoThreadWindows::WAITING_TO_DIE; }));
        EXPECT_EQ(0, t->cancel());
        EXPECT_EQ(CoThreadWindows::DEAD, t->getState());
        EXPECT_TRUE(ran);
        delete t;
    }

    // cancel ends a thread whose task never returns.
    gate = new GateTask;
    t = make(gate, "blocked");
    t->start();
    ASSERT_TRUE(waitUntil([&] { return gate->entered.load(); }));
    // The test opens a handle of its own by id, so it can still ask about the Win32 thread after
    // the object has cancelled it. SYNCHRONIZE is the only right that waiting needs.
    HANDLE handle = ::OpenThread(SYNCHRONIZE, FALSE, static_cast<DWORD>(t->getId()));
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(0, t->cancel());
    EXPECT_EQ(CoThreadWindows::DEAD, t->getState());
    // A timeout of 0 only looks: the thread must already have ended when cancel() returned, not
    // some time later.
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(handle, 0)) << "the Win32 thread has ended";
    ::CloseHandle(handle);
    delete t;
}

TEST_F(CoThreadWindowsTest, LevelsReadBackThroughTheTables)
{
    // Levels sharing a Win32 priority read back as the lowest of them.
    const int custom[CoThread::NUM_PRIO_LEVELS] = {-15, -15, -2, -2, -1, 0, 0, 1, 1, 2};
    struct Case {
        const int* tables;
        int level;
        int readBack;
    };
    // In the default table levels 2 and 3 are both -1. Setting level 3 therefore gives the thread
    // -1, and the search back from -1 stops at level 2. Level 4 is the only one with 0 and comes
    // back unchanged.
    const Case cases[] = {
        {kDefaultLevels, 3, 2}, {kDefaultLevels, 6, 5}, {kDefaultLevels, 8, 7},
        {kDefaultLevels, 0, 0}, {kDefaultLevels, 4, 4}, {kDefaultLevels, 9, 9},
        {custom, 3, 2},         {custom, 6, 5},         {custom, 8, 7},
        {custom, 1, 0},         {custom, 9, 9},
    };
    GateTask* gate = new GateTask;
    CoThreadWindows* t = make(gate, "levels");
    t->start();
    for (const Case& c : cases) {
        mgr().setPrioLevels(c.tables, c.tables);
        const CoThreadPriority level = static_cast<CoThreadPriority>(c.level);
        EXPECT_EQ(0, t->setScheduling(level, CoThread::NON_REALTIME)) << c.level;
        // Reads the priority from Win32 first, to check the way from level to priority apart from
        // the way back.
        HANDLE handle = ::OpenThread(THREAD_QUERY_INFORMATION, FALSE, static_cast<DWORD>(t->getId()));
        EXPECT_EQ(c.tables[c.level], ::GetThreadPriority(handle)) << c.level;
        ::CloseHandle(handle);
        CoThreadPriority prio = PRIORITY_1;
        // Starts as the opposite of the expected policy, so the check below fails if the call
        // leaves its output alone.
        CoThread::PolicyType policy = CoThread::REALTIME_RR;
        ASSERT_EQ(0, CoThreadWindows::getSchedulingForThreadId(t->getId(), prio, policy));
        EXPECT_EQ(c.readBack, static_cast<int>(prio)) << "level " << c.level;
        EXPECT_EQ(CoThread::NON_REALTIME, policy);
    }
    gate->open();
    t->wait();
    delete t;
}

TEST_F(CoThreadWindowsTest, SchedulingBeforeStartIsAppliedBeforeTheTaskRuns)
{
    // Neither this value nor the -2 below is a result that the checks accept, so a task that never
    // ran cannot pass.
    int seenPriority = INT_MIN;
    int seenCpu = -2;
    CoThreadWindows* t = make(new FnTask([&] {
                                  seenPriority = ::GetThreadPriority(::GetCurrentThread());
                                  seenCpu = CoThreadWindows::getCpuForThreadId(::GetCurrentThreadId());
                              }),
                              "applied");
    // The thread is idle, so the values are only stored and start() has to carry them over. Level
    // 7 holds 2 in the default table, which is THREAD_PRIORITY_HIGHEST.
    EXPECT_EQ(0, t->setScheduling(static_cast<CoThreadPriority>(7), CoThread::NON_REALTIME));
    EXPECT_EQ(0, t->setCpu(0, false));
    EXPECT_EQ(7, static_cast<int>(t->getPriority()));
    EXPECT_EQ(0, t->getCpu());
    t->start();
    // Both variables are written on the new thread and may be read only after this wait.
    t->wait();
    EXPECT_EQ(THREAD_PRIORITY_HIGHEST, seenPriority);
    EXPECT_EQ(0, seenCpu);
    delete t;
}

TEST_F(CoThreadWindowsTest, ThreadMadeByAnUnregisteredThreadInheritsItsPriority)
{
    VelorinTest::LogCapture log;
    DWORD creatorId = 0;
    CoThreadWindows* t = nullptr;
    std::thread creator([&] {
        // The id is noted because the debug message names the creating thread, not the new one.
        creatorId = ::GetCurrentThreadId();
        ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
        t = make(new FnTask([] {}), "inherits");
    });
    // The new thread object does not depend on its creator: it is inspected, started and deleted
    // after that thread has ended.
    creator.join();
    ASSERT_NE(nullptr, t);
    // Levels 5 and 6 both hold 1, and the lower of them is chosen.
    EXPECT_EQ(5, static_cast<int>(t->getPriority())) << "above normal (1) reads back as level 5";
    EXPECT_EQ(CoThread::NON_REALTIME, t->getPolicy());
    EXPECT_TRUE(log.has(Velorin::CoMsg::LEVEL_DEBUG,
                        "Creating a CoThread from an unmanaged thread ID: " + std::to_string(creatorId) + "\n"));
    t->start();
    t->wait();
    delete t;
}

TEST_F(CoThreadWindowsTest, DetachedThreadsAreNotRegistered)
{
    CoThreadWindows* detached = make(new FnTask([] {}), "not registered", CoThread::DETACHED_THREAD);
    CoThreadWindows* unmanaged = make(new FnTask([] {}), "registered");
    EXPECT_EQ(nullptr, mgr().find("not registered"));
    EXPECT_EQ(unmanaged, mgr().find("registered"));
    detached->start();
    unmanaged->start();
    // The detached thread is polled where the unmanaged one is waited for. Once it no longer runs,
    // its id is still absent from the registry, so starting it did not register it either.
    ASSERT_TRUE(waitUntil([&] { return !detached->isRunning(); }));
    EXPECT_EQ(nullptr, mgr().findById(detached->getId()));
    EXPECT_EQ(unmanaged, mgr().findById(unmanaged->getId()));
    unmanaged->wait();
    delete unmanaged;
    delete detached;
    // Deleting the object removed the entry, so the name can no longer be found.
    EXPECT_EQ(nullptr, mgr().find("registered"));
}

// On Windows the policy is the priority class of the whole process, not a property of one thread.
// Both requests below are made by the same calling thread; what decides is whether the object they
// are made on is the main thread's.
TEST_F(CoThreadWindowsTest, PolicyChangesOnlyThroughTheMainThread)
{
    VelorinTest::LogCapture log;
    GateTask* gate = new GateTask;
    CoThreadWindows* t = make(gate, "policy");
    t->start();
    const CoThreadPriority level = static_cast<CoThreadPriority>(4);

    // Refused off the main thread; the level is still applied.
    EXPECT_EQ(0, t->setScheduling(static_cast<CoThreadPriority>(7), CoThread::REALTIME_RR));
    EXPECT_TRUE(log.has(Velorin::CoMsg::LEVEL_WARN,
                        "Cannot set scheduling of thread. Must be the main thread to be able to change policy"));
    EXPECT_EQ(CoThread::NON_REALTIME, t->getPolicy());
    EXPECT_EQ(7, static_cast<int>(t->getPriority()));
    EXPECT_EQ(static_cast<DWORD>(NORMAL_PRIORITY_CLASS), ::GetPriorityClass(::GetCurrentProcess()));

    // The main thread's object changes the process class, which every
    // thread object then reports.
    CoThread* mainThread = mgr().getMainThread();
    ASSERT_NE(nullptr, mainThread);
    EXPECT_EQ(0, mainThread->setScheduling(level, CoThread::REALTIME_RR));
    // The class and both policies are copied first and checked only after the process is back in
    // the normal class, so the checks do not run with real-time priority.
    const DWORD changedClass = ::GetPriorityClass(::GetCurrentProcess());
    const CoThread::PolicyType mainPolicy = mainThread->getPolicy();
    const CoThread::PolicyType threadPolicy = t->getPolicy();
    // Back to the normal class whatever happened.
    EXPECT_EQ(0, mainThread->setScheduling(level, CoThread::NON_REALTIME));
    EXPECT_EQ(static_cast<DWORD>(REALTIME_PRIORITY_CLASS), changedClass);
    EXPECT_EQ(CoThread::REALTIME_RR, mainPolicy);
    EXPECT_EQ(CoThread::REALTIME_RR, threadPolicy);
    EXPECT_EQ(static_cast<DWORD>(NORMAL_PRIORITY_CLASS), ::GetPriorityClass(::GetCurrentProcess()));
    EXPECT_EQ(CoThread::NON_REALTIME, t->getPolicy());

    gate->open();
    t->wait();
    delete t;
}

// A Win32 priority that no table holds (a host thread in the real-time
// class, or tables from setPrioLevels) reads back as the nearest entry's
// level instead of stopping the process.
TEST_F(CoThreadWindowsTest, PriorityInNoTableMapsToTheNearestLevel)
{
    const int custom[CoThread::NUM_PRIO_LEVELS] = {-15, -15, -2, -2, -1, 0, 0, 1, 1, 2};
    struct Case {
        const int* tables;
        unsigned long priorityClass;
        int win32Priority;
        CoThread::PolicyType policy;
        int level;
    };
    // Nearest means the smallest distance to a table value, with the lowest level among equal
    // ones. For 6 in the default table the value 2 is 4 away and 15 is 9 away, which gives level
    // 7. For -7 the value -2 is nearer than -15, giving level 1 there but level 2 in the custom
    // table. The policy follows the class alone: only the real-time class yields REALTIME_RR, and
    // the high class does not.
    const Case cases[] = {
        {kDefaultLevels, REALTIME_PRIORITY_CLASS, 6, CoThread::REALTIME_RR, 7},
        {kDefaultLevels, REALTIME_PRIORITY_CLASS, -7, CoThread::REALTIME_RR, 1},
        {kDefaultLevels, REALTIME_PRIORITY_CLASS, 15, CoThread::REALTIME_RR, 9},
        {kDefaultLevels, NORMAL_PRIORITY_CLASS, -1, CoThread::NON_REALTIME, 2},
        {kDefaultLevels, HIGH_PRIORITY_CLASS, 2, CoThread::NON_REALTIME, 7},
        {custom, NORMAL_PRIORITY_CLASS, 15, CoThread::NON_REALTIME, 9},
        {custom, NORMAL_PRIORITY_CLASS, -7, CoThread::NON_REALTIME, 2},
        {custom, REALTIME_PRIORITY_CLASS, 4, CoThread::REALTIME_RR, 9},
    };
    for (const Case& c : cases) {
        mgr().setPrioLevels(c.tables, c.tables);
        CoThread::PolicyType policy = CoThread::NON_REALTIME;
        CoThreadPriority prio = PRIORITY_10;
        CoThreadWindows::convertFromSchedParams(c.priorityClass, c.win32Priority, policy, prio);
        EXPECT_EQ(c.policy, policy) << c.win32Priority;
        EXPECT_EQ(c.level, static_cast<int>(prio)) << c.win32Priority;
    }
}

// A processor below -1, past the mask's width or outside the process's mask
// is refused with ERROR_INVALID_PARAMETER and not stored, so start never
// meets it.
TEST_F(CoThreadWindowsTest, SetCpuRefusesProcessorsTheMaskCannotHold)
{
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &processMask, &systemMask));
    // One bit for each processor, so 64 in a 64-bit build; the valid numbers then end at 63.
    const int width = static_cast<int>(sizeof(DWORD_PTR) * 8);
    int outside = -1;
    // Finds the highest processor number that fits the mask but is not granted to the process. It
    // stays -1 when every bit is set, and then there is no such case to add.
    for (int i = width - 1; i >= 0 && outside < 0; --i)
        if (!(processMask & (static_cast<DWORD_PTR>(1) << i)))
            outside = i;

    std::vector<int> refused = {-2, INT_MIN, width, width + 1, 1000};
    if (outside >= 0)
        refused.push_back(outside);

    GateTask* gate = new GateTask;
    CoThreadWindows* t = make(gate, "cpu");
    for (int cpu : refused) {
        // The idle thread has no Win32 thread to ask, so the range check has to come before
        // anything is stored. The error code is returned directly.
        EXPECT_EQ(ERROR_INVALID_PARAMETER, t->setCpu(cpu, false)) << "idle, cpu " << cpu;
        EXPECT_NE(cpu, t->getCpu());
    }
    EXPECT_EQ(0, t->setCpu(-1, false));
    t->start(); // nothing refused was stored: start applies -1
    // The same values again on a running thread: a refusal must keep the earlier -1 and not leave
    // the rejected number behind.
    for (int cpu : refused) {
        EXPECT_EQ(ERROR_INVALID_PARAMETER, t->setCpu(cpu, false)) << "running, cpu " << cpu;
        EXPECT_EQ(-1, t->getCpu());
    }
    // On a running thread the change reaches Win32 at once, even though the second argument is
    // false; the line below reads it back from the system.
    EXPECT_EQ(0, t->setCpu(0, false));
    EXPECT_EQ(0, CoThreadWindows::getCpuForThreadId(t->getId()));
    EXPECT_EQ(0, t->setCpu(-1, false));
    // The task is still waiting at the gate, so without this the following wait() would not
    // return.
    gate->open();
    t->wait();
    delete t;
}

// The 64 KiB given to the new thread is its first commit, not its whole
// stack: a task may use far more.
TEST_F(CoThreadWindowsTest, StackGrowsPastTheFirstCommit)
{
    volatile int sum = 0;
    CoThreadWindows* t = make(new FnTask([&] {
                                  // 768 KiB is twelve times the first commit, so the task can
                                  // finish only if the stack may grow beyond it. volatile keeps
                                  // the compiler from dropping the accesses.
                                  volatile char big[768 * 1024];
                                  // One write in every 4096 bytes touches each page of the array,
                                  // 192 in all, which forces the whole range to be committed.
                                  for (size_t i = 0; i < sizeof(big); i += 4096)
                                      big[i] = static_cast<char>(i);
                                  for (size_t i = 0; i < sizeof(big); i += 4096)
                                      sum = sum + big[i];
                              }),
                              "deep stack");
    t->start();
    t->wait();
    // Reaching this line is the real result, as a stack overflow in the task would have ended the
    // process.
    EXPECT_EQ(CoThreadWindows::DEAD, t->getState());
    delete t;
    (void)sum;
}

// Run by JobExecThreadsAreQuietUnlessDebugging in a child process.
TEST(CoThreadWindowsChild, DISABLED_StartsTwoThreads)
{
    for (const char* name : {"Render Job Exec 7", "Plain worker"}) {
        // This overload starts the thread itself, so wait() can follow directly without start().
        CoThread* t = CoThreadMgr::getInstance().createThread(name, CoThread::UNMANAGED_THREAD, [](void*) {}, nullptr);
        t->wait();
        delete t;
    }
}

TEST(CoThreadWindowsChild, JobExecThreadsAreQuietUnlessDebugging)
{
    struct Case {
        const char* debug;
        // Whether the notice for the thread with "Job Exec" in its name is expected; the one for
        // the plain worker must appear in every case.
        bool jobExecPosted;
    };
    for (const Case& c : {Case{nullptr, false}, Case{"1", true}, Case{"", true}}) {
        // A null value leaves the variable unset in the child. A new process is used for each
        // case, so the setting is in place before any of the child's code runs.
        VelorinTest::WinChildResult r =
            VelorinTest::runTestInChild("CoThreadWindowsChild.DISABLED_StartsTwoThreads", "KZ_THREAD_DEBUG", c.debug);
        EXPECT_EQ(0, r.exitCode) << r.output;
        EXPECT_NE(std::string::npos, r.output.find("Registered thread 'Plain worker' [ ")) << r.output;
        // Compares expected with found, so an unwanted notice fails the test just as a missing one
        // does.
        EXPECT_EQ(c.jobExecPosted, r.output.find("Registered thread 'Render Job Exec 7' [ ") != std::string::npos)
            << (c.debug ? c.debug : "(unset)") << "\n"
            << r.output;
    }
}
