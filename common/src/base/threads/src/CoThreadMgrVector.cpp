/*
 * Keeps raw pointers to the registered threads in a vector guarded by one lock, and ends the
 * threads that remain at shutdown. Lookups and visits walk the vector in registration order, while
 * both teardown paths take entries from the back. Deleting a thread object leads back into
 * removeThread, which takes the lock, so teardown code must not hold it across a delete.
 */
#include "CoThreadMgrVector.h"

#include "CoMsg.h"
#include "ScopeGuard.h"
#include "macros.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#define CO_LOG(post) ::Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, ::Velorin::CoMsg::post)

namespace Velorin {

CoThreadMgrVector::CoThreadMgrVector() : _lock(1) {}

CoThreadMgrVector::~CoThreadMgrVector()
{
    // From the last entry to the first. Deleting a thread object removes it
    // from the registry through its destructor.
    while (!_threads.empty()) {
        CoThread* thread = _threads.back();
        if (thread == nullptr) {
            _threads.pop_back();
            continue;
        }
        if (thread->getType() == CoThread::MAIN_THREAD) {
            delete thread;
        } else {
            fprintf(stderr, "Thread id = %i named=%s was not deleted by its owner.\n",
                    static_cast<int>(thread->getId()), thread->getName());
            KZ_DEV_ASSERT(!"Leaked thread!");
            if (thread->isRunning())
                thread->cancel();
            else
                thread->wait();
            // An unmanaged object still belongs to its owner, so it is ended but not deleted.
            if (thread->getType() == CoThread::MANAGED_THREAD)
                delete thread;
        }
        // A deleted thread has already erased its own entry. An unmanaged one has not, and without
        // this pop the loop would meet it for ever.
        if (!_threads.empty() && _threads.back() == thread)
            _threads.pop_back();
    }
}

CoThread* CoThreadMgrVector::findById(CoThread::ThreadIdType id)
{
    CoLockGuard guard(_lock);
    for (CoThread* thread : _threads)
        if (thread && thread->getId() == id)
            return thread;
    return nullptr;
}

CoThread* CoThreadMgrVector::find(const char* name)
{
    if (!name)
        return nullptr;
    CoLockGuard guard(_lock);
    for (CoThread* thread : _threads)
        if (thread && strcmp(thread->getName(), name) == 0)
            return thread;
    return nullptr;
}

void CoThreadMgrVector::addThread(CoThread* thread)
{
    CoLockGuard guard(_lock);
    addThreadNoLock(thread);
}

// The caller holds _lock, or is the constructor, when nobody else can reach the registry.
void CoThreadMgrVector::addThreadNoLock(CoThread* thread)
{
    KZ_DEV_ASSERT(thread != nullptr);
    if (!thread)
        return;
    const CoThread::ThreadIdType id = thread->getId();
    // Id 0 means not started yet, so two new threads that both report 0 are accepted, while two
    // entries with the same nonzero id are not.
    for (CoThread* entry : _threads) {
        if (!entry)
            continue;
        const CoThread::ThreadIdType entryId = entry->getId();
        // The same object twice would leave a dangling entry once the object
        // removes itself: refused whatever its id.
        if (entry == thread || (entryId != 0 && entryId == id)) {
            CO_LOG(postDebug)("thread=%p, t=%p, threadID=%ld, tID=%ld\n", static_cast<void*>(entry),
                          static_cast<void*>(thread), static_cast<long>(entryId), static_cast<long>(id));
            KZ_DEV_ASSERT(!"Cannot add thread that is already there!");
            return;
        }
    }
    _threads.push_back(thread);
}

void CoThreadMgrVector::removeThread(CoThread* thread)
{
    KZ_DEV_ASSERT(thread != nullptr);
    if (!thread)
        return;
    CoLockGuard guard(_lock);
    auto it = std::find(_threads.begin(), _threads.end(), thread);
    // A missing entry is normal: detached threads are not registered, yet their destructor comes
    // here too.
    if (it != _threads.end())
        _threads.erase(it);
}

void CoThreadMgrVector::cancelThread(CoThread* thread)
{
    if (thread)
        thread->cancel();
}

void CoThreadMgrVector::stopManagedThreads()
{
    CoLockGuard guard(_lock);
    CO_LOG(postNotice)("Stopping managed threads.");
    while (!_threads.empty()) {
        CoThread* thread = _threads.back();
        // Popped before the lock is let go, so the later removeThread finds nothing to erase. Main
        // and unmanaged threads just leave the registry; their objects live on.
        _threads.pop_back();
        KZ_DEV_ASSERT(thread != nullptr);
        if (!thread || thread->getType() != CoThread::MANAGED_THREAD)
            continue;
        CO_LOG(postDebug)("Stopping %s", thread->getName());
        // The thread's destructor calls removeThread, which takes the lock.
        guard.release();
        // Takes the lock back at the end of the pass, after the delete, so the loop condition
        // reads the vector under the lock again.
        ScopeGuard<void> relock([&guard]() { guard.get(); });
        if (thread->isRunning()) {
            thread->stop();
            thread->wait();
        }
        delete thread;
    }
    CO_LOG(postDebug)("Managed thread stopped.");
}

void CoThreadMgrVector::dump(std::ostream&)
{
    CoLockGuard guard(_lock);
    for (CoThread* thread : _threads) {
        KZ_DEV_ASSERT(thread != nullptr);
        if (thread)
            CO_LOG(postUser)("Thread Dump: %s ( %i ) ", thread->getName(), static_cast<int>(thread->getId()));
    }
}

CoThreadMgr::IterateStatus CoThreadMgrVector::iterate(Visitor& visitor)
{
    CoLockGuard guard(_lock);
    IterateStatus status = OK_PROCEED;
    for (CoThread* thread : _threads) {
        if (!thread)
            return ITER_ERROR;
        // The visitor runs inside the loop over the vector, so it must not register or delete
        // threads.
        status = visitor(*thread);
        if (status != OK_PROCEED)
            break;
    }
    return status;
}

} // namespace Velorin
