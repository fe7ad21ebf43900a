#ifndef VELORIN_CO_FIXED_SIZE_FIFO_H
#define VELORIN_CO_FIXED_SIZE_FIFO_H

#include "CoFifoBase.h"
#include "CoLock.h"
#include "CoMutex.h"

#include <atomic>
#include <cstdint>

namespace Velorin {

// A ring of a fixed number of slots (a power of two). Producers are
// serialised by a mutex; consumers take an item with an atomic step of the
// dequeue index, so several consumers may dequeue at once.
//
// The ring holds at most its size of items: enqueue on a full ring returns
// false and leaves every queued item in place. A slot becomes free again
// only once its consumer has read it (each slot carries a sequence number
// that says for which index it may be written next), so a slow consumer
// never has its item overwritten by a producer that has lapped it.
class CoFixedSizeFifo : public CoFifoBase {
public:
    // A size that is not a power of two is rounded up to the next one; a
    // size of 0 stops the process.
    explicit CoFixedSizeFifo(unsigned int size);
    ~CoFixedSizeFifo() override;

    bool enqueue(void* item) override;
    void* dequeue() override;
    int depth() override;
    void dump(bool verbose) override;
    void* tryDequeue() override;

    // The item i places after the oldest one (a snapshot, without locking).
    void* getItem(unsigned int i);
    // Number of slots.
    unsigned int size() const { return _size; }

protected:
    struct Slot {
        // 2 * index: free to be written for index; 2 * index + 1: holds the
        // item of index.
        std::atomic<uint64_t> sequence;
        std::atomic<void*> item;
    };
    static uint64_t freeFor(uint32_t index) { return 2 * static_cast<uint64_t>(index); }
    static uint64_t holding(uint32_t index) { return 2 * static_cast<uint64_t>(index) + 1; }

    Slot& slot(uint32_t index) { return _buffer[index & (_size - 1)]; }
    // Whether the slot of index has been read and may take its item.
    bool slotFree(uint32_t index)
    {
        return slot(index).sequence.load(std::memory_order_acquire) == freeFor(index);
    }
    // Stores the item of index (the slot must be free for it).
    void fillSlot(uint32_t index, void* item);
    // Reads the item of index and frees the slot for index + size.
    void* takeSlot(uint32_t index);

    std::atomic<uint32_t> _dequeueIndex;
    std::atomic<uint32_t> _enqueueIndex;
    unsigned int _size;
    CoLock _lock;           // counts the queued items
    CoMutex _enqueueMutex;  // serialises producers
    Slot* _buffer;
};

} // namespace Velorin

#endif
