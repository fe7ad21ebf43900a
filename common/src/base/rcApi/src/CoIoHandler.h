// The handler interface of the I/O loop (rcAppContext): one descriptor and
// the events wanted on it.
#pragma once

#include <cstdint>

namespace Velorin {

class CoIoDescriptor;

class CoIoHandler {
public:
    // Event mask bits.
    enum { READ = 1, WRITE = 2, EXCEPTION = 4 };

    explicit CoIoHandler(int mask) : mask_(mask) {}

    // The descriptor served, or null.
    virtual const CoIoDescriptor* descriptor() const = 0;
    virtual CoIoDescriptor* descriptor() = 0;

    // Each returns false to ask the loop to drop the handler.
    virtual bool handleRead() { return true; }
    virtual bool handleWrite() { return true; }
    virtual bool handleException() { return true; }

    virtual ~CoIoHandler() {}

    int mask() const { return mask_; }
    void setMask(int mask) { mask_ = mask; }

private:
    int32_t mask_;
};

}  // namespace Velorin
