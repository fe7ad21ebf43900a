// Thread-safe queues of untyped pointers sharing one interface.
//
// In every queue a CoLock created with 0 counts the queued items: enqueue
// releases it once per item and dequeue takes it once, so dequeue blocks
// while the queue is empty and tryDequeue returns null instead. The queues
// never own the pointed-to items.
//
// The enqueue operations return false when the queue has no room for the
// item; the item is then not queued and nothing already queued is touched.
#ifndef VELORIN_CO_FIFO_BASE_H
#define VELORIN_CO_FIFO_BASE_H

#include <cstdint>

namespace Velorin {

class CoFifoBase {
public:
    typedef uint32_t FifoTag;
    static const FifoTag TAG_NONE = 0;
    static const FifoTag TAG_FIRST = 1;

    CoFifoBase() {}
    virtual ~CoFifoBase() {}

    // Queues item at the end; false when the queue is full.
    virtual bool enqueue(void* item) = 0;
    // Queues item by its tag; queues without an order ignore the tag.
    virtual bool enqueueSorted(void* item, FifoTag /*tag*/) { return enqueue(item); }
    // Queues item as the next one to be dequeued; queues that cannot do so
    // queue it at the end.
    virtual bool enqueueFront(void* item) { return enqueue(item); }
    // Waits for an item and returns it.
    virtual void* dequeue() = 0;
    // Number of queued items (a snapshot).
    virtual int depth() = 0;
    // Posts the queue's state at debug level.
    virtual void dump(bool verbose) = 0;
    // The next item, or null at once when the queue is empty.
    virtual void* tryDequeue() = 0;

private:
    CoFifoBase(const CoFifoBase&) = delete;
    CoFifoBase& operator=(const CoFifoBase&) = delete;
};

} // namespace Velorin

#endif
