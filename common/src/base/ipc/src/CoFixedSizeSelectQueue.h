#ifndef VELORIN_CO_FIXED_SIZE_SELECT_QUEUE_H
#define VELORIN_CO_FIXED_SIZE_SELECT_QUEUE_H

#include "CoLockableFifo.h"

namespace Velorin {

// A ring that lets a subclass choose which queued item is handed out next.
class CoFixedSizeSelectQueue : public CoLockableFifo {
public:
    explicit CoFixedSizeSelectQueue(unsigned int size);
    ~CoFixedSizeSelectQueue() override;

protected:
    void* dequeue_() override;

    // The position, counted from the oldest item (0), of the item to hand
    // out next; 0 gives plain FIFO order. Called with the producers' mutex
    // held, so getItem and depth() see a steady queue; the position must be
    // below depth().
    virtual unsigned int selectItem() = 0;
};

} // namespace Velorin

#endif
