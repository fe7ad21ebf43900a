/*
 * Runs a bounded ring in which the count in _lock admits consumers and each slot's sequence number
 * admits producers. Enqueue checks and fills a slot under the mutex, advances its index and then
 * releases the count; a consumer takes the count, claims an index atomically, reads the slot and
 * frees it for the next lap. The indices keep growing and are masked to find a slot.
 */
#include "CoFixedSizeFifo.h"

#include "CoMsg.h"
#include "macros.h"

namespace Velorin {

namespace {

unsigned int roundedSize(unsigned int size)
{
    KZ_ASSERT(size > 0);
    if ((size & (size - 1)) == 0) {
        return size;
    }
    // Above 2^31 the shift below would reach 0 and the loop would not end.
    KZ_ASSERT(size <= 0x80000000u);
    unsigned int rounded = 1;
    while (rounded < size) {
        rounded <<= 1;
    }
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)(
        "Rounding up the size of the fifo to: %u\n", rounded);
    return rounded;
}

} // namespace

CoFixedSizeFifo::CoFixedSizeFifo(unsigned int size)
    : _dequeueIndex(0),
      _enqueueIndex(0),
      _size(roundedSize(size)),
      _lock(0),
      _enqueueMutex(false),
      _buffer(new Slot[_size])
{
    for (unsigned int i = 0; i < _size; ++i) {
        _buffer[i].sequence.store(freeFor(i), std::memory_order_relaxed);
        _buffer[i].item.store(nullptr, std::memory_order_relaxed);
    }
}

CoFixedSizeFifo::~CoFixedSizeFifo()
{
    delete[] _buffer;
}

bool CoFixedSizeFifo::enqueue(void* item)
{
    {
        CoMutexGuard guard(_enqueueMutex);
        const uint32_t index = _enqueueIndex.load(std::memory_order_relaxed);
        // With 4 slots, slot 1 starts at sequence 2, goes to 3 when filled for index 1 and to 10
        // when read, which is what index 5 looks for.
        if (!slotFree(index)) {
            // Full: the slot still holds an item that has not been read.
            return false;
        }
        fillSlot(index, item);
        _enqueueIndex.store(index + 1, std::memory_order_release);
    }
    _lock.release();
    return true;
}

void CoFixedSizeFifo::fillSlot(uint32_t index, void* item)
{
    Slot& s = slot(index);
    s.item.store(item, std::memory_order_relaxed);
    s.sequence.store(holding(index), std::memory_order_release);
}

void* CoFixedSizeFifo::takeSlot(uint32_t index)
{
    Slot& s = slot(index);
    void* item = s.item.load(std::memory_order_relaxed);
    // Freed only after the item is read; the release order pairs with the acquire in slotFree, so
    // a producer cannot overwrite the item too early.
    s.sequence.store(freeFor(index + _size), std::memory_order_release);
    return item;
}

void* CoFixedSizeFifo::dequeue()
{
    _lock.get();
    return takeSlot(_dequeueIndex.fetch_add(1));
}

void* CoFixedSizeFifo::tryDequeue()
{
    if (!_lock.tryGet()) {
        return nullptr;
    }
    return takeSlot(_dequeueIndex.fetch_add(1));
}

int CoFixedSizeFifo::depth()
{
    // Unsigned subtraction stays right when the indices wrap: 2 - 4294967295 gives 3.
    const uint32_t queued = _enqueueIndex.load() - _dequeueIndex.load();
    return static_cast<int>(queued < _size ? queued : _size);
}

void* CoFixedSizeFifo::getItem(unsigned int i)
{
    return slot(_dequeueIndex.load() + i).item.load(std::memory_order_relaxed);
}

void CoFixedSizeFifo::dump(bool verbose)
{
    const int queued = depth();
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)(
        "Fifo %p [depth = %i]", static_cast<void*>(this), queued);
    if (verbose) {
        for (int i = 0; i < queued; ++i) {
            CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)(
                "Item %d: %p", i, getItem(static_cast<unsigned int>(i)));
        }
    }
}

} // namespace Velorin
