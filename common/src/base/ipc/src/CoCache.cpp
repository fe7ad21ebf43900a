/*
 * Keeps a table of entries that are looked up by key, handed out locked, and given back by their
 * users. A lookup scans the slots under mutex_, deletes expired entries on the way, and returns a
 * match or else creates, recycles or adds an entry as its arguments permit. The table owns its
 * entries, and a caller holds one until it releases it, directly or through EntryLockGuard.
 * Entries have their own lock besides mutex_: a plain entry admits one holder, a SharedEntry
 * counts several. Matching, creating and resetting go through matchKey(), create() and reset().
 */
#include "CoCache.h"

#include "CoMsg.h"
#include "CoTime.h"
#include "macros.h"

#include <cassert>

namespace Velorin {

namespace {

#define LOG_ERROR CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)

} // namespace

// --- keys and entries -------------------------------------------------------

CoCache::Key::~Key() {}

CoCache::Entry::Entry() : lastAccessTime_(0), locked_(false), lock_(1) {}

CoCache::Entry::~Entry() {}

void CoCache::Entry::lock(const Key*)
{
    lock();
}

void CoCache::Entry::lock()
{
    lock_.get();
    locked_ = true;
}

bool CoCache::Entry::tryLock()
{
    if (!lock_.tryGet())
        return false;
    locked_ = true;
    return true;
}

// The flag is cleared while the lock is still held. In the other order, the next holder could set
// it to true and then have it overwritten with false.
void CoCache::Entry::release()
{
    locked_ = false;
    lock_.release();
}

CoCache::SharedEntry::SharedEntry() : refCount_(0) {}

CoCache::SharedEntry::~SharedEntry() {}

void CoCache::SharedEntry::lock(const Key*)
{
    CoMutexGuard guard(mutex_);
    incref();
}

void CoCache::SharedEntry::release()
{
    CoMutexGuard guard(mutex_);
    decref();
}

// Called with the entry's mutex_ held. The first reference takes the underlying entry lock on
// behalf of all holders, and decref() gives it back with the last one. With two users the count
// goes 0, 1, 2, 1, 0 and the lock is taken once.
void CoCache::SharedEntry::incref()
{
    if (refCount_++ == 0) {
        bool taken = tryLock();
        KZ_ASSERT(taken);
    }
}

void CoCache::SharedEntry::decref()
{
    KZ_DEV_ASSERT(refCount_ > 0);
    if (refCount_-- == 1)
        Entry::release();
}

int CoCache::SharedEntry::getRefCount() const
{
    CoMutexGuard guard(mutex_);
    return refCount_;
}

// Takes over an entry that is already locked and does not lock it again. Null is accepted, so the
// result of a failed lookup can be passed in as it is.
CoCache::EntryLockGuard::EntryLockGuard(CoCache& cache, Entry* lockedEntry)
    : cache_(cache), lockedEntry_(lockedEntry)
{
    KZ_ASSERT(!lockedEntry_ || lockedEntry_->isLocked());
}

CoCache::EntryLockGuard::~EntryLockGuard()
{
    if (lockedEntry_)
        cache_.releaseCacheEntry(lockedEntry_);
}

// --- iterator ---------------------------------------------------------------

CoCache::Iterator::Iterator(CoCache& cache) : cache_(cache), index_(cache.totalCapacity_ - 1) {}

// Walks from the last slot to the first, skipping empty ones. index_ is left one below the
// returned entry: after slot 2 it is 1, which is why remove() works on index_ + 1.
CoCache::Entry* CoCache::Iterator::next()
{
    for (; index_ >= 0; --index_) {
        Entry* e = cache_.theCache_[static_cast<size_t>(index_)];
        if (e) {
            --index_;
            return e;
        }
    }
    index_ = -1;
    return nullptr;
}

// Takes the entry last returned by next() out of the table without deleting it, so the caller then
// owns it. Before the first next() the slot lies beyond the table and nothing happens.
void CoCache::Iterator::remove()
{
    const int slot = index_ + 1;
    if (slot >= 0 && slot < cache_.totalCapacity_)
        cache_.theCache_[static_cast<size_t>(slot)] = nullptr;
}

// Starts from the last slot on each call and ignores index_. The entry passes to the caller, who
// must delete it.
CoCache::Entry* CoCache::Iterator::pop()
{
    for (int i = cache_.totalCapacity_ - 1; i >= 0; --i) {
        Entry*& slot = cache_.theCache_[static_cast<size_t>(i)];
        if (slot) {
            Entry* e = slot;
            slot = nullptr;
            return e;
        }
    }
    return nullptr;
}

// --- the table --------------------------------------------------------------

CoCache::CoCache(int capacity, Int64 agingLimit, bool oldIsValid, bool useOldest)
    : theCache_(static_cast<size_t>(capacity < 1 ? 1 : capacity), nullptr),
      initialCapacity_(capacity < 1 ? 1 : capacity), totalCapacity_(initialCapacity_), agingLimit_(agingLimit),
      oldIsValid_(oldIsValid), useOldest_(useOldest), mutex_(false), cacheMiss_(0), cacheHit_(0)
{
}

CoCache::~CoCache()
{
    for (int i = totalCapacity_ - 1; i >= 0; --i) {
        delete theCache_[static_cast<size_t>(i)];
        theCache_[static_cast<size_t>(i)] = nullptr;
    }
}

void CoCache::dump() {}

// Returning false makes recycleIn() replace the old entry with one from create(). An override that
// rewrites the entry for the new key returns true, and the object is kept.
bool CoCache::reset(Entry&, const Key&)
{
    return false;
}

CoCache::Entry* CoCache::getCacheEntry(const Key& key, bool createFlag, bool searchLockedEntries, bool recycle,
                                       int increaseCapacity)
{
    CoMutexGuard guard(mutex_);
    const uint64_t now = CoTime::getTime();

    Entry* found = nullptr;
    int emptySlot = -1;
    int candidate = -1;
    int live = 0;

    for (int i = 0; i < totalCapacity_; ++i) {
        Entry*& slot = theCache_[static_cast<size_t>(i)];
        Entry* e = slot;
        if (!e) {
            if (emptySlot < 0)
                emptySlot = i;
            continue;
        }

        const bool locked = e->isLocked();
        // Unsigned: a last access in the future also counts as expired.
        const bool expired =
            agingLimit_ >= 0 && now - e->getLastAccessTime() >= static_cast<uint64_t>(agingLimit_);
        // After a match, the scan compares further entries just when useOldest_ asks for the least
        // recently used match. It still visits the remaining slots to count them and to collect
        // expired ones.
        const bool searching = !found || useOldest_;
        bool matched = false;
        bool collect = false;

        if (expired) {
            if (!searching)
                collect = true;
            else if (locked && !searchLockedEntries) {
                // only counted
            } else if (oldIsValid_)
                collect = !(matched = e->matchKey(key));
            else
                collect = true;
        } else if (searching && (!locked || searchLockedEntries)) {
            matched = e->matchKey(key);
        }

        // An expired entry that someone holds stays in its slot and counts as live, but does not
        // become a candidate for recycling. The qualified lock() takes the entry's own lock,
        // bypassing the SharedEntry version that adds a reference.
        if (collect && !locked) {
            e->Entry::lock();
            delete e;
            slot = nullptr;
            if (emptySlot < 0)
                emptySlot = i;
            continue;
        }
        ++live;

        if (matched) {
            if (!found || (useOldest_ && e->getLastAccessTime() < found->getLastAccessTime()))
                found = e;
        } else if (!collect && !locked) {
            // Compared without a match, or passed over after the match.
            if (candidate < 0 ||
                e->getLastAccessTime() < theCache_[static_cast<size_t>(candidate)]->getLastAccessTime())
                candidate = i;
        }
    }

    if (found) {
        // For a plain entry that is in use this waits with mutex_ held, so its holder must be able
        // to give it back without mutex_. A SharedEntry just gains a reference.
        found->lock(&key);
        found->setLastAccessTime(now);
        ++cacheHit_;
        return found;
    }

    ++cacheMiss_;
    if (!createFlag)
        return nullptr;

    if (emptySlot >= 0) {
        // A grown table prefers recycling over filling its spare slots. With initialCapacity_ 4,
        // six slots and five live entries, the least recently used unlocked entry is recycled
        // although a slot is empty.
        if (live < initialCapacity_ || !recycle || candidate < 0)
            return createIn(emptySlot, key, now);
        return recycleIn(candidate, key, now);
    }
    if (recycle && candidate >= 0)
        return recycleIn(candidate, key, now);
    if (increaseCapacity > 0) {
        // The old capacity is the index of the first slot added by the resize.
        const int first = totalCapacity_;
        theCache_.resize(static_cast<size_t>(totalCapacity_) + static_cast<size_t>(increaseCapacity), nullptr);
        totalCapacity_ += increaseCapacity;
        return createIn(first, key, now);
    }
    return nullptr;
}

CoCache::Entry* CoCache::createIn(int slot, const Key& key, uint64_t now)
{
    Entry* e = create(key);
    theCache_[static_cast<size_t>(slot)] = e;
    if (!e) {
        LOG_ERROR("Cache factory returned NULL.");
        return nullptr;
    }
    e->lock(&key);
    e->setLastAccessTime(now);
    return e;
}

CoCache::Entry* CoCache::recycleIn(int slot, const Key& key, uint64_t now)
{
    Entry*& place = theCache_[static_cast<size_t>(slot)];
    Entry* old = place;
    bool reused;
    // The old entry is not kept if reset() throws: it is deleted and its slot emptied before the
    // exception goes on to the caller.
    try {
        reused = reset(*old, key);
    } catch (...) {
        old->Entry::lock();
        delete old;
        place = nullptr;
        throw;
    }
    if (reused) {
        old->lock(&key);
        old->setLastAccessTime(now);
        return old;
    }

    // The replacement is made before the old entry is deleted, so a null result or an exception
    // from create() leaves the old one in its slot.
    Entry* e = create(key);
    if (!e) {
        LOG_ERROR("Cache factory returned NULL.");
        return nullptr;
    }
    old->Entry::lock();
    delete old;
    place = e;
    e->lock(&key);
    e->setLastAccessTime(now);
    return e;
}

// Works without mutex_, so a holder can give its entry back while a lookup is waiting for that
// entry with mutex_ held.
void CoCache::releaseCacheEntry(Entry* entry)
{
    if (entry)
        entry->release();
}

bool CoCache::releaseCacheEntry(const Key& key)
{
    CoMutexGuard guard(mutex_);
    for (Entry* e : theCache_) {
        if (e && e->isLocked() && e->matchKey(key)) {
            e->release();
            return true;
        }
    }
    return false;
}

// The caller must hold the entry, and its pointer is invalid afterwards. An entry that is not in
// the table is left alone.
void CoCache::removeCacheEntry(Entry* entry)
{
    KZ_DEV_ASSERT(entry != nullptr && entry->isLocked());
    if (!entry)
        return;
    CoMutexGuard guard(mutex_);
    for (Entry*& slot : theCache_) {
        if (slot == entry) {
            slot = nullptr;
            delete entry;
            return;
        }
    }
}

// A null key matches whatever is in the table. With ignoreLockedEntries false, the loop waits for
// held entries while keeping mutex_. The result is the number deleted, at most 1 unless all is
// set.
int CoCache::removeMatching(const Key* key, bool ignoreLockedEntries, bool all)
{
    CoMutexGuard guard(mutex_);
    int removed = 0;
    for (Entry*& slot : theCache_) {
        Entry* e = slot;
        if (!e || (ignoreLockedEntries && e->isLocked()))
            continue;
        if (key && !e->matchKey(*key))
            continue;
        // A held entry is deleted once its user gives it back.
        e->Entry::lock();
        delete e;
        slot = nullptr;
        ++removed;
        if (!all)
            break;
    }
    return removed;
}

int CoCache::removeEntry(const Key& key, bool ignoreLockedEntries)
{
    return removeMatching(&key, ignoreLockedEntries, false);
}

int CoCache::removeAllEntries(const Key& key, bool ignoreLockedEntries)
{
    return removeMatching(&key, ignoreLockedEntries, true);
}

int CoCache::resetCache(bool ignoreLockedEntries)
{
    return removeMatching(nullptr, ignoreLockedEntries, true);
}

// Gives 1 before the first lookup, which also avoids dividing by zero. Three hits and one miss
// give 0.75; lookups that were not allowed to create count as misses too.
float CoCache::getCacheHitRatio() const
{
    const uint64_t hits = cacheHit_.load();
    const uint64_t misses = cacheMiss_.load();
    if (hits + misses == 0)
        return 1.0f;
    return static_cast<float>(static_cast<double>(hits) / static_cast<double>(hits + misses));
}

// Measured against the current capacity, so growth lowers it: 4 of 4 slots is 1, and 5 of 8 after
// adding four is 0.625. The constructor's minimum of one slot keeps the divisor above zero.
float CoCache::getUsageRatio() const
{
    CoMutexGuard guard(mutex_);
    int used = 0;
    for (const Entry* e : theCache_)
        if (e)
            ++used;
    return static_cast<float>(used) / static_cast<float>(totalCapacity_);
}

} // namespace Velorin
