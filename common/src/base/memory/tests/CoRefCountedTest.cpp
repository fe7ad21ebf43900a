/*
 * Exercises intrusive reference counting through raw ref() and unref() calls, through shared
 * pointers that drive them, and through a buffer that owns a copy of its key. Counters outside the
 * counted objects record destruction, so a test can still read them once the object is gone. Most
 * counting tests run for both counter flavours, and one puts the atomic flavour under load from
 * several threads.
 */
#include "CoRCBuffer.h"
#include "CoRefCounted.h"
#include "CoSharedPtr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Adds one to an external counter when destroyed. The int must outlive the object; a count of 2
// would mean a double delete, and 0 a leak.
template <class Base>
struct Tracked : public Base {
    explicit Tracked(int* deletions) : deletions_(deletions) {}
    ~Tracked() override { ++*deletions_; }
    int* deletions_;
};

// An empty fixture: the typed tests run once with CoRefCountedST and once with CoRefCountedMT as
// TypeParam.
template <class Base>
class RefCounted : public testing::Test {};
typedef testing::Types<CoRefCountedST, CoRefCountedMT> Flavours;
TYPED_TEST_SUITE(RefCounted, Flavours);

TYPED_TEST(RefCounted, CopiesShareOneCountAndTheLastReleaseDeletesOnce)
{
    int deletions = 0;
    auto* obj = new Tracked<TypeParam>(&deletions);
    // A new object starts at 0, not 1, so the first shared pointer to take it brings the count to
    // 1.
    EXPECT_EQ(0, obj->refCount());
    {
        CoSharedPtr<Tracked<TypeParam>> a(obj);
        EXPECT_EQ(1, obj->refCount());
        CoSharedPtr<Tracked<TypeParam>> b(a);
        EXPECT_EQ(2, obj->refCount());
        EXPECT_TRUE(a == b);
        EXPECT_TRUE(a == obj);

        a.release();
        EXPECT_FALSE(a);
        EXPECT_EQ(1, obj->refCount());
        EXPECT_EQ(0, deletions);

        // A move hands the reference over: b becomes null and the count stays at 1.
        CoSharedPtr<Tracked<TypeParam>> c(std::move(b));
        EXPECT_EQ(nullptr, b.get());
        EXPECT_EQ(1, obj->refCount());
        c.release();
        EXPECT_EQ(1, deletions);
        c.release();  // a null pointer releases nothing
    }
    EXPECT_EQ(1, deletions);
}

TYPED_TEST(RefCounted, RefAndUnrefReportFirstAndLast)
{
    // The object lives on the stack, so unref() may only report that the count reached 0; deleting
    // is left to the pointer class.
    TypeParam counted;
    EXPECT_TRUE(counted.ref());
    EXPECT_FALSE(counted.ref());
    EXPECT_FALSE(counted.unref());
    EXPECT_TRUE(counted.unref());
    EXPECT_EQ(0, counted.refCount());
}

TYPED_TEST(RefCounted, AssignmentsKeepTheCountsRight)
{
    int deletionsA = 0, deletionsB = 0;
    auto* objA = new Tracked<TypeParam>(&deletionsA);
    auto* objB = new Tracked<TypeParam>(&deletionsB);
    CoSharedPtr<Tracked<TypeParam>> p(objA);
    CoSharedPtr<Tracked<TypeParam>> q(objB);

    p = p;                    // self-assignment
    // Releasing the old object before referencing the new one would take the count from 1 to 0 and
    // delete the object being assigned.
    p = p.get();              // the raw pointer that only p keeps alive
    EXPECT_EQ(0, deletionsA);
    EXPECT_EQ(1, objA->refCount());

    p = q;                    // A loses its last reference
    EXPECT_EQ(1, deletionsA);
    EXPECT_EQ(2, objB->refCount());
    q = std::move(p);
    EXPECT_EQ(nullptr, p.get());
    EXPECT_EQ(1, objB->refCount());
    q = nullptr;
    EXPECT_EQ(1, deletionsB);
}

