// Intrusive reference counts. An object starts with a count of 0; the first
// shared pointer to it makes the count 1 and the last release deletes it.
#ifndef VELORIN_MEMORY_CO_REF_COUNTED_H
#define VELORIN_MEMORY_CO_REF_COUNTED_H

#include <atomic>

class CoRefCountedI {
public:
    virtual ~CoRefCountedI() {}
    // Adds a reference; true when it is the first.
    virtual bool ref() = 0;
    // Drops a reference; true when it was the last.
    virtual bool unref() = 0;
    virtual int refCount() const = 0;
};

// Counted on one thread only.
class CoRefCountedST : public CoRefCountedI {
public:
    CoRefCountedST() : _cRefs(0) {}
    // A copy is a new object: it has no references yet.
    CoRefCountedST(const CoRefCountedST&) : CoRefCountedI(), _cRefs(0) {}
    CoRefCountedST& operator=(const CoRefCountedST&) { return *this; }

    bool ref() override { return _cRefs++ == 0; }
    bool unref() override { return --_cRefs == 0; }
    int refCount() const override { return _cRefs; }

private:
    int _cRefs;
};

// Counted atomically: references may be taken and dropped on any thread.
class CoRefCountedMT : public CoRefCountedI {
public:
    CoRefCountedMT() : _cRefs(0) {}
    CoRefCountedMT(const CoRefCountedMT&) : CoRefCountedI(), _cRefs(0) {}
    CoRefCountedMT& operator=(const CoRefCountedMT&) { return *this; }

    bool ref() override { return _cRefs.fetch_add(1, std::memory_order_relaxed) == 0; }
    bool unref() override { return _cRefs.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    int refCount() const override { return _cRefs.load(std::memory_order_acquire); }

private:
    std::atomic<int> _cRefs;
};

#endif
