/*
 * Checks the queues behind the CoFifoBase interface: first the behaviour they share, run once for
 * each queue kind through a factory, then what is particular to each. Items are integers cast to
 * pointers, so a queue can be loaded and compared without allocating, and 0 is left out because a
 * null result means that nothing was there. Most order checks fill a queue and empty it with
 * drain. Conditions that stop the process are tested as death tests, which match the text written
 * to stderr.
 */
#include "CoFifoLock.h"
#include "CoFixedSizeFifo.h"
#include "CoFixedSizeFifoWithTimeout.h"
#include "CoFixedSizeSelectQueue.h"
#include "CoLockableFifo.h"
#include "CoSortedQueue.h"
#include "CoStderrLogger.h"

#include "../../osal/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace Velorin;

namespace {

// Items are small integers disguised as pointers (never dereferenced).
void* item(uintptr_t n)
{
    // Never pass 0: the resulting null pointer could not be told from an empty queue.
    return reinterpret_cast<void*>(n);
}
uintptr_t value(void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// Empties the queue without blocking and returns the values in the order they were handed out. It
// stops at the first null, so no other thread should be adding items meanwhile.
std::vector<uintptr_t> drain(CoFifoBase& fifo)
{
    std::vector<uintptr_t> out;
    while (void* p = fifo.tryDequeue()) {
        out.push_back(value(p));
    }
    return out;
}

// Lets a check write the expected order as Items{...}. The extra parentheses around it in the
// macros keep its commas from splitting the macro argument.
typedef std::vector<uintptr_t> Items;

// ------------------------------------------------------ shared behaviour

struct QueueKind {
    // Becomes part of the test's name, so it has to be unique among the kinds and made of letters,
    // digits or underscores.
    const char* name;
    // Called once in each test, so no queue is shared between tests.
    std::function<std::unique_ptr<CoFifoBase>()> make;
};

// Used by the test framework to print the parameter; without it a failure would show the raw bytes
// of the struct.
std::ostream& operator<<(std::ostream& os, const QueueKind& kind)
{
    return os << kind.name;
}

class EveryQueue : public ::testing::TestWithParam<QueueKind> {};

TEST_P(EveryQueue, SeveralProducersAndConsumersLoseAndRepeatNothing)
{
    // Producers tag items with their number and a sequence; every item must
    // come out exactly once, and each consumer must see each producer's items
    // in the order they were queued. An observer reads the queue's snapshot
    // operations all along.
    std::unique_ptr<CoFifoBase> fifo = GetParam().make();
    const int producers = 4;
    const int consumers = 4;
    const uintptr_t perProducer = 3000;
    // 12000 items go through queues of which the rings have 16 slots, so full and empty rings both
    // come up often.
    const uintptr_t total = producers * perProducer;

    std::vector<std::atomic<int>> seen(total);
    std::atomic<uintptr_t> consumed{0};
    std::atomic<bool> observing{true};
    std::atomic<int> orderFaults{0};

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        // p is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, p] {
            for (uintptr_t s = 0; s < perProducer; ++s) {
                // +1: a null item would read as "empty".
                void* it = item(p * perProducer + s + 1);
                // A full ring refuses the item, so the producer yields and tries again. The limit
                // on attempts turns an endless wait into a failure.
                for (int attempt = 0; !fifo->enqueue(it); ++attempt) {
                    ASSERT_LT(attempt, 10000000);
                    std::this_thread::yield();
                }
            }
        });
    }
    for (int c = 0; c < consumers; ++c) {
        threads.emplace_back([&] {
            // The last sequence number seen from each producer, private to this consumer.
            // Sequences are counted from 1, so 0 means none yet.
            std::vector<uintptr_t> last(producers, 0);
            while (consumed.load() < total) {
                // Must not block: near the end, a consumer waiting in dequeue might never get
                // another item and could not notice that the total was reached.
                void* p = fifo->tryDequeue();
                if (!p) {
                    std::this_thread::yield();
                    continue;
                }
                // Undoes the numbering of the producers. Producer 2 queues its sixth item (s = 5)
                // as 2 * 3000 + 5 + 1 = 6006; here n = 6005, which gives producer 6005 / 3000 = 2
                // and seq 6005 % 3000 + 1 = 6.
                const uintptr_t n = value(p) - 1;
                seen[n].fetch_add(1);
                const uintptr_t producer = n / perProducer;
                const uintptr_t seq = n % perProducer + 1;
                // Gaps are normal because other consumers take items too; only a sequence that
                // fails to rise is a fault.
                if (seq <= last[producer]) {
                    orderFaults.fetch_add(1);
                }
                last[producer] = seq;
                consumed.fetch_add(1);
            }
        });
    }
    std::thread observer([&] {
        while (observing.load()) {
            const int d = fifo->depth();
            EXPECT_GE(d, 0);
            // Consumers may shorten the queue between depth and getItem, so null is a valid answer
            // and the result is ignored. The call is made for its locking against the other
            // threads.
            if (auto* sorted = dynamic_cast<CoSortedQueue*>(fifo.get())) {
                sorted->getItem(d > 0 ? d - 1 : 0);
            }
        }
    });
    for (std::thread& t : threads) {
        t.join();
    }
    // Cleared only after the workers are joined, so the observer reads during the whole exchange.
    observing = false;
    observer.join();

    EXPECT_EQ(0, orderFaults.load());
    for (uintptr_t n = 0; n < total; ++n) {
        // 0 would be a lost item, 2 one that was handed out twice.
        ASSERT_EQ(1, seen[n].load()) << "item " << n;
    }
    EXPECT_EQ(0, fifo->depth());
    EXPECT_EQ(nullptr, fifo->tryDequeue());
}

