// A single-threaded I/O loop: a list of handlers, each tied to one
// descriptor and a mask of wanted events, served by one wait per pass.
// Another thread may wake a waiting pass with cancel().
#pragma once

#include <sys/time.h>

#include <cstddef>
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

private:
    rcAppContext(const rcAppContext&) = delete;
    rcAppContext& operator=(const rcAppContext&) = delete;

    std::vector<CoIoHandler*> ioHandlers_;
    int cancelPipe_[2];

    // Handlers unregistered while a pass dispatches, so that the pass skips
    // them (their memory may already be reused by new handlers).
    std::vector<CoIoHandler*>* removedDuringDispatch_ = nullptr;
};

}  // namespace Velorin
