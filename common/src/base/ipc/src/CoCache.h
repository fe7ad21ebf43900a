// A thread-safe table of keyed entries. A caller that obtains an entry holds
// it locked until it gives it back; subclasses supply the entry type, the key
// comparison and the factory, while the table decides the lookup order, the
// ageing and removal of expired entries, the recycling of the least recently
// used idle entry and the growth of the table, and counts hits and misses.
//
// A SharedEntry may be held by several callers at once (a reference count);
// a plain Entry by one caller at a time, so a lookup that hits a plain entry
// held by someone else waits, with the whole table locked, until it is given
// back.
#ifndef VELORIN_CO_CACHE_H
#define VELORIN_CO_CACHE_H

#include "CoLock.h"
#include "CoMutex.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Velorin {

class CoCache {
public:
    typedef int64_t Int64;

    // Base of the keys; subclasses carry the key data.
    class Key {
    public:
        virtual ~Key();
    };

    class Entry {
    public:
        Entry();
        virtual ~Entry();

        virtual bool matchKey(const Key& key) = 0;
        // Takes the entry for a user; the base waits for its lock.
        virtual void lock(const Key* key);
        // Gives the entry back.
        virtual void release();

        // Waits for the entry's lock, then marks it locked.
        void lock();
        // Takes the lock only when it is free; true when taken.
        bool tryLock();
        bool isLocked() const { return locked_.load(); }

        // Microseconds of CoTime::getTime at the last lookup that returned
        // the entry (0 before). The setter lets an owner, or a test, move
        // the entry's age without waiting.
        uint64_t getLastAccessTime() const { return lastAccessTime_; }
        void setLastAccessTime(uint64_t time) { lastAccessTime_ = time; }

    private:
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

        uint64_t lastAccessTime_;
        // Read by lookups while the holder may give the entry back without
        // the table's lock.
        std::atomic<bool> locked_;
        CoLock lock_;
    };

    // An entry held by any number of users at once; it counts as locked
    // while at least one holds it.
    class SharedEntry : public Entry {
    public:
        SharedEntry();
        ~SharedEntry() override;

        using Entry::lock;
        // Adds a reference (never waits).
        void lock(const Key* key) override;
        // Drops a reference; the last one unlocks the entry.
        void release() override;

        virtual void incref();
        virtual void decref();
        int getRefCount() const;

    private:
        mutable CoMutex mutex_;
        int refCount_;
    };

    // Gives an entry back to its cache at the end of a scope.
    class EntryLockGuard {
    public:
        // The entry, when not null, must be locked (as getCacheEntry gives
        // it).
        EntryLockGuard(CoCache& cache, Entry* lockedEntry);
        virtual ~EntryLockGuard();

        Entry* entry() const { return lockedEntry_; }

    private:
        EntryLockGuard(const EntryLockGuard&) = delete;
        EntryLockGuard& operator=(const EntryLockGuard&) = delete;

        CoCache& cache_;
        Entry* lockedEntry_;
    };

    // Walks the slots from the highest down. Takes no lock: meant for a
    // caller that otherwise owns the cache.
    class Iterator {
    public:
        explicit Iterator(CoCache& cache);

        // The next non-empty slot's entry, or null when none is left.
        Entry* next();
        // Empties the slot of the entry last returned by next() (the entry
        // is not deleted).
        void remove();
        // Empties the highest non-empty slot and returns its entry (not
        // deleted), or null when the table is empty.
        Entry* pop();

    private:
        CoCache& cache_;
        int index_;
    };

    // A capacity below 1 becomes 1. agingLimit in microseconds, negative for
    // no ageing. oldIsValid: an expired entry is still returned when it
    // matches. useOldest: among several matching entries the least recently
    // used one is returned instead of the first.
    CoCache(int capacity, Int64 agingLimit, bool oldIsValid, bool useOldest);
    virtual ~CoCache();

    virtual void dump();

    // The entry for the key, locked for the caller, or null. createFlag: a
    // miss creates an entry. searchLockedEntries: entries held by others may
    // be returned. recycle: a full table (initial capacity) reuses its least
    // recently used idle entry. increaseCapacity: slots added when nothing
    // else makes room (0: none).
    Entry* getCacheEntry(const Key& key, bool createFlag, bool searchLockedEntries, bool recycle,
                         int increaseCapacity);

    // Gives an entry back (null is ignored). Takes no table lock.
    void releaseCacheEntry(Entry* entry);
    // Gives back the first held entry that matches; false when none.
    bool releaseCacheEntry(const Key& key);

    // Deletes an entry that the caller holds; an entry not in the table is
    // left alone.
    void removeCacheEntry(Entry* entry);
    // Deletes the first (removeEntry) or every (removeAllEntries) entry that
    // matches, waiting for held ones unless told to skip them. Returns the
    // number deleted.
    int removeEntry(const Key& key, bool ignoreLockedEntries);
    int removeAllEntries(const Key& key, bool ignoreLockedEntries);
    // The same for every entry.
    int resetCache(bool ignoreLockedEntries);

    int getTotalCapacity() const { return totalCapacity_; }
    // Hits / (hits + misses); 1 before the first lookup.
    float getCacheHitRatio() const;
    // Occupied slots / total capacity.
    float getUsageRatio() const;

protected:
    // A new entry for the key, or null.
    virtual Entry* create(const Key& key) = 0;
    // May prepare an existing idle entry for a new key instead of replacing
    // it; true when it did.
    virtual bool reset(Entry& entry, const Key& key);

private:
    CoCache(const CoCache&) = delete;
    CoCache& operator=(const CoCache&) = delete;

    Entry* createIn(int slot, const Key& key, uint64_t now);
    Entry* recycleIn(int slot, const Key& key, uint64_t now);
    int removeMatching(const Key* key, bool ignoreLockedEntries, bool all);

    std::vector<Entry*> theCache_;
    const int initialCapacity_;
    int totalCapacity_;
    const Int64 agingLimit_;
    const bool oldIsValid_;
    const bool useOldest_;
    mutable CoMutex mutex_;
    std::atomic<uint64_t> cacheMiss_;
    std::atomic<uint64_t> cacheHit_;
};

} // namespace Velorin

#endif
