// The thread manager: creation, registration, look-ups, stopping managed
// threads and the report of threads left at exit.
#include "CoThreadPthread.h"

#include "CoMsg.h"
#include "CoSystem.h"
#include "../../compile/tests/childProcess.h"
#include "threadTestSupport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <sched.h>

#include <memory>
#include <sstream>
#include <string>

using namespace Velorin;
using VelorinTest::CaptureRouter;
using VelorinTest::RecordingTask;
using VelorinTest::registeredCount;
using VelorinTest::TaskLog;
using VelorinTest::waitUntil;

namespace {

// Drives the process-wide thread manager from the main thread and checks its registry through
// counts, look-ups, captured messages and child output. A task is handed to createThread, the
// returned object is started, stopped and waited for, and the test then deletes it unless the
// manager or a detached thread does so. The registry is shared by the tests, so a test run in this
// process has to leave just the main thread in it, or the fixed counts in later ones fail. Work
// that empties the registry, depends on variables read at load or leaves threads at exit runs in
// child processes.
CoThreadMgr& mgr()
{
    return CoThreadMgr::getInstance();
}

// Steps on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa". The notices searched for here cannot overlap themselves, so for them the result is the
// number of times they were printed.
size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(CoThreadMgr, MainThreadIsRegisteredAndFound)
{
    CoThread* mainThread = mgr().getMainThread();
    ASSERT_NE(mainThread, nullptr);
    EXPECT_STREQ(mainThread->getName(), "main");
    EXPECT_EQ(mainThread->getType(), CoThread::MAIN_THREAD);
    EXPECT_TRUE(mainThread->isRunning());
    // The object's id is the pthread handle itself, which is why other tests can cast getId() back
    // and compare it with pthread_self().
    EXPECT_EQ(mainThread->getId(), static_cast<CoThread::ThreadIdType>(pthread_self()));
    EXPECT_EQ(CoThreadMgr::findCurrentThread(), mainThread);
    EXPECT_EQ(mgr().find("main"), mainThread);
    // Log records carry the calling thread's id from now on.
    EXPECT_EQ(CoMsg::callCurrentPIDCallback(), static_cast<int>(pthread_self()));

    // Threads that the manager does not know have no object.
    std::thread plain([] {
        // The look-up goes by the calling thread, so it has to run inside the lambda; called after
        // the join it would find the main thread.
        EXPECT_EQ(CoThreadMgr::findCurrentThread(), nullptr);
        EXPECT_EQ(CoThreadMgr::getInstance().getMainThread()->getType(), CoThread::MAIN_THREAD);
    });
    plain.join();
}

// A refused request still consumes its task: ownership passed in with the unique_ptr, so the task
// must be destroyed exactly once although no thread object comes back. The registry count is
// compared with its earlier value to show that no half-made entry stays behind.
TEST(CoThreadMgr, SecondMainThreadIsRefused)
{
    CaptureRouter capture;
    TaskLog log;
    const int before = registeredCount();
    CoThread* t = mgr().createThread(std::unique_ptr<CoTask>(new RecordingTask(log, false)), "x",
                                     CoThread::MAIN_THREAD);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(log.destroyed.load(), 1);
    EXPECT_EQ(registeredCount(), before);
    EXPECT_EQ(capture.count("Cannot create a new main thread"), 1);
}

TEST(CoThreadMgr, FindIterateAndTheThreadsOwnObject)
{
    TaskLog log;
    // Written on the worker and polled here, hence atomic. Null means that the task has not run
    // yet.
    std::atomic<CoThread*> seenFromInside{nullptr};
    auto* task = new RecordingTask(log, true, [&](CoThread*) { seenFromInside = CoThreadMgr::findCurrentThread(); });
    CoThread* worker = mgr().createThread(std::unique_ptr<CoTask>(task), "finder", CoThread::UNMANAGED_THREAD);
    TaskLog log2;
    CoThread* second =
        mgr().createThread(std::unique_ptr<CoTask>(new RecordingTask(log2, false)), "second", CoThread::MANAGED_THREAD);
    worker->start();
    ASSERT_TRUE(waitUntil([&] { return seenFromInside.load() != nullptr; }));
    EXPECT_EQ(seenFromInside.load(), worker);
    EXPECT_EQ(mgr().find("finder"), worker);
    EXPECT_EQ(mgr().find("nosuch"), nullptr);
    EXPECT_EQ(mgr().findById(worker->getId()), worker);
    // Main, finder and second. The last one was never started, so registration happens at creation
    // and not at start.
    EXPECT_EQ(registeredCount(), 3);

    struct StopAtSecond : CoThreadMgr::Visitor {
        std::vector<std::string> names;
        CoThreadMgr::IterateStatus operator()(CoThread& t) override
        {
            names.push_back(t.getName());
            // Ends the walk at the second entry, so names holds two of the three registered
            // threads and iterate hands the visitor's last status back to the caller.
            return names.size() == 2 ? CoThreadMgr::OK_STOP : CoThreadMgr::OK_PROCEED;
        }
    } visitor;
    EXPECT_EQ(mgr().iterate(visitor), CoThreadMgr::OK_STOP);
    // Entries are visited in the order they were created, with main first.
    EXPECT_EQ(visitor.names, (std::vector<std::string>{"main", "finder"}));

    // The same object twice is refused; removing an absent one is harmless.
    mgr().addThread(worker);
    EXPECT_EQ(registeredCount(), 3);
    // Deleting the object takes it off the registry, with no removeThread call by the owner.
    delete second;
    EXPECT_EQ(registeredCount(), 2);
    // Removal touches only the registry: the worker goes on running and can be added again. It is
    // put back before its deletion, so the count at the end goes from 2 to 1 by the ordinary
    // route.
    mgr().removeThread(worker);
    mgr().removeThread(worker);
    EXPECT_EQ(registeredCount(), 1);
    mgr().addThread(worker);
    EXPECT_EQ(registeredCount(), 2);

    worker->stop();
    worker->wait();
    delete worker;
    EXPECT_EQ(registeredCount(), 1);
}

namespace {
// Thread function for the overload that takes a plain function. The data pointer must refer to a
// std::atomic<int> that outlives the thread.
void setFlag(void* data)
{
    static_cast<std::atomic<int>*>(data)->store(42);
}
} // namespace

TEST(CoThreadMgr, FunctionThreadsStartAtOnceAndCancelThreadCancels)
{
    std::atomic<int> value{0};
    // No start() follows, because this overload starts the thread itself. The wait() further down
    // must come before value goes out of scope, since the thread holds its address.
    CoThread* t = mgr().createThread("function", CoThread::UNMANAGED_THREAD, &setFlag, &value);
    EXPECT_TRUE(waitUntil([&] { return value.load() == 42; }));
    t->wait();
    delete t;

    std::atomic<int> cancelType{-1};
    CoThread* blocked = mgr().createThread(std::unique_ptr<CoTask>(new VelorinTest::PausingTask(cancelType)),
                                           "blocked", CoThread::MANAGED_THREAD);
    blocked->start();
    // The task replaces -1 with its cancel type, so any other value proves that it is running.
    // Cancelling earlier could meet a thread that has not reached its task.
    ASSERT_TRUE(waitUntil([&] { return cancelType.load() != -1; }));
    mgr().cancelThread(blocked);
    // Checked without polling: cancelThread returns only once the thread no longer counts as
    // running.
    EXPECT_FALSE(blocked->isRunning());
    // A null thread is accepted and does nothing.
    mgr().cancelThread(nullptr);
    delete blocked;
}

TEST(CoThreadMgr, DetachedThreadsAreNotRegisteredAndDeleteThemselves)
{
    TaskLog log;
    std::atomic<bool> go{false};
    // Holding the task on go keeps the thread, and with it the self-deleting object, alive while
    // the test still uses the pointer t.
    auto* task = new RecordingTask(log, false, [&](CoThread*) { waitUntil([&] { return go.load(); }); });
    CoThread* t = mgr().createThread(std::unique_ptr<CoTask>(task), "detached", CoThread::DETACHED_THREAD);
    t->start();
    ASSERT_TRUE(waitUntil([&] { return log.executed.load() == 1; }));
    EXPECT_EQ(mgr().find("detached"), nullptr);
    EXPECT_EQ(registeredCount(), 1);
    EXPECT_EQ(t->cancel(), 0);
    // From here on t may be deleted at any moment and must not be touched. The test watches the
    // log instead, and has to see the task destroyed before log and go, which the task refers to,
    // leave scope.
    go = true;
    EXPECT_TRUE(waitUntil([&] { return log.destroyed.load() == 1; }));
}

TEST(CoThreadMgr, NewThreadsInheritTheCreatorsSchedulingAndProcessor)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    int cpu = -1;
    // Searches downwards and stops at the first hit, so with processors 0, 2 and 5 allowed cpu
    // becomes 5.
    for (int i = CPU_SETSIZE - 1; i >= 0 && cpu < 0; --i)
        if (CPU_ISSET(i, &allowed))
            cpu = i;
    // With a single processor a pinned set and an unrestricted one are the same, so inheritance
    // could not be told from its absence.
    if (CPU_COUNT(&allowed) < 2 || CoSystem::getNumLogicalProcessors() < 2)
        GTEST_SKIP() << "one processor only";
    // The manager exists before the plain thread asks (the first caller
    // becomes the main thread).
    mgr();

