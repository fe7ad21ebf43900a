#ifndef VELORIN_CO_SORTED_QUEUE_H
#define VELORIN_CO_SORTED_QUEUE_H

#include "CoFifoBase.h"
#include "CoLock.h"
#include "CoMutex.h"

#include <list>

namespace Velorin {

// A linked queue whose items carry tags. dequeue takes items at the head;
// enqueue adds at the tail, enqueueFront at the head, and enqueueSorted
// places an item by its tag (see enqueueSorted). Every operation, the
// read-only ones included, runs under the queue's mutex.
class CoSortedQueue : public CoFifoBase {
public:
    CoSortedQueue();
    ~CoSortedQueue() override;

    bool enqueue(void* item) override;
    bool enqueueFront(void* item) override;
    // TAG_NONE: at the tail with tag 0. Otherwise walks from the tail towards
    // the head and inserts item on the tail side of the first node whose tag
    // is 0 or smaller than tag; when there is none, at the tail.
    bool enqueueSorted(void* item, FifoTag tag) override;
    void* dequeue() override;
    int depth() override;
    void dump(bool verbose) override;
    void* tryDequeue() override;

    // The item i places from the tail, or null past the end.
    virtual void* getItem(unsigned int i);

private:
    struct Node {
        FifoTag tag;
        void* item;
    };

    void* takeHead();

    // Head at the front, tail at the back.
    std::list<Node> _nodes;
    CoMutex _mutex;
    CoLock _count;
};

} // namespace Velorin

#endif
