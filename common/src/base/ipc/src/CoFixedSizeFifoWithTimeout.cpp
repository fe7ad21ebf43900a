#include "CoFixedSizeFifoWithTimeout.h"

namespace {

// Holds a condition's mutex for a scope.
class ConditionGuard {
public:
    explicit ConditionGuard(Velorin::CoConditionSignal& signal) : _signal(signal) { _signal.lock(); }
    ~ConditionGuard() { _signal.unlock(); }
    ConditionGuard(const ConditionGuard&) = delete;
    ConditionGuard& operator=(const ConditionGuard&) = delete;

private:
    Velorin::CoConditionSignal& _signal;
};

} // namespace

CoFixedSizeFifoWithTimeout::CoFixedSizeFifoWithTimeout(unsigned int size)
    : CoFixedSizeFifo(size)
{
}

CoFixedSizeFifoWithTimeout::~CoFixedSizeFifoWithTimeout()
{
}

bool CoFixedSizeFifoWithTimeout::enqueue(void* item)
{
    ConditionGuard guard(_signal);
    if (!CoFixedSizeFifo::enqueue(item)) {
        return false;
    }
    _signal.signal();
    return true;
}

void* CoFixedSizeFifoWithTimeout::dequeue()
{
    ConditionGuard guard(_signal);
    while (depth() == 0) {
        _signal.waitForSignal();
    }
    return CoFixedSizeFifo::dequeue();
}

void* CoFixedSizeFifoWithTimeout::tryDequeue()
{
    // Under the condition's mutex too: a waiting consumer that saw an item
    // must still find it when it takes it.
    ConditionGuard guard(_signal);
    return CoFixedSizeFifo::tryDequeue();
}

void* CoFixedSizeFifoWithTimeout::dequeue(int& ms)
{
    ConditionGuard guard(_signal);
    while (depth() == 0 && ms > 0) {
        _signal.waitForSignal(&ms);
    }
    if (depth() == 0) {
        return nullptr;
    }
    return CoFixedSizeFifo::dequeue();
}
