/*
 * Drives a cache of small integer-keyed entries through lookup, recycling, growth, aging, waiting
 * and removal, and compares the entries handed back with counters kept by the test. TestCache
 * supplies the two hooks of the cache, create and reset, and its get passes an IntKey to
 * getCacheEntry. An entry that get returns is held until it is released, and most cases turn on
 * which entries are held at that moment. Aging is simulated by rewriting an idle or held entry's
 * last access time, so no test sleeps to make an entry old. The global count of living entries
 * shows whether the cache deleted an object or only gave it up.
 */
#include "CoCache.h"
#include "CoTime.h"
#include "../../osal/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

using namespace Velorin;

namespace {

// The key type behind the unchecked casts in matchKey, create and reset below, so a TestCache must
// be searched and emptied with this type alone.
struct IntKey : CoCache::Key {
    explicit IntKey(int v) : value(v) {}
    int value;
};

// Counts the entries alive, so that a test sees which ones were deleted.
std::atomic<int> g_alive{0};

// Base selects plain or shared holding; the key and the alive count work the same for both. The
// count is global, so a test that reads it sets it to 0 before making entries.
template <typename Base>
struct TestEntry : Base {
    explicit TestEntry(int k) : key(k) { ++g_alive; }
    ~TestEntry() override { --g_alive; }
    bool matchKey(const CoCache::Key& k) override { return static_cast<const IntKey&>(k).value == key; }
    int key;
};
typedef TestEntry<CoCache::Entry> Plain;
typedef TestEntry<CoCache::SharedEntry> Shared;

// A cache of plain or shared entries; the factory can be made to fail and
// reset() to reuse entries or to throw.
template <typename EntryType>
class TestCache : public CoCache {
public:
    // With the default aging limit of -1, entries backdated by several seconds are still found, so
    // tests of recycling order are not disturbed by expiry.
    TestCache(int capacity, Int64 agingLimit = -1, bool oldIsValid = false, bool useOldest = false)
        : CoCache(capacity, agingLimit, oldIsValid, useOldest) {}

    enum ResetMode { NO_RESET, REUSE, THROW };
    bool factoryFails = false;
    ResetMode resetMode = NO_RESET;
    // Counts objects made by create. An entry reused through reset does not add to it, which is
    // how a test tells reuse from replacement.
    int created = 0;

    // By default a held entry is passed over, so asking again for a held key makes a second entry
    // for it. Pass searchLocked to reach the held one. With grow at 0 a full table may only
    // recycle.
    EntryType* get(int key, bool create = true, bool searchLocked = false, bool recycle = true, int grow = 0)
    {
        return static_cast<EntryType*>(getCacheEntry(IntKey(key), create, searchLocked, recycle, grow));
    }

protected:
    Entry* create(const Key& key) override
    {
        // Returns before counting, so created covers successful calls only.
        if (factoryFails)
            return nullptr;
        ++created;
        return new EntryType(static_cast<const IntKey&>(key).value);
    }
    bool reset(Entry& entry, const Key& key) override
    {
        // The three modes cover the three ways reset can end: an exception, a refusal (false)
        // after which the cache asks create for a new object, and reuse of the old object.
        if (resetMode == THROW)
            throw std::runtime_error("reset failed");
        if (resetMode == NO_RESET)
            return false;
        // The entry must take the new key here, or later lookups would still match it under the
        // old one.
        static_cast<EntryType&>(entry).key = static_cast<const IntKey&>(key).value;
        return true;
    }
};

// The keys of the table, from the highest slot down (empty slots skipped).
template <typename C>
std::vector<int> keysTopDown(C& cache)
{
    // The cast to Plain limits this helper to caches of plain entries.
    std::vector<int> keys;
    CoCache::Iterator it(cache);
    while (CoCache::Entry* e = it.next())
        keys.push_back(static_cast<Plain*>(e)->key);
    return keys;
}

// One second in the unit of CoTime::getTime and of the entries' access times.
const uint64_t SECOND = 1000000;

} // namespace

TEST(CoCache, CapacityBelowOneBecomesOne)
{
    for (int capacity : {0, -5, 1}) {
        TestCache<Plain> cache(capacity);
        EXPECT_EQ(1, cache.getTotalCapacity()) << capacity;
        EXPECT_FLOAT_EQ(0.0f, cache.getUsageRatio());
    }
}

