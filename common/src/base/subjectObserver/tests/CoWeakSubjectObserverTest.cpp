/*
 * Exercises linking, delivery, copying and destruction of weak subjects and observers, on one
 * thread and on several. The helper observer counts its calls and runs an action inside notify(),
 * which lets a test change the set, nest a delivery, throw or block in the middle of a delivery.
 * The order in which observers are called is unspecified, so tests with several observers check
 * sums rather than who came first. The trace switch is taken from the environment at load, so
 * trace output is checked in child processes.
 */
#include "CoWeakSubjectObserver.h"

#ifdef _WIN32
#include "../../compile/tests/winChildProcess.h"
#else
#include "../../compile/tests/childProcess.h"
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Velorin;

namespace {

// Makes the protected delivery functions callable from the tests.
class Subject : public CoWeakSubject {
public:
    using CoWeakSubject::bounceNotification;
    using CoWeakSubject::dispatchNotification;
};

// An observer that counts its notifications and runs an optional action.
class Observer : public CoWeakObserver {
public:
    int calls = 0;
    // Equals INVALID_TYPE_ID; class ids start at 1, so -1 means no notification has come yet.
    int lastHint = -1;
    std::function<void(const CoWeakSubject&)> action;

    using CoWeakObserver::getSubjectList;

protected:
    void notify(const CoWeakSubject& subject, const CoSubjectHint& hint) override
    {
        // Count and hint are stored before the action runs, because actions read them to decide
        // whether to nest another delivery.
        ++calls;
        lastHint = hint.isA();
        if (action)
            action(subject);
    }
};

class CounterHint : public CoSubjectHint {
public:
    static int class_id;
    int value = 0;
    CounterHint() : CoSubjectHint(class_id) {}
};
// Runs during static initialisation, before or after the library's own ids are taken, so the tests
// rely only on this id being different.
int CounterHint::class_id = CoSubjectHint::unique_SH_id();

class BouncingObserver : public Observer {
protected:
    void bounce(const CoWeakSubject& subject, CoSubjectHint& hint) override
    {
        // The cast holds because the tests bounce nothing but a CounterHint to this class.
        static_cast<CounterHint&>(hint).value++;
        // The base version calls notify(), so a bounced hint is counted in calls as well.
        CoWeakObserver::bounce(subject, hint);
    }
};

// Names no id, so the default constructor leaves it invalid.
class RawHint : public CoSubjectHint {};

} // namespace

TEST(CoSubjectHint, ClassIdsAreDistinctAndValid)
{
    EXPECT_GT(CoNoHint::class_id, 0);
    // Both ids are taken one after the other in the same source file: 1 and 2 when that file is
    // initialised first, 2 and 3 when CounterHint took 1 before it.
    EXPECT_EQ(CoContentChangedHint::class_id, CoNoHint::class_id + 1);
    EXPECT_NE(CounterHint::class_id, CoNoHint::class_id);
    EXPECT_NE(CounterHint::class_id, CoContentChangedHint::class_id);
    const int next = CoSubjectHint::unique_SH_id();
    EXPECT_EQ(CoSubjectHint::unique_SH_id(), next + 1);

    CoContentChangedHint changed;
    EXPECT_TRUE(changed.isA(CoContentChangedHint::class_id));
    EXPECT_EQ(changed.isA(), CoContentChangedHint::class_id);
    EXPECT_TRUE(changed.isValid());
    EXPECT_FALSE(RawHint().isValid());
    // An id passed in replaces the class's own.
    EXPECT_TRUE(CoNoHint(42).isA(42));
}

TEST(CoWeakSubject, AddAndRemoveReportWhetherTheyChangedAnything)
{
    Subject subject;
    Observer observer;
    EXPECT_TRUE(subject.addObserver(observer));
    EXPECT_FALSE(subject.addObserver(observer));
    // The refused second add must not have listed the subject twice.
    EXPECT_EQ(observer.getSubjectList().size(), 1u);

    subject.dispatchNotification(CoContentChangedHint());
    EXPECT_EQ(observer.calls, 1);
    EXPECT_EQ(observer.lastHint, CoContentChangedHint::class_id);

    EXPECT_TRUE(subject.removeObserver(observer));
    EXPECT_FALSE(subject.removeObserver(observer));
    EXPECT_TRUE(observer.getSubjectList().empty());
    subject.dispatchNotification(CoContentChangedHint());
    EXPECT_EQ(observer.calls, 1);
}

