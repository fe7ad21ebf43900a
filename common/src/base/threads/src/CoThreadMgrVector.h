// The thread registry: registered threads in registration order, under one
// lock. The platform manager derives from it.
#ifndef VELORIN_CO_THREAD_MGR_VECTOR_H
#define VELORIN_CO_THREAD_MGR_VECTOR_H

#include "CoLock.h"
#include "CoThread.h"

#include <vector>

namespace Velorin {

class CoThreadMgrVector : public CoThreadMgr {
public:
    CoThreadMgrVector();
    // Reports and ends the threads that their owners left behind.
    ~CoThreadMgrVector() override;

    CoThread* findById(CoThread::ThreadIdType id) override;
    CoThread* find(const char* name) override;
    void addThread(CoThread* thread) override;
    void removeThread(CoThread* thread) override;
    void cancelThread(CoThread* thread) override;
    void stopManagedThreads() override;
    void dump(std::ostream& os) override;
    IterateStatus iterate(Visitor& visitor) override;

protected:
    void addThreadNoLock(CoThread* thread);

    CoLock _lock;
    std::vector<CoThread*> _threads;
};

} // namespace Velorin

#endif