TEST(CoCache, HitsMissesAndRatios)
{
    TestCache<Plain> cache(4);
    // Before the first lookup the hit ratio is 1, not 0.
    EXPECT_FLOAT_EQ(1.0f, cache.getCacheHitRatio());

    // A lookup that may not create counts a miss and gives nothing.
    EXPECT_EQ(nullptr, cache.get(1, false));
    EXPECT_EQ(0, cache.created);
    EXPECT_FLOAT_EQ(0.0f, cache.getCacheHitRatio());

    Plain* e = cache.get(1);  // second miss, creates
    ASSERT_NE(nullptr, e);
    EXPECT_TRUE(e->isLocked());
    cache.releaseCacheEntry(e);
    EXPECT_FALSE(e->isLocked());
    EXPECT_EQ(e, cache.get(1));  // hit
    // Three lookups so far, two misses and one hit, give 1/3; one used slot of four gives 0.25.
    EXPECT_FLOAT_EQ(1.0f / 3.0f, cache.getCacheHitRatio());
    EXPECT_FLOAT_EQ(0.25f, cache.getUsageRatio());

    // Release by key: found only while held.
    EXPECT_TRUE(cache.releaseCacheEntry(IntKey(1)));
    EXPECT_FALSE(e->isLocked());
    // The first call ended the hold, so the same key no longer matches a held entry. Key 2 was
    // never in the table and gives false as well.
    EXPECT_FALSE(cache.releaseCacheEntry(IntKey(1)));
    EXPECT_FALSE(cache.releaseCacheEntry(IntKey(2)));
    // The cast picks the overload that takes an entry pointer; a null entry is accepted and
    // nothing happens.
    cache.releaseCacheEntry(static_cast<CoCache::Entry*>(nullptr));
}

TEST(CoCache, FullTableRecyclesTheLeastRecentlyUsedIdleEntry)
{
    g_alive = 0;
    TestCache<Plain> cache(2);
    Plain* k1 = cache.get(1);
    Plain* k2 = cache.get(2);
    cache.releaseCacheEntry(k1);
    cache.releaseCacheEntry(k2);
    // Both entries are idle, so the access times decide: key 1 is 10 seconds old, key 2 only 5,
    // and key 1 has to go.
    k1->setLastAccessTime(CoTime::getTime() - 10 * SECOND);
    k2->setLastAccessTime(CoTime::getTime() - 5 * SECOND);

    Plain* k3 = cache.get(3);
    ASSERT_NE(nullptr, k3);
    EXPECT_EQ((std::vector<int>{2, 3}), keysTopDown(cache));  // K3 took slot 0
    // The reset hook refuses here, so key 3 is a new object and the one for key 1 was deleted: 2 +
    // 1 - 1 = 2. The pointer k1 must not be used after this.
    EXPECT_EQ(2, g_alive.load());
    EXPECT_EQ(2, cache.getTotalCapacity());

    // Nothing idle left to recycle and no growth asked for: no entry.
    cache.releaseCacheEntry(k3);
    Plain* again = cache.get(2);
    EXPECT_EQ(k2, again);
    Plain* k3b = cache.get(3);
    EXPECT_EQ(k3, k3b);
    // Keys 2 and 3 are both held again and grow is 0, so the lookup gives up with null instead of
    // waiting for a release.
    EXPECT_EQ(nullptr, cache.get(4));
    EXPECT_EQ(2, g_alive.load());
    cache.releaseCacheEntry(again);
    cache.releaseCacheEntry(k3b);
}

TEST(CoCache, RecyclingWithResetReusesTheEntryAndAThrowingResetDropsIt)
{
    g_alive = 0;
    TestCache<Plain> cache(1);
    Plain* k1 = cache.get(1);
    cache.releaseCacheEntry(k1);

    cache.resetMode = TestCache<Plain>::REUSE;
    Plain* k2 = cache.get(2);
    // Same address, new key, and created still 1: the object was kept and only reset.
    EXPECT_EQ(k1, k2);
    EXPECT_EQ(2, k2->key);
    EXPECT_EQ(1, cache.created);
    cache.releaseCacheEntry(k2);

    cache.resetMode = TestCache<Plain>::THROW;
    // The exception reaches the caller, but the entry being reset is deleted and its slot emptied
    // first, so no half-reset entry can be found later.
    EXPECT_THROW(cache.get(3), std::runtime_error);
    EXPECT_EQ(0, g_alive.load());
    EXPECT_FLOAT_EQ(0.0f, cache.getUsageRatio());
}