TEST_P(EveryQueue, DequeueWaitsForAnItemFromAnotherThread)
{
    std::unique_ptr<CoFifoBase> fifo = GetParam().make();
    std::thread producer([&] {
        // Gives the main thread time to start waiting on the empty queue. If it is late, the item
        // is already there and the test still passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        fifo->enqueue(item(7));
    });
    EXPECT_EQ(7u, value(fifo->dequeue()));
    producer.join();
}

INSTANTIATE_TEST_SUITE_P(
    Queues, EveryQueue,
    ::testing::Values(
        QueueKind{"Ring", [] { return std::unique_ptr<CoFifoBase>(new CoFixedSizeFifo(16)); }},
        QueueKind{"RingWithTimeout",
                  [] { return std::unique_ptr<CoFifoBase>(new CoFixedSizeFifoWithTimeout(16)); }},
        QueueKind{"Lockable", [] { return std::unique_ptr<CoFifoBase>(new CoLockableFifo(16)); }},
        QueueKind{"Sorted", [] { return std::unique_ptr<CoFifoBase>(new CoSortedQueue()); }}),
    [](const ::testing::TestParamInfo<QueueKind>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ ring

TEST(CoFixedSizeFifo, SizeIsRoundedUpToAPowerOfTwo)
{
    // The message is expected only when the size changes: 5 becomes 8 and 1000 becomes 1024, while
    // 8 and 1 are powers of two already.
    const struct {
        unsigned int asked;
        unsigned int slots;
        bool message;
    } cases[] = {{5, 8, true}, {8, 8, false}, {1, 1, false}, {1000, 1024, true}};
    for (const auto& c : cases) {
        // A new capture for each case, so that a message from the previous size cannot satisfy the
        // check.
        VelorinTest::LogCapture log;
        CoFixedSizeFifo fifo(c.asked);
        EXPECT_EQ(c.slots, fifo.size()) << c.asked;
        EXPECT_EQ(c.message, log.has(CoMsg::LEVEL_DEBUG,
                                     "Rounding up the size of the fifo to: " +
                                         std::to_string(c.slots) + "\n"))
            << c.asked;
        // The ring holds exactly its number of slots.
        for (unsigned int i = 1; i <= c.slots; ++i) {
            ASSERT_TRUE(fifo.enqueue(item(i)));
        }
        EXPECT_FALSE(fifo.enqueue(item(9999)));
        // A full ring reports its whole size and not 0, so full and empty stay distinct without
        // giving up a slot.
        EXPECT_EQ(static_cast<int>(c.slots), fifo.depth());
    }
}

TEST(CoFixedSizeFifoDeathTest, ZeroSizeStopsTheProcess)
{
    // The statement runs in a child process, and the pattern is searched in what that process
    // writes to stderr before it ends.
    EXPECT_DEATH(CoFixedSizeFifo fifo(0), "size > 0");
}

TEST(CoFixedSizeFifo, FullRingRefusesWithoutOverwritingAcrossTheWrap)
{
    CoFixedSizeFifo fifo(4);
    // Move the indices so that the ring wraps while full.
    for (uintptr_t i = 1; i <= 3; ++i) {
        // Three items pass through the four slots one at a time, so the ring is empty again but no
        // longer at its starting position.
        fifo.enqueue(item(i));
        fifo.dequeue();
    }
    for (uintptr_t i = 10; i < 14; ++i) {
        ASSERT_TRUE(fifo.enqueue(item(i)));
    }
    EXPECT_FALSE(fifo.enqueue(item(99)));
    // Position 0 is the oldest item here, whereas CoSortedQueue counts from the tail, its newest
    // end for plain items.
    EXPECT_EQ(10u, value(fifo.getItem(0)));
    EXPECT_EQ(13u, value(fifo.getItem(3)));
    // The refused 99 is missing and 10 is still first, so the failed call changed nothing.
    EXPECT_EQ((Items{10, 11, 12, 13}), drain(fifo));
    // A slot read by its consumer is free again.
    EXPECT_TRUE(fifo.enqueue(item(14)));
    EXPECT_EQ(14u, value(fifo.dequeue()));
}

TEST(CoFixedSizeFifo, VerboseDumpListsItemsOldestFirst)
{
    CoFixedSizeFifo fifo(4);
    fifo.enqueue(item(0x10));
    fifo.enqueue(item(0x20));
    // Starts after the items are queued, so only the records of dump are counted: one header and
    // one for each of the two items.
    VelorinTest::LogCapture log;
    fifo.dump(true);
    const auto records = log.records();
    ASSERT_EQ(3u, records.size());
    char expected[64];
    // The expected text is built with %p as well, since the printed form of a pointer depends on
    // the platform.
    snprintf(expected, sizeof expected, "Fifo %p [depth = 2]", static_cast<void*>(&fifo));
    EXPECT_EQ(expected, records[0].text);
    snprintf(expected, sizeof expected, "Item 0: %p", item(0x10));
    EXPECT_EQ(expected, records[1].text);
    snprintf(expected, sizeof expected, "Item 1: %p", item(0x20));
    EXPECT_EQ(expected, records[2].text);
}

// ---------------------------------------------------------- timed dequeue

TEST(CoFixedSizeFifoWithTimeout, TimedDequeueOnAnEmptyRing)
{
    CoFixedSizeFifoWithTimeout fifo(4);

    // The time is passed by reference: it goes in as the longest wait and comes back as what is
    // left. With 0 the call only looks and returns.
    int ms = 0;
    EXPECT_EQ(nullptr, fifo.dequeue(ms));
    EXPECT_EQ(0, ms);

    ms = 100;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(nullptr, fifo.dequeue(ms));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(0, ms);
    // 5 ms below the time asked for, to allow for coarse timers. The steady clock is used because
    // it does not jump when the system time is set.
    EXPECT_GE(waited, std::chrono::milliseconds(95));
}

TEST(CoFixedSizeFifoWithTimeout, TimedDequeueTakesAnItemThatArrivesAndReportsTimeLeft)
{
    CoFixedSizeFifoWithTimeout fifo(4);
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        fifo.enqueue(item(5));
    });
    // Far more than the 50 ms the producer sleeps, so the wait ends because of the item; the time
    // left then lies strictly between 0 and 60000.
    int ms = 60000;
    EXPECT_EQ(5u, value(fifo.dequeue(ms)));
    EXPECT_GT(ms, 0);
    EXPECT_LT(ms, 60000);
    producer.join();

    // A queued item is handed out at once, whatever the time given.
    fifo.enqueue(item(6));
    ms = 0;
    EXPECT_EQ(6u, value(fifo.dequeue(ms)));
}