    // From a thread the manager does not know: anywhere, whatever the
    // creator's affinity.
    CoThread* fromPlain = nullptr;
    std::thread plain([&] {
        CoThread::setCpuForCurrentThread(cpu);
        fromPlain = mgr().createThread(std::unique_ptr<CoTask>(nullptr), "fromPlain", CoThread::UNMANAGED_THREAD);
    });
    // The join orders the write of fromPlain before the read below, so a plain pointer is enough.
    plain.join();
    EXPECT_EQ(fromPlain->getCpu(), CoThread::CPU_RUNANYWHERE);
    delete fromPlain;

    // From a registered thread: its processor and scheduling.
    const bool root = geteuid() == 0;
    TaskLog log;
    CoThread* child = nullptr;
    // Runs on the creator thread, which makes the registered "creator", not the test's thread, the
    // one the grandchild inherits from. The grandchild is never started: what it inherits is
    // recorded at creation and read from the object.
    auto* task = new RecordingTask(log, false, [&](CoThread* self) {
        CoThread::setCpuForCurrentThread(cpu);
        if (root)
            self->setScheduling(PRIORITY_5, CoThread::REALTIME_RR);
        child = mgr().createThread(std::unique_ptr<CoTask>(nullptr), "grandchild", CoThread::UNMANAGED_THREAD);
    });
    CoThread* creator = mgr().createThread(std::unique_ptr<CoTask>(task), "creator", CoThread::UNMANAGED_THREAD);
    creator->start();
    creator->wait();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->getCpu(), cpu);
    // Being root is not enough, as the system may still refuse real-time scheduling. The creator's
    // recorded policy tells whether the request took effect.
    if (root && creator->getPolicy() == CoThread::REALTIME_RR) {
        EXPECT_EQ(child->getPolicy(), CoThread::REALTIME_RR);
        EXPECT_EQ(child->getPriority(), PRIORITY_5);
    }
    delete child;
    delete creator;
}

