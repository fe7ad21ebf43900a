#ifndef VELORIN_CO_FIXED_SIZE_FIFO_WITH_TIMEOUT_H
#define VELORIN_CO_FIXED_SIZE_FIFO_WITH_TIMEOUT_H

#include "CoConditionSignal.h"
#include "CoFixedSizeFifo.h"

// A ring whose consumers can wait for an item for a limited time. Producers
// and consumers meet under the condition's mutex.
class CoFixedSizeFifoWithTimeout : public Velorin::CoFixedSizeFifo {
public:
    explicit CoFixedSizeFifoWithTimeout(unsigned int size);
    ~CoFixedSizeFifoWithTimeout() override;

    bool enqueue(void* item) override;
    void* dequeue() override;
    void* tryDequeue() override;

    // Waits at most ms milliseconds for an item; returns null when none came.
    // On return ms holds the milliseconds not spent waiting.
    void* dequeue(int& ms);

private:
    Velorin::CoConditionSignal _signal;
};

#endif
