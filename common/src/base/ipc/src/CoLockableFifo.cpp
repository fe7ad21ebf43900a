/*
 * Hands out the item at _dequeueIndex and steps the index forward, or steps it back to queue an
 * item in front. _lock counts the items, and a consumer takes a unit from it before the mutex.
 */
#include "CoLockableFifo.h"

namespace Velorin {

CoLockableFifo::CoLockableFifo(unsigned int size)
    : CoFixedSizeFifo(size)
{
}

CoLockableFifo::~CoLockableFifo()
{
}

void* CoLockableFifo::dequeue_()
{
    CoMutexGuard guard(_enqueueMutex);
    const uint32_t index = _dequeueIndex.load();
    _dequeueIndex.store(index + 1);
    return takeSlot(index);
}

void* CoLockableFifo::dequeue()
{
    // The wait comes before the mutex is taken; otherwise a sleeping consumer would keep
    // enqueueFront() from adding an item.
    _lock.get();
    return dequeue_();
}

void* CoLockableFifo::tryDequeue()
{
    if (!_lock.tryGet()) {
        return nullptr;
    }
    return dequeue_();
}

bool CoLockableFifo::enqueueFront(void* item)
{
    {
        CoMutexGuard guard(_enqueueMutex);
        // With _size 8 and _dequeueIndex 5, index is 4 and the check below is made for 12.
        const uint32_t index = _dequeueIndex.load() - 1;
        // The slot before the oldest item is free (for the index one lap
        // ahead) unless the ring is full.
        if (!slotFree(index + _size)) {
            return false;
        }
        fillSlot(index, item);
        _dequeueIndex.store(index);
    }
    _lock.release();
    return true;
}

void* CoLockableFifo::swapItem(unsigned int i, void* data)
{
    return slot(_dequeueIndex.load() + i).item.exchange(data, std::memory_order_relaxed);
}

} // namespace Velorin