TEST(CoCache, GrowsWhenNothingCanBeRecycled)
{
    TestCache<Plain> cache(1);
    Plain* held = cache.get(1);
    // Recycling is off and the only slot is taken, so the table grows by the 2 slots asked for: 1
    // + 2 = 3.
    Plain* grown = cache.get(2, true, false, false, 2);
    ASSERT_NE(nullptr, grown);
    EXPECT_EQ(3, cache.getTotalCapacity());
    // Highest slot first: slot 2 is empty, the new entry is in slot 1.
    CoCache::Iterator it(cache);
    EXPECT_EQ(grown, it.next());
    EXPECT_EQ(held, it.next());
    EXPECT_EQ(nullptr, it.next());

    // With recycling allowed but every entry held, growth is also the way.
    Plain* third = cache.get(3, true, false, true, 1);
    ASSERT_NE(nullptr, third);
    EXPECT_EQ(3, cache.getTotalCapacity());  // slot 2 was still empty
    // All three slots now hold entries in use and no growth is allowed, which leaves null.
    EXPECT_EQ(nullptr, cache.get(4, true, false, true, 0));
}

TEST(CoCache, ExpiredEntriesAreReturnedOnlyWhenOldIsValid)
{
    // Entries are backdated by 40 seconds against this limit of 30, a margin wide enough that the
    // running time of the test does not matter.
    const CoCache::Int64 limit = 30 * SECOND;
    for (bool oldIsValid : {true, false}) {
        g_alive = 0;
        TestCache<Plain> cache(4, limit, oldIsValid);
        Plain* e = cache.get(1);
        cache.releaseCacheEntry(e);
        const uint64_t past = CoTime::getTime() - 40 * SECOND;
        e->setLastAccessTime(past);

        Plain* again = cache.get(1);
        ASSERT_NE(nullptr, again);
        if (oldIsValid) {
            EXPECT_EQ(e, again);
            // A hit moves the access time forward. Otherwise the entry would count as expired
            // again at the next lookup.
            EXPECT_GT(again->getLastAccessTime(), past);  // refreshed
            EXPECT_EQ(1, cache.created);
        } else {
            EXPECT_EQ(2, cache.created);  // the old one was deleted
            EXPECT_EQ(1, g_alive.load());
        }
        cache.releaseCacheEntry(again);
    }
}

TEST(CoCache, LookupsCollectExpiredIdleEntriesButNotHeldOnes)
{
    g_alive = 0;
    TestCache<Plain> cache(4, 30 * SECOND);
    Plain* idle = cache.get(1);
    Plain* held = cache.get(2);
    cache.releaseCacheEntry(idle);
    idle->setLastAccessTime(CoTime::getTime() - 40 * SECOND);
    held->setLastAccessTime(CoTime::getTime() - 40 * SECOND);
    // A last access in the future counts as expired too.
    Plain* future = cache.get(3);
    cache.releaseCacheEntry(future);
    future->setLastAccessTime(CoTime::getTime() + 1000 * SECOND);

    // Key 9 does not exist and may not be created, so the drop from three living entries to one
    // comes from the collection done during the lookup. Key 2 is as old as key 1 but survives
    // because it is held.
    EXPECT_EQ(nullptr, cache.get(9, false));
    EXPECT_EQ(1, g_alive.load());
    EXPECT_EQ((std::vector<int>{2}), keysTopDown(cache));
    cache.releaseCacheEntry(held);
}

TEST(CoCache, UseOldestPicksTheLeastRecentlyUsedMatch)
{
    // The two caches differ only in the last flag, so the different results below come from it.
    TestCache<Plain> first(4, -1, false, false);
    TestCache<Plain> oldest(4, -1, false, true);
    for (TestCache<Plain>* cache : {&first, &oldest}) {
        // Two entries for one key: the second made while the first is held.
        Plain* a = cache->get(7);
        Plain* b = cache->get(7);
        ASSERT_NE(a, b);
        cache->releaseCacheEntry(a);
        cache->releaseCacheEntry(b);
        a->setLastAccessTime(CoTime::getTime() - 1 * SECOND);
        b->setLastAccessTime(CoTime::getTime() - 9 * SECOND);
        Plain* got = cache->get(7);
        // Entry a was used 1 second ago and b 9 seconds ago: the cache set to prefer the oldest
        // gives b, the other gives a.
        EXPECT_EQ(cache == &oldest ? b : a, got);
        cache->releaseCacheEntry(got);
    }
}