// Runs in a child because the call also takes the main thread off the registry, which would break
// the counts of later tests. The managed thread is stopped, ended and deleted by the manager, so
// its pointer must not be used afterwards; the unmanaged one keeps running and stays its owner's
// to stop and delete.
TEST(CoThreadMgr, StopManagedThreadsEmptiesTheRegistry)
{
    VelorinTest::expectChildSucceeds([] {
        TaskLog managedLog, unmanagedLog;
        CoThread* managed = mgr().createThread(std::unique_ptr<CoTask>(new RecordingTask(managedLog, true)),
                                               "managed", CoThread::MANAGED_THREAD);
        CoThread* unmanaged = mgr().createThread(std::unique_ptr<CoTask>(new RecordingTask(unmanagedLog, true)),
                                                 "unmanaged", CoThread::UNMANAGED_THREAD);
        // Fetched before the registry is emptied, to show afterwards that the main thread's object
        // outlives its entry.
        CoThread* mainThread = mgr().getMainThread();
        managed->start();
        unmanaged->start();
        CHILD_CHECK(registeredCount() == 3);

        mgr().stopManagedThreads();
        CHILD_CHECK(registeredCount() == 0);
        CHILD_CHECK(managedLog.stopped.load() == 1 && managedLog.destroyed.load() == 1);
        // The others are only taken off the registry.
        CHILD_CHECK(unmanagedLog.stopped.load() == 0 && unmanaged->isRunning());
        CHILD_CHECK(strcmp(mainThread->getName(), "main") == 0);
        unmanaged->stop();
        unmanaged->wait();
        delete unmanaged;
        CHILD_CHECK(unmanagedLog.destroyed.load() == 1);
        return 0;
    });
}

TEST(CoThreadMgr, DumpPostsOneUserLinePerThread)
{
    VelorinTest::expectChildSucceeds([] {
        CaptureRouter capture;
        std::ostringstream stream;
        stream << mgr();
        // Inserting the manager into a stream writes nothing there; the dump goes out as message
        // records, which the capture collects. With only main registered there is one record.
        CHILD_CHECK(stream.str().empty());
        const auto records = capture.records();
        CHILD_CHECK(records.size() == 1);
        const std::string expected = "Thread Dump: main ( " + std::to_string(static_cast<int>(pthread_self())) + " ) ";
        CHILD_CHECK(records[0].text == expected);
        CHILD_CHECK(records[0].level == CoMsg::LEVEL_USER);
        return 0;
    });
}

// The "Registered thread" notice and KZ_THREAD_DEBUG (read at load).
TEST(CoThreadMgrNotice, DISABLED_StartTwoThreadsInChild)
{
    for (const char* name : {"worker", "Job Exec 7"}) {
        CoThread* t = mgr().createThread(std::unique_ptr<CoTask>(nullptr), name, CoThread::UNMANAGED_THREAD);
        t->start();
        t->wait();
        delete t;
    }
    fflush(stdout);
}