TEST(CoWeakSubject, ObserversRemovedDuringDeliveryAreSkipped)
{
    Subject subject;

    // Removes itself: called once, never again.
    Observer self;
    // Works because the subject's mutex is recursive: the delivering thread already holds it when
    // the action removes the observer.
    self.action = [&](const CoWeakSubject& s) { s.removeObserver(self); };
    subject.addObserver(self);

    // Each removes the other: whichever comes first keeps the other from
    // being notified in the same delivery.
    Observer a, b;
    // If a is called first, b leaves the set before its turn and a.calls + b.calls is 1 + 0; the
    // other way round it is 0 + 1.
    a.action = [&](const CoWeakSubject& s) { s.removeObserver(b); };
    b.action = [&](const CoWeakSubject& s) { s.removeObserver(a); };
    subject.addObserver(a);
    subject.addObserver(b);

    // Added during the delivery: not notified by it.
    Observer late;
    Observer adder;
    adder.action = [&](const CoWeakSubject& s) { s.addObserver(late); };
    subject.addObserver(adder);

    subject.dispatchNotification(CoContentChangedHint());
    EXPECT_EQ(self.calls, 1);
    EXPECT_EQ(a.calls + b.calls, 1);
    EXPECT_EQ(late.calls, 0);
    EXPECT_EQ(adder.calls, 1);

    // The set now holds adder, late and one of a and b. Their actions find nothing left to change,
    // so late gets its first call and self stays at 1.
    subject.dispatchNotification(CoContentChangedHint());
    EXPECT_EQ(self.calls, 1);
    EXPECT_EQ(late.calls, 1);
}

TEST(CoWeakSubject, EitherSideMayBeDestroyedFirst)
{
    auto observer = std::make_unique<Observer>();
    {
        Subject subject;
        subject.addObserver(*observer);
        auto other = std::make_unique<Subject>();
        other->addObserver(*observer);
        EXPECT_EQ(observer->getSubjectList().size(), 2u);
        // The subject goes first here and must take itself off the observer's list, from 2 entries
        // to 1.
        other.reset();
        EXPECT_EQ(observer->getSubjectList().size(), 1u);

        // Now the observer goes first; had it stayed in the set, the next delivery would call a
        // dead object.
        observer.reset();
        // The subject no longer knows the destroyed observer.
        subject.dispatchNotification(CoContentChangedHint());
        Observer fresh;
        EXPECT_TRUE(subject.addObserver(fresh));
    }
}

TEST(CoWeakSubject, BlockerDetachesForItsLifetime)
{
    Subject subject;
    Observer observer;
    subject.addObserver(observer);
    {
        CoNotificationBlocker blocker(subject, observer);
        subject.dispatchNotification(CoContentChangedHint());
        // The blocker took the observer out of the set, so the delivery found nobody.
        EXPECT_EQ(observer.calls, 0);
    }
    subject.dispatchNotification(CoContentChangedHint());
    EXPECT_EQ(observer.calls, 1);

    // Attached afterwards even when it was not before.
    Observer outsider;
    { CoNotificationBlocker blocker(subject, outsider); }
    subject.dispatchNotification(CoContentChangedHint());
    EXPECT_EQ(outsider.calls, 1);
}

TEST(CoWeakSubject, NestedDeliveryAndBounce)
{
    Subject subject;
    Observer nested;
    std::vector<int> hints;
    nested.action = [&](const CoWeakSubject&) {
        hints.push_back(nested.lastHint);
        // Ends the nesting: the content-changed hint starts one inner delivery, and the inner
        // CounterHint starts none. The inner call finishes before the outer one returns, which
        // gives two recorded hints.
        if (nested.lastHint == CoContentChangedHint::class_id)
            subject.dispatchNotification(CounterHint());
    };
    subject.addObserver(nested);
    subject.dispatchNotification(CoContentChangedHint());
    EXPECT_EQ(hints, (std::vector<int>{CoContentChangedHint::class_id, CounterHint::class_id}));
    subject.removeObserver(nested);

    BouncingObserver first, second;
    subject.addObserver(first);
    subject.addObserver(second);
    CounterHint hint;
    subject.bounceNotification(hint);
    // Both observers raised the same hint object: 0 to 1 to 2.
    EXPECT_EQ(hint.value, 2);
    EXPECT_EQ(first.calls + second.calls, 2);
}

