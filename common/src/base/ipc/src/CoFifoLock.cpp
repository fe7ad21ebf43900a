/*
 * Hands one pointer at a time from a producer to a consumer: the atomic slot carries the item and
 * the lock's count tells that it is there. Enqueue fills the slot before it releases the count,
 * and a dequeue takes the count before it empties the slot.
 */
#include "CoFifoLock.h"

#include "CoMsg.h"
#include "macros.h"

namespace Velorin {

CoFifoLock::CoFifoLock()
    : _lock(0), _item(nullptr)
{
}

CoFifoLock::~CoFifoLock()
{
}

bool CoFifoLock::enqueue(void* item)
{
    void* empty = nullptr;
    // The exchange succeeds only on an empty slot, so a waiting item is not overwritten.
    if (!_item.compare_exchange_strong(empty, item)) {
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)(
            "The fifo capacity (1) is exceeded. Unable to enqueue item: %p", item);
        KZ_ASSERT(0);
    }
    _lock.release();
    return true;
}

void* CoFifoLock::dequeue()
{
    _lock.get();
    return _item.exchange(nullptr);
}

void* CoFifoLock::tryDequeue()
{
    if (!_lock.tryGet()) {
        return nullptr;
    }
    return _item.exchange(nullptr);
}

int CoFifoLock::depth()
{
    return _item.load() != nullptr ? 1 : 0;
}

void CoFifoLock::dump(bool verbose)
{
    if (verbose) {
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)(
            "Fifo %p [depth = %i],[_item=%p]", static_cast<void*>(this), depth(), _item.load());
    } else {
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)(
            "Fifo %p [depth = %i]", static_cast<void*>(this), depth());
    }
}

} // namespace Velorin