TEST(CoFixedSizeFifoWithTimeout, TryDequeueAndWaitingConsumersShareItems)
{
    // A consumer that waits must not be left blocked when another one takes
    // the item with tryDequeue; each item goes to exactly one of them.
    CoFixedSizeFifoWithTimeout fifo(8);
    const int items = 2000;
    std::atomic<int> got{0};
    std::thread waiting([&] {
        for (;;) {
            // Set again in each round, because dequeue overwrites it with the time left and a
            // used-up 0 would turn the wait into plain polling.
            int ms = 20;
            void* p = fifo.dequeue(ms);
            // 0xFFFF (65535) marks the end. Real items run from 1 to 2000, so they cannot be taken
            // for it.
            if (p && value(p) == 0xFFFF) {
                return;
            }
            if (p) {
                got.fetch_add(1);
            }
        }
    });
    std::thread trying([&] {
        // Ends by the shared count and not by an empty queue, which may just mean that the
        // producer is behind.
        while (got.load() < items) {
            if (fifo.tryDequeue()) {
                got.fetch_add(1);
            }
        }
    });
    for (uintptr_t i = 1; i <= items; ++i) {
        while (!fifo.enqueue(item(i))) {
            std::this_thread::yield();
        }
    }
    // This thread has to be finished before the end mark is queued. It could otherwise take the
    // mark, count it as an item and leave the other consumer looping without end.
    trying.join();
    while (!fifo.enqueue(item(0xFFFF))) {
        std::this_thread::yield();
    }
    waiting.join();
    EXPECT_EQ(items, got.load());
}

