#include "CoFixedSizeSelectQueue.h"

#include "macros.h"

namespace Velorin {

CoFixedSizeSelectQueue::CoFixedSizeSelectQueue(unsigned int size)
    : CoLockableFifo(size)
{
}

CoFixedSizeSelectQueue::~CoFixedSizeSelectQueue()
{
}

void* CoFixedSizeSelectQueue::dequeue_()
{
    CoMutexGuard guard(_enqueueMutex);
    const uint32_t index = _dequeueIndex.load();
    void* oldest = slot(index).item.load(std::memory_order_relaxed);
    const unsigned int position = selectItem();
    // A position past the queued items would hand out a free slot and lose
    // the oldest item.
    KZ_ASSERT(position < static_cast<unsigned int>(depth()));
    void* selected = swapItem(position, oldest);
    takeSlot(index);
    _dequeueIndex.store(index + 1);
    return selected;
}

} // namespace Velorin
