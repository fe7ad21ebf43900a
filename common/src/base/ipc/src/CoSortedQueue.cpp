/*
 * Keeps items in a list whose front is the next to leave, guarded by _mutex, while _count holds
 * the units that consumers wait for. The enqueue methods insert first and release the count
 * afterwards; dequeue() and tryDequeue() take a unit before calling takeHead(), so there is a
 * front to pop.
 */
#include "CoSortedQueue.h"

#include "CoMsg.h"

namespace Velorin {

namespace {

const CoFifoBase::FifoTag TAG_PLAIN = 0xFFFFFFFFu;

} // namespace

CoSortedQueue::CoSortedQueue()
    : _mutex(false), _count(0)
{
}

CoSortedQueue::~CoSortedQueue()
{
}

bool CoSortedQueue::enqueue(void* item)
{
    {
        CoMutexGuard guard(_mutex);
        _nodes.push_back(Node{TAG_PLAIN, item});
    }
    _count.release();
    return true;
}

bool CoSortedQueue::enqueueFront(void* item)
{
    {
        CoMutexGuard guard(_mutex);
        _nodes.push_front(Node{TAG_PLAIN, item});
    }
    _count.release();
    return true;
}

bool CoSortedQueue::enqueueSorted(void* item, FifoTag tag)
{
    {
        CoMutexGuard guard(_mutex);
        if (tag == TAG_NONE) {
            _nodes.push_back(Node{0, item});
        } else {
            // The walk goes from the back towards the front and stops at the first node with tag 0
            // or a smaller tag. With tags 0, 4, 9, a new 6 passes 9, stops at 4 and gives 0, 4, 6,
            // 9.
            auto it = _nodes.end();
            bool placed = false;
            while (it != _nodes.begin()) {
                --it;
                if (it->tag == 0 || it->tag < tag) {
                    _nodes.insert(std::next(it), Node{tag, item});
                    placed = true;
                    break;
                }
            }
            if (!placed) {
                _nodes.push_back(Node{tag, item});
            }
        }
    }
    _count.release();
    return true;
}

// Pops without checking for an empty list: the caller must already have taken a unit from _count.
void* CoSortedQueue::takeHead()
{
    CoMutexGuard guard(_mutex);
    void* item = _nodes.front().item;
    _nodes.pop_front();
    return item;
}

void* CoSortedQueue::dequeue()
{
    _count.get();
    return takeHead();
}

void* CoSortedQueue::tryDequeue()
{
    if (!_count.tryGet()) {
        return nullptr;
    }
    return takeHead();
}

int CoSortedQueue::depth()
{
    CoMutexGuard guard(_mutex);
    return static_cast<int>(_nodes.size());
}

void* CoSortedQueue::getItem(unsigned int i)
{
    CoMutexGuard guard(_mutex);
    // Counts from the back, so 0 is the item at the far end from the next one to leave; an i
    // beyond the list gives null.
    for (auto it = _nodes.rbegin(); it != _nodes.rend(); ++it, --i) {
        if (i == 0) {
            return it->item;
        }
    }
    return nullptr;
}

void CoSortedQueue::dump(bool verbose)
{
    CoMutexGuard guard(_mutex);
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)(
        "Fifo %p [depth = %i]", static_cast<void*>(this), static_cast<int>(_nodes.size()));
    if (verbose) {
        int index = 0;
        for (auto it = _nodes.rbegin(); it != _nodes.rend(); ++it, ++index) {
            // Indexes run as in getItem(), and the tag of a plain item, 0xFFFFFFFF, prints as -1.
            CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)(
                "\tItem %d: %p tag: %d", index, it->item, static_cast<int>(it->tag));
        }
    }
}

} // namespace Velorin
