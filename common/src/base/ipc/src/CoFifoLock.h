#ifndef VELORIN_CO_FIFO_LOCK_H
#define VELORIN_CO_FIFO_LOCK_H

#include "CoFifoBase.h"
#include "CoLock.h"

#include <atomic>

namespace Velorin {

// A hand-over of at most one item between threads. Queuing a second item
// while one is held stops the process.
class CoFifoLock : public CoFifoBase {
public:
    CoFifoLock();
    ~CoFifoLock() override;

    bool enqueue(void* item) override;
    void* dequeue() override;
    int depth() override;
    void dump(bool verbose) override;
    void* tryDequeue() override;

private:
    CoLock _lock;
    std::atomic<void*> _item;
};

} // namespace Velorin

#endif
