// Reference-counted byte buffers that carry a key.
#ifndef VELORIN_MEMORY_CO_RC_BUFFER_H
#define VELORIN_MEMORY_CO_RC_BUFFER_H

#include "CoRefCounted.h"
#include "bufferAllocator.h"

#include <cstddef>
#include <cstdint>

class CoRCBuffer : public CoRefCountedMT {
public:
    // What identifies a buffer's content; owned by the buffer.
    class Key {
    public:
        virtual ~Key() {}
        virtual Key* clone() const = 0;
    };

    enum Mode { MODE_READ = 1, MODE_WRITE = 2, MODE_READ_WRITE = 3 };

    explicit CoRCBuffer(size_t size);
    ~CoRCBuffer() override;

    virtual const Key* getKey() const;
    // Stores a copy of key (null: none) in place of the current one.
    virtual void setKey(const Key* key);
    virtual size_t size() const;
    // The buffer's bytes for the given use.
    virtual char* map(const char* name, Mode mode) = 0;
    virtual void unmap() = 0;
    virtual size_t capacity() const { return 0; }
    // The capacity holds the size.
    virtual bool ok() const { return capacity() >= size(); }
    virtual bool supportsAsyncGPUMapping() const { return false; }
    // Null: the buffer lives on no device.
    virtual const char* getDevName() const { return nullptr; }

private:
    CoRCBuffer(const CoRCBuffer&) = delete;
    CoRCBuffer& operator=(const CoRCBuffer&) = delete;

    Key* _key;
    uint64_t _size;
};

namespace Velorin {

// A reference-counted buffer in host memory.
class CoRCCoBuffer : public CoRCBuffer {
public:
    CoRCCoBuffer(size_t size, size_t align);
    ~CoRCCoBuffer() override;

    // The block, whatever the arguments.
    char* map(const char* name, Mode mode) override;
    void unmap() override {}
    size_t capacity() const override { return size(); }

private:
    CoBuffer _buffer;
};

} // namespace Velorin

#endif