TEST(CoThreadMgrNotice, JobExecThreadsAreQuietUnlessDebugging)
{
    // KZ_THREAD_DEBUG is removed for this child, so a value set for the whole test run cannot make
    // the Job Exec thread show up.
    VelorinTest::ChildResult plain =
        VelorinTest::runChild("CoThreadMgrNotice.DISABLED_StartTwoThreadsInChild", {}, {"KZ_THREAD_DEBUG"});
    ASSERT_TRUE(plain.exitedWith(0)) << plain.output;
    EXPECT_EQ(countOf(plain.output, "Registered thread 'worker' [ "), 1u) << plain.output;
    EXPECT_EQ(countOf(plain.output, "Registered thread 'Job Exec 7'"), 0u) << plain.output;

    VelorinTest::ChildResult debug = VelorinTest::runChild("CoThreadMgrNotice.DISABLED_StartTwoThreadsInChild",
                                                           {{"KZ_THREAD_DEBUG", "1"}, {"KZ_MSG_LEVEL", "debug"}});
    ASSERT_TRUE(debug.exitedWith(0)) << debug.output;
    EXPECT_EQ(countOf(debug.output, "Registered thread 'Job Exec 7' [ "), 1u) << debug.output;
    EXPECT_EQ(countOf(debug.output, "Finished running thread 'worker'"), 1u);
    EXPECT_NE(debug.output.find("Creating thread 'worker' with inherited policy TS, prio 0, cpu -1"),
              std::string::npos)
        << debug.output;
}

// Threads left behind at exit: one report line each, then the process ends.
namespace {
CoThread* s_leftBehind[2];
// Kept outside the test body, like the log below, because the tasks refer to them and their
// threads still exist after the body has returned.
std::atomic<int> s_blockedCancelType{-1};
TaskLog s_finishedLog;
} // namespace

TEST(CoThreadMgrExit, DISABLED_LeaveThreadsBehind)
{
    // Blocked in a cancellation point: cancelled at exit.
    s_leftBehind[0] = mgr().createThread(std::unique_ptr<CoTask>(new VelorinTest::PausingTask(s_blockedCancelType)),
                                         "leaky", CoThread::UNMANAGED_THREAD);
    s_leftBehind[0]->start();
    // Finished but never waited for: joined and deleted at exit.
    s_leftBehind[1] = mgr().createThread(std::unique_ptr<CoTask>(new RecordingTask(s_finishedLog, false)),
                                         "finished", CoThread::MANAGED_THREAD);
    s_leftBehind[1]->start();
    // Deleted by its owner: no report.
    CoThread* tidy = mgr().createThread(std::unique_ptr<CoTask>(nullptr), "tidy", CoThread::UNMANAGED_THREAD);
    tidy->start();
    tidy->wait();
    delete tidy;
    ASSERT_TRUE(waitUntil([&] { return s_blockedCancelType.load() != -1; }));
    // Finished means past its task's return: a thread still on its way out
    // of the thread object's own frames would be cancelled there at exit,
    // which the sanitizer cannot follow.
    ASSERT_TRUE(waitUntil([&] { return !s_leftBehind[1]->isRunning(); }));
    // The parent cannot know the id beforehand, so it is printed for the exact match of the report
    // line.
    printf("LEAKY-ID %i\n", static_cast<int>(s_leftBehind[0]->getId()));
    fflush(stdout);
}

TEST(CoThreadMgrExit, ThreadsLeftBehindAreReportedOnceEach)
{
    VelorinTest::ChildResult r = VelorinTest::runChild("CoThreadMgrExit.DISABLED_LeaveThreadsBehind");
    ASSERT_TRUE(r.exitedWith(0)) << r.output;
    const size_t at = r.output.find("LEAKY-ID ");
    ASSERT_NE(at, std::string::npos) << r.output;
    // "LEAKY-ID " is 9 characters long, so with at = 100 and the newline at 114 the id is the 5
    // characters from 109.
    const std::string id = r.output.substr(at + 9, r.output.find('\n', at) - at - 9);
    EXPECT_EQ(countOf(r.output, "Thread id = " + id + " named=leaky was not deleted by its owner.\n"), 1u)
        << r.output;
    EXPECT_EQ(countOf(r.output, " named=finished was not deleted by its owner.\n"), 1u) << r.output;
    // The total of two shows that neither the main thread nor a further one is reported besides
    // leaky and finished.
    EXPECT_EQ(countOf(r.output, "was not deleted by its owner"), 2u) << r.output;
    EXPECT_EQ(countOf(r.output, "named=tidy"), 0u);
}