TEST(CoWeakSubject, CopiesOfSubjectsAndObservers)
{
    Subject s1, s2;
    Observer original;
    s1.addObserver(original);
    s2.addObserver(original);

    Subject copy(s1);
    copy.dispatchNotification(CoContentChangedHint());
    // The copied subject began with an empty set, so its delivery did not reach the observer of
    // s1.
    EXPECT_EQ(original.calls, 0);

    // The copy also takes over calls, still 0 at this point, so the later count of 2 is one call
    // from each subject.
    Observer twin(original);
    EXPECT_EQ(twin.getSubjectList().size(), 2u);
    s1.dispatchNotification(CoContentChangedHint());
    s2.dispatchNotification(CoContentChangedHint());
    EXPECT_EQ(twin.calls, 2);
    EXPECT_EQ(original.calls, 2);
}

TEST(CoWeakSubject, ExceptionFromObserverReleasesTheSubject)
{
    Subject subject;
    Observer thrower;
    thrower.action = [](const CoWeakSubject&) { throw std::runtime_error("observer failed"); };
    subject.addObserver(thrower);
    // The exception passes through the delivery to the caller, and the unwinding releases the
    // mutex.
    EXPECT_THROW(subject.dispatchNotification(CoContentChangedHint()), std::runtime_error);

    // Another thread can take the subject again.
    subject.removeObserver(thrower);
    Observer observer;
    // This has to be another thread: the mutex is recursive, so the same thread could enter again
    // even if it were still locked. A mutex left locked would make the join hang.
    std::thread other([&] {
        subject.addObserver(observer);
        subject.dispatchNotification(CoContentChangedHint());
    });
    other.join();
    EXPECT_EQ(observer.calls, 1);
}

TEST(CoWeakSubject, NoHintTakesNoLockAndReachesNobody)
{
    Subject subject;
    Observer blocker;
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, release = false;
    blocker.action = [&](const CoWeakSubject&) {
        std::unique_lock<std::mutex> lock(m);
        inside = true;
        cv.notify_all();
        // Waiting gives up m but not the subject's mutex, which the delivery holds around this
        // call. The time limit keeps a failed test from hanging for good.
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
    };
    subject.addObserver(blocker);

    // A delivery on another thread holds the subject's mutex meanwhile.
    std::thread deliverer([&] { subject.dispatchNotification(CoContentChangedHint()); });
    {
        std::unique_lock<std::mutex> lock(m);
        // Goes on only once the other thread is known to be inside notify(), and so holds the
        // subject's mutex.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return inside; }));
    }
    // Were the mutex taken here, this call would stall until the blocker's wait timed out, as
    // release is set only further down.
    subject.dispatchNotification(CoNoHint());
    EXPECT_EQ(blocker.calls, 1);
    {
        std::lock_guard<std::mutex> lock(m);
        // Set under m, so the waiting thread cannot miss the change between testing its condition
        // and going to sleep.
        release = true;
    }
    cv.notify_all();
    deliverer.join();
}

namespace {

// An observer whose destructor detaches before its own members go, and which
// records any notification that reaches it afterwards.
class GuardedObserver : public CoWeakObserver {
public:
    explicit GuardedObserver(std::atomic<int>& late) : late_(late), payload_(new int(7)) {}
    ~GuardedObserver() override
    {
        // Must come first: it waits for a delivery in progress, and after it no notify() can read
        // the payload being deleted.
        detachFromSubjects();
        // Set only after detaching, so a notification that sees it has arrived too late and is
        // counted.
        dying_ = true;
        delete payload_;
        payload_ = nullptr;
    }

protected:
    void notify(const CoWeakSubject&, const CoSubjectHint&) override
    {
        if (dying_.load())
            late_++;
        else
            sum_ += *payload_;
    }

private:
    // One counter shared by the observers of all threads, so it is atomic and must outlive them.
    std::atomic<int>& late_;
    std::atomic<bool> dying_{false};
    int* payload_;
    // A plain long is enough, because the observer has a single subject and that subject's mutex
    // keeps the two delivering threads apart.
    long sum_ = 0;
};

} // namespace