// ------------------------------------------------------- lockable, select

TEST(CoLockableFifo, FrontInsertionIsDequeuedFirst)
{
    CoLockableFifo fifo(4);
    fifo.enqueue(item(1));
    fifo.enqueue(item(2));
    ASSERT_TRUE(fifo.enqueueFront(item(9)));
    EXPECT_EQ(3, fifo.depth());
    EXPECT_EQ((Items{9, 1, 2}), drain(fifo));

    // On an empty ring, and when full: refused like enqueue.
    ASSERT_TRUE(fifo.enqueueFront(item(5)));
    // The ring already holds 5. Adding 6 at the tail, then 4 and 3 at the head, gives 3, 4, 5, 6
    // and fills the four slots, so 99 is refused at the head too.
    fifo.enqueue(item(6));
    fifo.enqueueFront(item(4));
    fifo.enqueueFront(item(3));
    EXPECT_FALSE(fifo.enqueueFront(item(99)));
    EXPECT_EQ((Items{3, 4, 5, 6}), drain(fifo));
}

// Hands out the largest queued value first.
class LargestFirst : public CoFixedSizeSelectQueue {
public:
    // Shows how a subclass decides the order: the base class asks selectItem for a position among
    // the queued items and hands out the item found there.
    explicit LargestFirst(unsigned int size) : CoFixedSizeSelectQueue(size) {}

protected:
    unsigned int selectItem() override
    {
        unsigned int best = 0;
        // With a single item the loop does not run and position 0 is returned.
        for (unsigned int i = 1; i < static_cast<unsigned int>(depth()); ++i) {
            // Strictly greater, so of equal values the one at the lower position is chosen.
            if (value(getItem(i)) > value(getItem(best))) {
                best = i;
            }
        }
        return best;
    }
};

// Always picks one position.
class FixedPick : public CoFixedSizeSelectQueue {
public:
    FixedPick(unsigned int size, unsigned int position)
        : CoFixedSizeSelectQueue(size), position_(position)
    {
    }

protected:
    // Not compared with the depth, so a test can ask for a position that does not exist.
    unsigned int selectItem() override { return position_; }

private:
    unsigned int position_;
};

TEST(CoFixedSizeSelectQueue, SelectedItemIsHandedOutAndTheRestKept)
{
    LargestFirst queue(8);
    for (uintptr_t v : {3, 7, 1, 5}) {
        queue.enqueue(item(v));
    }
    // drain uses tryDequeue, so the selection applies there as well as in dequeue.
    EXPECT_EQ((Items{7, 5, 3, 1}), drain(queue));

    // Position 0 is the oldest item, so picking it each time gives plain first-in, first-out
    // order.
    FixedPick fifo(8, 0);
    for (uintptr_t v : {3, 7, 1}) {
        fifo.enqueue(item(v));
    }
    EXPECT_EQ((Items{3, 7, 1}), drain(fifo));
}

TEST(CoFixedSizeSelectQueueDeathTest, PositionPastTheQueuedItemsStopsTheProcess)
{
    // With two items queued the valid positions are 0 and 1; 2 is the first one past them.
    FixedPick queue(8, 2);
    queue.enqueue(item(1));
    queue.enqueue(item(2));
    EXPECT_DEATH(queue.dequeue(), "position <");
}

// ------------------------------------------------------------------ sorted