TEST(CoCache, HeldPlainEntryMakesAMatchingLookupWait)
{
    TestCache<Plain> cache(2);
    Plain* e = cache.get(1);
    // searchLocked makes the lookup wait for the held entry instead of making another. The future
    // is declared after the cache, so on an early return its destructor waits for the thread
    // before the cache is destroyed.
    auto waiter = std::async(std::launch::async, [&] { return cache.get(1, true, true); });
    // Still running after 100 ms shows that the lookup is blocked; the 10 seconds below are only
    // an upper limit for slow machines.
    EXPECT_EQ(std::future_status::timeout, waiter.wait_for(std::chrono::milliseconds(100)));
    cache.releaseCacheEntry(e);
    ASSERT_EQ(std::future_status::ready, waiter.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(e, waiter.get());
    cache.releaseCacheEntry(e);
}

TEST(CoCache, SharedEntriesAreHeldByManyUsers)
{
    TestCache<Shared> cache(2);
    Shared* a = cache.get(1);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(1, a->getRefCount());
    // Without searching held entries another entry is made for the key.
    Shared* other = cache.get(1);
    EXPECT_NE(a, other);
    cache.releaseCacheEntry(other);

    Shared* b = cache.get(1, true, true);
    EXPECT_EQ(a, b);
    EXPECT_EQ(2, a->getRefCount());
    // b is the same object as a, so the count goes 2, 1, 0 and the entry is unlocked only by the
    // second release.
    cache.releaseCacheEntry(a);
    EXPECT_TRUE(a->isLocked());
    cache.releaseCacheEntry(b);
    EXPECT_FALSE(a->isLocked());
    EXPECT_EQ(0, a->getRefCount());

    CoCache::Entry* guarded = cache.get(1, true, true);
    {
        // The guard takes over the hold obtained by get and adds none of its own; with a further
        // hold the entry would still be locked after the block.
        CoCache::EntryLockGuard guard(cache, guarded);
        EXPECT_EQ(guarded, guard.entry());
        EXPECT_TRUE(guarded->isLocked());
    }
    EXPECT_FALSE(guarded->isLocked());
}

TEST(CoCache, RemovalSkipsOrWaitsForHeldEntries)
{
    g_alive = 0;
    TestCache<Plain> cache(4);
    Plain* held = cache.get(1);
    // Key 1 is held at this point, so get makes a second entry for it, which is idle once
    // released.
    cache.releaseCacheEntry(cache.get(1));  // a second, idle entry for key 1
    cache.releaseCacheEntry(cache.get(2));
    ASSERT_EQ(3, g_alive.load());

    // With true, held entries are skipped: the idle entry for key 1 goes and the held one stays,
    // which also makes the next call return 0.
    EXPECT_EQ(1, cache.removeAllEntries(IntKey(1), true));
    EXPECT_EQ(2, g_alive.load());
    EXPECT_EQ(0, cache.removeEntry(IntKey(1), true));

    // With false, the removal waits for the holder. It deletes the entry once released, so held
    // must not be used after that release.
    auto remover = std::async(std::launch::async, [&] { return cache.removeEntry(IntKey(1), false); });
    EXPECT_EQ(std::future_status::timeout, remover.wait_for(std::chrono::milliseconds(100)));
    cache.releaseCacheEntry(held);
    ASSERT_EQ(std::future_status::ready, remover.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(1, remover.get());
    EXPECT_EQ(1, g_alive.load());

    Plain* mine = cache.get(3);
    // Deletes an entry its caller still holds, so no release follows: the count goes from 2 back
    // to 1.
    cache.removeCacheEntry(mine);
    EXPECT_EQ(1, g_alive.load());
    EXPECT_EQ(1, cache.resetCache(false));
    EXPECT_EQ(0, g_alive.load());
}

TEST(CoCache, NullFactoryResultIsReported)
{
    VelorinTest::LogCapture log;
    TestCache<Plain> cache(1);
    cache.releaseCacheEntry(cache.get(1));
    cache.factoryFails = true;
    // The old entry is given up only when its replacement exists, so a failing factory costs the
    // table nothing.
    EXPECT_EQ(nullptr, cache.get(2));  // recycling path
    EXPECT_TRUE(log.has(CoMsg::LEVEL_ERROR, "Cache factory returned NULL."));
    EXPECT_EQ((std::vector<int>{1}), keysTopDown(cache));  // the old entry stays
}

TEST(CoCache, IteratorRemoveAndPopLeaveEntriesToTheCaller)
{
    g_alive = 0;
    TestCache<Plain> cache(3);
    for (int k = 1; k <= 3; ++k)
        cache.releaseCacheEntry(cache.get(k));

    CoCache::Iterator it(cache);
    CoCache::Entry* top = it.next();
    // Takes the entry just returned by next out of the table without deleting it; pop does both
    // steps in one call. The count therefore stays at 3 until the test deletes the objects itself.
    it.remove();
    EXPECT_EQ(3, static_cast<Plain*>(top)->key);
    CoCache::Entry* popped = it.pop();
    EXPECT_EQ(2, static_cast<Plain*>(popped)->key);
    EXPECT_EQ((std::vector<int>{1}), keysTopDown(cache));
    EXPECT_EQ(3, g_alive.load());
    delete top;
    delete popped;
    CoCache::Iterator again(cache);
    delete again.pop();
    // An emptied table gives null, the same end mark as next.
    EXPECT_EQ(nullptr, again.pop());
    EXPECT_EQ(0, g_alive.load());
}