TEST(CoWeakSubject, ObserversDestroyedWhileAnotherThreadDelivers)
{
    Subject subject;
    std::atomic<int> late{0};
    std::atomic<bool> done{false};

    std::vector<std::thread> deliverers;
    for (int t = 0; t < 2; ++t) {
        deliverers.emplace_back([&] {
            while (!done.load())
                subject.dispatchNotification(CoContentChangedHint());
        });
    }
    std::vector<std::thread> churners;
    for (int t = 0; t < 3; ++t) {
        churners.emplace_back([&] {
            // Three threads with 2000 rounds each destroy 6000 observers while two threads deliver
            // without pause.
            for (int i = 0; i < 2000; ++i) {
                auto observer = std::make_unique<GuardedObserver>(late);
                subject.addObserver(*observer);
                // Odd rounds give the deliverers a chance to reach the observer first; even rounds
                // destroy it straight after it was added.
                if (i % 2)
                    std::this_thread::yield();
                observer.reset();
            }
        });
    }
    for (auto& t : churners)
        t.join();
    // Set after the churners have finished, so that deliveries run during the whole of their work.
    done = true;
    for (auto& t : deliverers)
        t.join();
    EXPECT_EQ(late.load(), 0);
}

// Trace lines, switched on by KZ_DEBUG_WEAK_SUBJECT_OBSERVER at load.
TEST(CoWeakSubjectTrace, DISABLED_NestedDeliveryInChild)
{
    Subject subject;
    Observer observer;
    observer.action = [&](const CoWeakSubject&) {
        // Nests once: the first call starts a dispatch at depth 2, whose call finds calls at 2.
        // The later bounce makes it 3 and stays at depth 1.
        if (observer.calls == 1)
            subject.dispatchNotification(CoContentChangedHint());
    };
    subject.addObserver(observer);
    subject.dispatchNotification(CoContentChangedHint());
    CounterHint hint;
    subject.bounceNotification(hint);
    fflush(stdout);
}

namespace {

// The child case's exit code and output, with KZ_DEBUG_WEAK_SUBJECT_OBSERVER
// set to `value` (null: unset).
std::pair<int, std::string> runTraceChild(const char* value)
{
    const char* test = "CoWeakSubjectTrace.DISABLED_NestedDeliveryInChild";
#ifdef _WIN32
    const VelorinTest::WinChildResult r = VelorinTest::runTestInChild(test, "KZ_DEBUG_WEAK_SUBJECT_OBSERVER", value);
    return {r.exitCode, r.output};
#else
    // Null unsets the variable explicitly, so a value inherited from the calling environment
    // cannot switch the trace on.
    const VelorinTest::ChildResult r = value
        ? VelorinTest::runChild(test, {{"KZ_DEBUG_WEAK_SUBJECT_OBSERVER", value}})
        : VelorinTest::runChild(test, {}, {"KZ_DEBUG_WEAK_SUBJECT_OBSERVER"});
    return {r.exitedWith(0) ? 0 : 1, r.output};
#endif
}

} // namespace

TEST(CoWeakSubjectTrace, TracePrintsBeginEachAndEndWithDepth)
{
    const std::pair<int, std::string> traced = runTraceChild("1");
    ASSERT_EQ(0, traced.first) << traced.second;
    const std::string& out = traced.second;
    // Looks for fragments because addresses and the form of type names vary; depth=2 can come only
    // from the nested dispatch.
    for (const char* text : {"CoWeakSubject begin dispatch (this=0x", ", depth=1): '", "CoWeakSubject dispatch (",
                             ", depth=2): '", "CoWeakSubject end dispatch (", "CoWeakSubject begin bounce (",
                             "CoWeakSubject bounce (", "CoWeakSubject end bounce ("})
        EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    EXPECT_NE(out.find("CoContentChangedHint"), std::string::npos);

    const std::pair<int, std::string> quiet = runTraceChild(nullptr);
    // Checked before the missing text, since a child that failed early would print no trace
    // either.
    ASSERT_EQ(0, quiet.first) << quiet.second;
    EXPECT_EQ(quiet.second.find("CoWeakSubject begin"), std::string::npos);
}