TEST(CoSortedQueue, TagsPlaceItems)
{
    CoSortedQueue queue;
    // Traced from head to tail: tag 7 stops at the smaller 5 and goes behind it (A B); tag 3 finds
    // nothing smaller and goes to the tail (A B C); the untagged item follows with tag 0; tag 4
    // starts at the tail, meets that 0 at once and stays behind it (A B C D E).
    queue.enqueueSorted(item(0xA), 5);
    queue.enqueueSorted(item(0xB), 7);
    queue.enqueueSorted(item(0xC), 3);  // no smaller tag: at the tail
    queue.enqueueSorted(item(0xD), CoFifoBase::TAG_NONE);
    queue.enqueueSorted(item(0xE), 4);  // behind the untagged item (tag 0)
    EXPECT_EQ(5, queue.depth());
    // getItem counts from the tail, so 0 is the item that leaves last and 4 the next one to leave;
    // 5 is past the end.
    EXPECT_EQ(0xEu, value(queue.getItem(0)));
    EXPECT_EQ(0xAu, value(queue.getItem(4)));
    EXPECT_EQ(nullptr, queue.getItem(5));
    EXPECT_EQ((Items{0xA, 0xB, 0xC, 0xD, 0xE}), drain(queue));

    // A tag placed between two smaller and larger ones.
    queue.enqueueSorted(item(1), 2);
    queue.enqueueSorted(item(3), 9);
    // From the tail, 9 is not smaller than 5 but 2 is, so the item lands between them.
    queue.enqueueSorted(item(2), 5);
    EXPECT_EQ((Items{1, 2, 3}), drain(queue));
}

TEST(CoSortedQueue, PlainAndFrontInsertion)
{
    CoSortedQueue queue;
    queue.enqueue(item(1));
    queue.enqueue(item(2));
    queue.enqueueFront(item(9));
    // Plain items carry the largest tag: a tagged item never passes them.
    queue.enqueueSorted(item(4), 100);
    // The walk for tag 100 finds no smaller or zero tag and ends with the item at the tail.
    EXPECT_EQ((Items{9, 1, 2, 4}), drain(queue));
    EXPECT_EQ(nullptr, queue.getItem(0));
}

TEST(CoSortedQueue, VerboseDumpRunsFromTailToHead)
{
    CoSortedQueue queue;
    queue.enqueueSorted(item(0x10), 2);
    queue.enqueue(item(0x20));
    VelorinTest::LogCapture log;
    queue.dump(true);
    const auto records = log.records();
    ASSERT_EQ(3u, records.size());
    char expected[64];
    // Record 0 is the header. Numbering follows getItem, so item 0 is the tail, and the tag of a
    // plain item is printed as -1.
    snprintf(expected, sizeof expected, "\tItem 0: %p tag: -1", item(0x20));
    EXPECT_EQ(expected, records[1].text);
    snprintf(expected, sizeof expected, "\tItem 1: %p tag: 2", item(0x10));
    EXPECT_EQ(expected, records[2].text);
}

// ----------------------------------------------------------------- hand-over

TEST(CoFifoLock, HandsOneItemOver)
{
    // This queue has room for one item at a time; once the item is taken, by dequeue or
    // tryDequeue, the next one can be put in.
    CoFifoLock fifo;
    EXPECT_EQ(0, fifo.depth());
    EXPECT_EQ(nullptr, fifo.tryDequeue());
    std::thread producer([&] { fifo.enqueue(item(3)); });
    EXPECT_EQ(3u, value(fifo.dequeue()));
    // Joined before the queue is used again, so that the first enqueue has returned when the next
    // one starts.
    producer.join();
    EXPECT_EQ(0, fifo.depth());
    fifo.enqueue(item(4));
    EXPECT_EQ(1, fifo.depth());
    EXPECT_EQ(4u, value(fifo.tryDequeue()));
    EXPECT_EQ(nullptr, fifo.tryDequeue());
}

TEST(CoFifoLockDeathTest, SecondItemStopsTheProcess)
{
    CoFifoLock fifo;
    fifo.enqueue(item(1));
    // The logger is made inside the statement so that the error reaches stderr in the child
    // process, where the pattern is matched. The backslashes make the parentheses literal.
    EXPECT_DEATH(
        {
            CoStderrLogger logger;
            fifo.enqueue(item(2));
        },
        "The fifo capacity \\(1\\) is exceeded. Unable to enqueue item");
}

} // namespace