TEST(RefCounted, ACopiedObjectStartsWithoutReferences)
{
    CoRefCountedMT a;
    a.ref();
    // The count tells how many pointers hold one particular object, so neither copying nor
    // assigning carries over the 1 held by a.
    CoRefCountedMT b(a);
    EXPECT_EQ(0, b.refCount());
    b = a;
    EXPECT_EQ(0, b.refCount());
    a.unref();
}

TEST(RefCounted, AtomicCountsSurviveManyThreads)
{
    int deletions = 0;
    CoSharedPtr<Tracked<CoRefCountedMT>> shared(new Tracked<CoRefCountedMT>(&deletions));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The capture by value gives each thread a reference of its own, which is gone after the
        // join. The loops make 8 * 20000 * 2 = 320000 increments and as many decrements, so one
        // lost update would show in the final count of 1.
        threads.emplace_back([shared]() {
            for (int i = 0; i < 20000; ++i) {
                CoSharedPtr<Tracked<CoRefCountedMT>> copy(shared);
                CoSharedPtr<Tracked<CoRefCountedMT>> other = copy;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(1, shared->refCount());
    shared.release();
    EXPECT_EQ(1, deletions);
}

TEST(RefCounted, ConstPointerSharesTheCount)
{
    int deletions = 0;
    CoSharedPtr<Tracked<CoRefCountedST>> p(new Tracked<CoRefCountedST>(&deletions));
    CoSharedConstPtr<Tracked<CoRefCountedST>> c(p);
    EXPECT_EQ(2, c->refCount());
    p.release();
    EXPECT_EQ(0, deletions);
    c.release();
    EXPECT_EQ(1, deletions);
}

// Counts the living keys through live. A clone goes through the constructor too, so copies made by
// the buffer are counted.
struct NamedKey : public CoRCBuffer::Key {
    NamedKey(int id, int* live) : id(id), live(live) { ++*live; }
    ~NamedKey() override { --*live; }
    Key* clone() const override { return new NamedKey(id, live); }
    int id;
    int* live;
};

TEST(CoRCBuffer, KeysAreCopiedAndOwned)
{
    int live = 0;
    {
        CoSharedPtr<Velorin::CoRCCoBuffer> buf(new Velorin::CoRCCoBuffer(1000, 512));
        EXPECT_TRUE(buf->ok());
        EXPECT_EQ(1000u, buf->size());
        EXPECT_EQ(1000u, buf->capacity());
        char* bytes = buf->map("anything", CoRCBuffer::MODE_READ);
        ASSERT_NE(nullptr, bytes);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(bytes) % 512);
        EXPECT_EQ(bytes, buf->map(nullptr, CoRCBuffer::MODE_WRITE));
        buf->unmap();
        EXPECT_FALSE(buf->supportsAsyncGPUMapping());
        EXPECT_EQ(nullptr, buf->getDevName());
        EXPECT_EQ(nullptr, buf->getKey());

        // Declared after buf, so it is destroyed first and the buffer must not depend on it.
        NamedKey key(7, &live);
        buf->setKey(&key);
        EXPECT_EQ(2, live);
        const CoRCBuffer::Key* stored = buf->getKey();
        EXPECT_NE(&key, stored);
        EXPECT_EQ(7, static_cast<const NamedKey*>(stored)->id);

        // The argument is the key the buffer is about to drop, so it has to be cloned before the
        // old one is deleted.
        buf->setKey(stored);  // its own key: replaced by a copy, nothing leaks
        EXPECT_EQ(2, live);
        EXPECT_EQ(7, static_cast<const NamedKey*>(buf->getKey())->id);

        buf->setKey(nullptr);
        EXPECT_EQ(1, live);
        // Leaves a key in the buffer, so that its destructor has one to delete.
        buf->setKey(&key);
    }
    // The buffer deleted its key; only the local one was left, and is gone.
    EXPECT_EQ(0, live);
}

} // namespace
