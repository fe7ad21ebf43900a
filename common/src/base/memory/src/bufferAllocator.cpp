/*
 * Allocates aligned blocks from the system and manages them in buffers that own one block and
 * expose a selected region. A buffer sends its requests and releases to one allocator through a
 * raw pointer, so that allocator must outlive it. Freeing goes by the owned block and ignores
 * where the selection points. Allocators register as the process's instance on construction and
 * withdraw on destruction.
 */
#include "bufferAllocator.h"

#include "CoSystem.h"
#include "macros.h"

#include <cstdlib>
#include <utility>

#ifdef _WIN32
#include <malloc.h>
#endif

namespace Velorin {

namespace {

size_t effectiveAlignment(size_t align)
{
    return align ? align : static_cast<size_t>(CoSystem::getPageSize());
}

void* alignedAllocate(size_t size, size_t align)
{
    align = effectiveAlignment(align);
    // posix_memalign wants a power of two that is a multiple of a pointer.
    if (align < sizeof(void*))
        align = sizeof(void*);
#ifdef _WIN32
    // Blocks of _aligned_malloc go back through _aligned_free (releaseBlock).
    return ::_aligned_malloc(size ? size : 1, align);
#else
    void* block = 0;
    // A size of 0 asks for one byte, so null from here means failure, not an empty request.
    if (::posix_memalign(&block, align, size ? size : 1) != 0)
        return 0;
    return block;
#endif
}

void releaseBlock(void* block)
{
#ifdef _WIN32
    ::_aligned_free(block);
#else
    std::free(block);
#endif
}

} // namespace

BufferAllocator* BufferAllocator::_instance = 0;

BufferAllocator::BufferAllocator()
{
    _instance = this;
}

BufferAllocator::~BufferAllocator()
{
    // A newer allocator may hold the place already and then keeps it. Otherwise the place is left
    // empty, not handed back to the previous allocator.
    if (_instance == this)
        _instance = 0;
}

void* BufferAllocator::allocate(size_t size, size_t align, bool)
{
    return alignedAllocate(size, align);
}

void BufferAllocator::free(void* block)
{
    if (block)
        releaseBlock(block);
}

BufferAllocator* BufferAllocator::getInstance()
{
    if (!_instance)
        new BufferAllocator();  // becomes the instance and lives until exit
    return _instance;
}

void* CoBuffer::DefaultAllocator::allocate(size_t size, size_t align, bool)
{
    return alignedAllocate(size, align);
}

void CoBuffer::DefaultAllocator::free(void* block)
{
    if (block)
        releaseBlock(block);
}

CoBuffer::DefaultAllocator& CoBuffer::defaultAllocator()
{
    static DefaultAllocator theDefaultAllocator;
    return theDefaultAllocator;
}

namespace {
// Made at load, so that it is also the allocator instance.
[[maybe_unused]] BufferAllocator& s_loadDefaultAllocator = CoBuffer::defaultAllocator();
} // namespace

CoBuffer::CoBuffer(size_t size, size_t align)
    : CoBuffer(size, align, defaultAllocator())
{
}

CoBuffer::CoBuffer(size_t size, size_t align, BufferAllocator& allocator)
    : CoBuffer(allocator, size > 0 ? allocator.allocate(size, align, true) : 0, size)
{
}

// A failed allocation arrives here as null with the size that was asked for; capacity and size
// then become 0.
CoBuffer::CoBuffer(BufferAllocator& allocator, void* p, size_t n)
    : buffer_(p), capacity_(p ? n : 0), data_(p), size_(p ? n : 0), allocator_(&allocator)
{
}

CoBuffer::CoBuffer(const CoBuffer& src)
    : buffer_(0), capacity_(0), data_(0), size_(0), allocator_(src.allocator_)
{
    // A copy sharing the block would free it a second time.
    KZ_ASSERT(src.buffer_ == 0);
}

CoBuffer::~CoBuffer()
{
    freeBlock();
}

void CoBuffer::freeBlock()
{
    if (buffer_)
        allocator_->free(buffer_);
    buffer_ = 0;
    capacity_ = 0;
}

void CoBuffer::reset(size_t size, size_t align)
{
    if (size == 0) {
        freeBlock();
        data_ = 0;
        size_ = 0;
        return;
    }
    const uint64_t want = size;
    // The limit is rounded down: a block of 8192 is kept for 7500 bytes (limit 8250) but not for
    // 7400 (limit 8140).
    const bool fits = buffer_ && capacity_ >= want && (capacity_ <= 4096 || capacity_ <= want * 11 / 10);
    const bool aligned = reinterpret_cast<uintptr_t>(buffer_) % effectiveAlignment(align) == 0;
    if (!fits || !aligned) {
        // The old block goes first, so the two never exist together; its bytes are lost even when
        // the new allocation fails.
        freeBlock();
        buffer_ = allocator_->allocate(size, align, true);
        capacity_ = buffer_ ? want : 0;
    }
    data_ = buffer_;
    // Without memory nothing is selected, so that no caller writes through a
    // null block.
    size_ = buffer_ ? want : 0;
}

void CoBuffer::select(void* p, size_t n)
{
    data_ = p;
    size_ = n;
}

void CoBuffer::swap(CoBuffer& other)
{
    std::swap(buffer_, other.buffer_);
    std::swap(capacity_, other.capacity_);
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    // The allocator moves with the block, which must go back to where it came from.
    std::swap(allocator_, other.allocator_);
}

} // namespace Velorin
