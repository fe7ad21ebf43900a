/*
 * Checks when a buffer keeps, replaces or frees its block, and which allocator counts as the
 * instance. The test allocators pass the real work to the base class while counting calls or
 * shifting an address, and the tests compare those counters and addresses with the buffer's state.
 * An allocator is declared before the buffers that use it, because their destructors still call
 * it.
 */
#include "bufferAllocator.h"

#include "CoSystem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

using Velorin::BufferAllocator;
using Velorin::CoBuffer;

namespace {

bool isAligned(const void* p, size_t align)
{
    return reinterpret_cast<uintptr_t>(p) % align == 0;
}

// Counts its blocks; becomes the allocator instance while it lives.
class CountingAllocator : public BufferAllocator {
public:
    void* allocate(size_t size, size_t align, bool flag) override
    {
        ++allocations;
        lastSize = size;
        return BufferAllocator::allocate(size, align, flag);
    }
    void free(void* block) override
    {
        if (block)
            ++frees;
        BufferAllocator::free(block);
    }
    int allocations = 0;
    int frees = 0;
    size_t lastSize = 0;
};

TEST(CoBuffer, ResetKeepsTheBlockOnlyWhenItFitsClosely)
{
    struct Case {
        size_t capacity, size;
        bool kept;
    };
    const Case cases[] = {
        {5400, 5000, true},   // 5400 <= 5000 * 11 / 10
        {5400, 4000, false},  // more than 10% too large and above 4096
        {4096, 100, true},    // small blocks are always kept
        {4096, 4097, false},  // too small
        {5500, 5000, true},   // exactly 10%
        {5501, 5000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.capacity << " -> " << c.size);
        // Made anew for each case, so the count starts at 0: the constructor's block makes it 1,
        // and a replacement in reset makes it 2.
        CountingAllocator alloc;
        CoBuffer buf(c.capacity, 512, alloc);
        char* before = buf.block();
        buf.reset(c.size, 512);
        // A new block may land on the freed one's address: count instead.
        EXPECT_EQ(c.kept ? 1 : 2, alloc.allocations);
        if (c.kept) {
            EXPECT_EQ(before, buf.block());
        }
        EXPECT_EQ(c.kept ? c.capacity : c.size, buf.capacity());
        EXPECT_EQ(c.size, buf.size());
        EXPECT_EQ(buf.block(), buf.data());
        EXPECT_TRUE(isAligned(buf.data(), 512));
    }
}

// Hands out its first block only 8-byte aligned, whatever is asked.
class MisaligningAllocator : public BufferAllocator {
public:
    void* allocate(size_t size, size_t, bool) override
    {
        ++allocations;
        // The 8 extra bytes leave room for the shift: the first block starts 8 past a 512 boundary
        // and still has size usable bytes behind it. Later blocks are returned unshifted.
        char* p = static_cast<char*>(BufferAllocator::allocate(size + 8, 512, false));
        return allocations == 1 ? p + 8 : p;
    }
    void free(void* block) override
    {
        char* p = static_cast<char*>(block);
        // The base class must get back the address it handed out. A pointer off the 512 boundary
        // can only be the shifted first block, so 8 is taken off again.
        BufferAllocator::free(isAligned(p, 512) ? p : p - 8);
    }
    int allocations = 0;
};

TEST(CoBuffer, ResetReplacesABlockThatMissesTheAlignment)
{
    MisaligningAllocator alloc;
    CoBuffer buf(8192, 512, alloc);
    char* misaligned = buf.block();
    ASSERT_FALSE(isAligned(misaligned, 512));

    buf.reset(8000, 8);  // large enough and 8-byte aligned: kept
    EXPECT_EQ(misaligned, buf.block());

    // Size alone would keep the block, as 8192 is within the limit of 8800; the alignment check
    // forces the replacement, and the capacity drops to exactly 8000.
    buf.reset(8000, 512);  // direct I/O needs 512: a new block
    EXPECT_EQ(2, alloc.allocations);
    EXPECT_TRUE(isAligned(buf.data(), 512));
    EXPECT_EQ(8000u, buf.capacity());
    EXPECT_EQ(8000u, buf.size());
}

TEST(CoBuffer, ZeroSizeHoldsNoBlockAndResetToZeroFreesIt)
{
    CountingAllocator alloc;
    {
        // Size 0 never reaches the allocator, which is why the count stays at 0 here and ends at 1
        // after the second buffer.
        CoBuffer empty(0, 0, alloc);
        EXPECT_EQ(nullptr, empty.block());
        EXPECT_EQ(0u, empty.size());
        EXPECT_EQ(0, alloc.allocations);

        CoBuffer buf(1000, 0, alloc);
        EXPECT_TRUE(isAligned(buf.data(), static_cast<size_t>(Velorin::CoSystem::getPageSize())));
        buf.reset(0, 0);
        EXPECT_EQ(1, alloc.frees);
        EXPECT_EQ(nullptr, buf.block());
        EXPECT_EQ(nullptr, buf.data());
        EXPECT_EQ(0u, buf.capacity());
    }
    // The destructors had nothing left to free.
    EXPECT_EQ(1, alloc.frees);
    EXPECT_EQ(1, alloc.allocations);
}

TEST(CoBuffer, SelectAndSwap)
{
    CoBuffer a(1024, 512);
    CoBuffer b(0, 0);
    char* block = a.block();
    // Moves only the selection: data and size follow it, while block and capacity still describe
    // all 1024 bytes.
    a.select(block + 100, 10);
    EXPECT_EQ(block + 100, a.data());
    EXPECT_EQ(10u, a.size());
    EXPECT_EQ(1024u, a.capacity());

    // Block and selection must change hands together. Afterwards b alone owns the block and frees
    // it from its start, although its selection begins 100 bytes in.
    a.swap(b);
    EXPECT_EQ(nullptr, a.block());
    EXPECT_EQ(block, b.block());
    EXPECT_EQ(block + 100, b.data());
    EXPECT_EQ(10u, b.size());
    EXPECT_EQ(1024u, b.capacity());
}

TEST(CoBuffer, OnlyABufferWithoutBlockCanBeCopied)
{
    CountingAllocator alloc;
    CoBuffer empty(0, 0, alloc);
    CoBuffer copy(empty);
    EXPECT_EQ(&alloc, &copy.allocator());
    EXPECT_EQ(nullptr, copy.block());

    CoBuffer full(16, 0, alloc);
    // The copy runs in a child process, so the failed assertion ends only that one. The pattern is
    // matched against the child's error output, which ties this test to the wording of the
    // condition in the copy constructor.
    EXPECT_DEATH({ CoBuffer bad(full); }, "src.buffer_ == 0");
}

TEST(BufferAllocator, TheLatestAllocatorIsTheInstance)
{
    EXPECT_EQ(&CoBuffer::defaultAllocator(), BufferAllocator::getInstance());
    {
        CountingAllocator mine;
        // Construction alone registers the allocator; leaving the scope withdraws it again.
        EXPECT_EQ(&mine, BufferAllocator::getInstance());
        EXPECT_TRUE(mine.ok());
    }
    // The instance never dangles: a plain allocator takes the place.
    BufferAllocator* plain = BufferAllocator::getInstance();
    // This one is made on demand by getInstance and is not deleted here, since it stays the
    // instance after the test.
    ASSERT_NE(nullptr, plain);
    void* block = plain->allocate(100, 64, false);
    EXPECT_TRUE(isAligned(block, 64));
    plain->free(block);
}

} // namespace
