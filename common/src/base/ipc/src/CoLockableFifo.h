#ifndef VELORIN_CO_LOCKABLE_FIFO_H
#define VELORIN_CO_LOCKABLE_FIFO_H

#include "CoFixedSizeFifo.h"

namespace Velorin {

// A ring whose two ends are both guarded by the producers' mutex, which
// makes queuing at the front and choosing the item to hand out safe.
class CoLockableFifo : public CoFixedSizeFifo {
public:
    explicit CoLockableFifo(unsigned int size);
    ~CoLockableFifo() override;

    // Queues item as the next one to be dequeued; false when the ring is full.
    bool enqueueFront(void* item) override;
    void* dequeue() override;
    void* tryDequeue() override;

    // Replaces the item i places after the oldest with data and returns the
    // previous one. The caller holds the producers' mutex.
    void* swapItem(unsigned int i, void* data);

protected:
    // Hands out the next item; called once an item has been counted off.
    virtual void* dequeue_();
};

} // namespace Velorin

#endif
