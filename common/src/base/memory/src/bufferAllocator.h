// Aligned byte buffers on a replaceable allocator.
#ifndef VELORIN_MEMORY_BUFFER_ALLOCATOR_H
#define VELORIN_MEMORY_BUFFER_ALLOCATOR_H

#include <cstddef>
#include <cstdint>

namespace Velorin {

// Hands out aligned blocks. The most recently constructed allocator is the
// process's instance.
class BufferAllocator {
public:
    BufferAllocator();
    virtual ~BufferAllocator();

    // A block of size bytes aligned to align (the page size when align is
    // 0), or null when there is no memory. The flag is not used.
    virtual void* allocate(size_t size, size_t align, bool flag);
    // Releases a block of this allocator; null is ignored.
    virtual void free(void* block);
    virtual bool ok() const { return true; }

    // The instance; a plain allocator is made when there is none.
    static BufferAllocator* getInstance();

protected:
    static BufferAllocator* _instance;

private:
    BufferAllocator(const BufferAllocator&) = delete;
    BufferAllocator& operator=(const BufferAllocator&) = delete;
};

// A byte block and a selected region of it (by default the whole block). The
// block is kept across resizes while it fits.
class CoBuffer {
public:
    // The allocator of buffers made without one.
    class DefaultAllocator : public BufferAllocator {
    public:
        void* allocate(size_t size, size_t align, bool flag) override;
        void free(void* block) override;
    };
    static DefaultAllocator& defaultAllocator();

    // A block of size bytes (none for 0) aligned to align (0: page size).
    CoBuffer(size_t size, size_t align);
    CoBuffer(size_t size, size_t align, BufferAllocator& allocator);
    // Adopts block p of capacity n, which allocator frees.
    CoBuffer(BufferAllocator& allocator, void* p, size_t n);
    // Only a buffer without a block can be copied: the copy has no block,
    // an empty selection and the same allocator.
    CoBuffer(const CoBuffer& src);
    virtual ~CoBuffer();

    // Selects size bytes at the start of a block of at least size bytes.
    // The block is kept when it is large enough, not more than 10% too large
    // (blocks up to 4096 bytes are always kept when large enough) and
    // aligned to align (0: page size); otherwise it is replaced by a new
    // block of exactly size bytes. 0 frees the block.
    void reset(size_t size, size_t align);
    // Selects another region; the block stays owned.
    void select(void* p, size_t n);
    void swap(CoBuffer& other);

    char* data() const { return static_cast<char*>(data_); }
    size_t size() const { return static_cast<size_t>(size_); }
    size_t capacity() const { return static_cast<size_t>(capacity_); }
    // The owned block, or null.
    char* block() const { return static_cast<char*>(buffer_); }
    BufferAllocator& allocator() const { return *allocator_; }

private:
    CoBuffer& operator=(const CoBuffer&) = delete;

    void freeBlock();

    void* buffer_;
    uint64_t capacity_;
    void* data_;
    uint64_t size_;
    BufferAllocator* allocator_;
};

} // namespace Velorin

#endif
