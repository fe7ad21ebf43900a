// A single-threaded I/O loop: a list of handlers, each tied to one
// descriptor and a mask of wanted events, served by one wait per pass.
// Another thread may wake a waiting pass with cancel().
#pragma once

#include "CoSocketCompat.h"

#ifndef _WIN32
#include <sys/time.h>
#endif

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CoIoHandler.h"

namespace Velorin {

class rcAppContext {
public:
    rcAppContext();
    virtual ~rcAppContext();

    // Appends the handler (not owned); a handler registered twice is listed
    // twice.
    void registerIOHandler(CoIoHandler* handler);
    // Removes the first occurrence; nothing happens when it is absent.
    void unregisterIOHandler(CoIoHandler* handler);

    // One pass: waits at most `timeout` (null: without limit) for the wanted
    // events and calls the ready handlers, last registered first. Returns
    // the number of ready events (0 on time-out, -1 on error; nothing is
    // dispatched then).
    int callIOHandlers(timeval* timeout);
    // The same with whole seconds; 0 is a programming error (a poll).
    int callIOHandlers(unsigned timeoutInSeconds);

    // Wakes a waiting pass (or makes the next one return at once). The only
    // operation meant for another thread.
    void cancel() const;

    int getNbHandlers() const { return static_cast<int>(ioHandlers_.size()); }

protected:
    // Called by every pass before it waits, and again when the time it asked
    // for has come; it may close descriptors and change masks. Returns the
    // milliseconds until it wants to be called again (-1: no need). A pass
    // that wakes only for it goes on waiting for the caller's time-out.
    virtual int64_t onTimer() { return -1; }

private:
    rcAppContext(const rcAppContext&) = delete;
    rcAppContext& operator=(const rcAppContext&) = delete;

    // Step 2 of a pass: drops handlers whose descriptor is gone and brings
    // the poll set up to date (it is kept between passes and rebuilt only
    // when a handler, a descriptor number or a mask has changed).
    void preparePollSet();
    // The poll entry of a descriptor number, or null.
    const pollfd* entryOf(int id) const;

    std::vector<CoIoHandler*> ioHandlers_;
    int cancelPipe_[2];

    // The poll set of the last pass, what it was built from (each handler's
    // descriptor number and mask, in registration order), and the entry
    // index per descriptor number (-1: none).
    std::vector<pollfd> fds_;
    std::vector<int64_t> builtFrom_;
    std::vector<int> slotOf_;
    // coDescriptorNumbersGivenUp() when the last set was checked.
    uint64_t checkedAt_ = 0;
    bool handlersChanged_ = true;
    // Reused by passes that are not nested in another pass's dispatch.
    std::vector<CoIoHandler*> snapshot_;
    std::vector<CoIoHandler*> removed_;
    int dispatchDepth_ = 0;

    // Handlers unregistered while a pass dispatches, so that the pass skips
    // them (their memory may already be reused by new handlers).
    std::vector<CoIoHandler*>* removedDuringDispatch_ = nullptr;
};

}  // namespace Velorin
