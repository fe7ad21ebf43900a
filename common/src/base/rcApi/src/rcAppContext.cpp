#include "rcAppContext.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <unordered_map>

#include "CoIoDescriptor.h"
#include "CoMsg.h"
#include "macros.h"
#include "CoPosixUtil.h"

namespace Velorin {

namespace {

// The conditions under which the classic descriptor sets report a
// descriptor as ready, expressed in poll's event bits.
const short kReadReady = POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR;
const short kWriteReady = POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR;
const short kExceptReady = POLLPRI;

int64_t toMilliseconds(const timeval& tv) {
    // Rounded up, so that a pass never returns before its time-out.
    int64_t ms = static_cast<int64_t>(tv.tv_sec) * 1000 + (static_cast<int64_t>(tv.tv_usec) + 999) / 1000;
    return ms < 0 ? 0 : ms;
}

// Number of ready events of one entry, counted as the descriptor sets
// would count them (one per set the descriptor is reported in).
int readyCount(const pollfd& p) {
    if (p.revents & POLLNVAL)
        return 1;
    int n = 0;
    if ((p.events & POLLIN) && (p.revents & kReadReady))
        ++n;
    if ((p.events & POLLOUT) && (p.revents & kWriteReady))
        ++n;
    if ((p.events & POLLPRI) && (p.revents & kExceptReady))
        ++n;
    return n;
}

void markCloseOnExec(int fd) {
    const bool marked = setCloseOnExec(fd);
    if (!marked) {
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)(
            "Could not set close on exec flag on pipe file descriptor: %s", strerror(errno));
        KZ_DEV_ASSERT(marked);
    }
}

}  // namespace

rcAppContext::rcAppContext() {
    cancelPipe_[0] = cancelPipe_[1] = -1;
    if (::pipe(cancelPipe_) != 0) {
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)("Cannot create cancel pipe: %s",
                                                                  strerror(errno));
        cancelPipe_[0] = cancelPipe_[1] = -1;
        return;
    }
    markCloseOnExec(cancelPipe_[0]);
    markCloseOnExec(cancelPipe_[1]);
    // A full pipe already holds a pending wake-up: cancel() must never block.
    // Nor may a pass block on reading it: a process forked from this one
    // shares the pipe and may take the byte between the wait and the read.
    for (int fd : cancelPipe_) {
        int fl = ::fcntl(fd, F_GETFL);
        if (fl != -1)
            ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    }
}

rcAppContext::~rcAppContext() {
    for (int& fd : cancelPipe_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void rcAppContext::registerIOHandler(CoIoHandler* io) {
    KZ_HARD_ASSERT(io != 0);
    ioHandlers_.push_back(io);
}

void rcAppContext::unregisterIOHandler(CoIoHandler* handler) {
    auto it = std::find(ioHandlers_.begin(), ioHandlers_.end(), handler);
    if (it == ioHandlers_.end())
        return;
    ioHandlers_.erase(it);
    if (removedDuringDispatch_)
        removedDuringDispatch_->push_back(handler);
}

int rcAppContext::callIOHandlers(unsigned timeoutInSeconds) {
    KZ_DEV_ASSERT(timeoutInSeconds != 0);
    timeval tv;
    tv.tv_sec = static_cast<time_t>(timeoutInSeconds);
    tv.tv_usec = 0;
    return callIOHandlers(&tv);
}

int rcAppContext::callIOHandlers(timeval* timeout) {
    // One poll entry per descriptor number, with the events of every handler
    // on it. poll has no limit on descriptor numbers.
    std::vector<pollfd> fds;
    std::unordered_map<int, size_t> slotOf;
    fds.reserve(ioHandlers_.size() + 1);
    if (cancelPipe_[0] >= 0)
        fds.push_back(pollfd{cancelPipe_[0], POLLIN, 0});

    for (size_t i = 0; i < ioHandlers_.size();) {
        CoIoHandler* h = ioHandlers_[i];
        const CoIoDescriptor* d = h->descriptor();
        if (!d || d->id() == CoIoDescriptor::INVALID_ID) {
            h->handleException();
            if (i < ioHandlers_.size() && ioHandlers_[i] == h)
                ioHandlers_.erase(ioHandlers_.begin() + static_cast<std::ptrdiff_t>(i));
            else
                unregisterIOHandler(h);
            continue;
        }
        short events = 0;
        if (h->mask() & CoIoHandler::READ)
            events |= POLLIN;
        if (h->mask() & CoIoHandler::WRITE)
            events |= POLLOUT;
        if (h->mask() & CoIoHandler::EXCEPTION)
            events |= POLLPRI;
        if (events) {
            auto it = slotOf.find(d->id());
            if (it == slotOf.end()) {
                slotOf.emplace(d->id(), fds.size());
                fds.push_back(pollfd{d->id(), events, 0});
            } else {
                fds[it->second].events |= events;
            }
        }
        ++i;
    }

    using Clock = std::chrono::steady_clock;
    const int64_t totalMs = timeout ? toMilliseconds(*timeout) : -1;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(totalMs < 0 ? 0 : totalMs);
    auto remainingMs = [&]() -> int64_t {
        if (totalMs < 0)
            return -1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left < 0 ? 0 : left;
    };

    int count = 0;
    for (int64_t waitMs = totalMs;;) {
        int r = ::poll(fds.data(), static_cast<nfds_t>(fds.size()),
                       waitMs < 0 ? -1 : static_cast<int>(std::min<int64_t>(waitMs, INT_MAX)));
        if (r < 0)
            return r;
        if (r == 0) {
            // A wait longer than one poll call can take goes on.
            waitMs = remainingMs();
            if (waitMs > 0)
                continue;
            return 0;
        }
        for (const pollfd& p : fds)
            count += readyCount(p);
        if (count > 0)
            break;
        // Only conditions that poll reports unasked (a hang-up on a
        // descriptor that nobody reads): leave those descriptors out and
        // wait on for what was asked.
        for (pollfd& p : fds) {
            if (p.revents)
                p.fd = -1;
        }
        waitMs = remainingMs();
        if (waitMs == 0)
            return 0;
    }

    if (cancelPipe_[0] >= 0 && !fds.empty() && (fds[0].revents & POLLIN)) {
        char byte;
        ssize_t n;
        do {
            n = ::read(cancelPipe_[0], &byte, 1);
        } while (n < 0 && errno == EINTR);
    }

    auto revents = [&](int id) -> const pollfd* {
        auto it = slotOf.find(id);
        return it == slotOf.end() ? nullptr : &fds[it->second];
    };

    // Dispatch over the handlers present now, last first; handlers added
    // meanwhile wait for the next pass, removed ones are skipped.
    std::vector<CoIoHandler*> snapshot(ioHandlers_);
    std::vector<CoIoHandler*> removed;
    std::vector<CoIoHandler*>* outer = removedDuringDispatch_;
    removedDuringDispatch_ = &removed;
    auto wasRemoved = [&](CoIoHandler* h) {
        auto it = std::find(removed.begin(), removed.end(), h);
        if (it == removed.end())
            return false;
        removed.erase(it);
        return true;
    };
    auto liveId = [](CoIoHandler* h) {
        const CoIoDescriptor* d = h->descriptor();
        return d ? d->id() : CoIoDescriptor::INVALID_ID;
    };

    for (size_t k = snapshot.size(); k-- > 0;) {
        CoIoHandler* h = snapshot[k];
        if (wasRemoved(h))
            continue;
        int id = liveId(h);
        if (id == CoIoDescriptor::INVALID_ID) {
            h->handleException();
            unregisterIOHandler(h);
            continue;
        }
        const pollfd* p = revents(id);
        if (p && (p->revents & POLLNVAL)) {
            // The number was closed behind the descriptor's back.
            h->handleException();
            unregisterIOHandler(h);
            continue;
        }
        if (p && (h->mask() & CoIoHandler::READ) && (p->events & POLLIN) && (p->revents & kReadReady)) {
            if (!h->handleRead()) {
                unregisterIOHandler(h);
                continue;
            }
            if (std::find(removed.begin(), removed.end(), h) != removed.end())
                continue;
            p = revents(liveId(h));
        }
        if (p && (h->mask() & CoIoHandler::WRITE) && (p->events & POLLOUT) && (p->revents & kWriteReady)) {
            if (!h->handleWrite()) {
                unregisterIOHandler(h);
                continue;
            }
            if (std::find(removed.begin(), removed.end(), h) != removed.end())
                continue;
            p = revents(liveId(h));
        }
        if (p && (h->mask() & CoIoHandler::EXCEPTION) && (p->events & POLLPRI) && (p->revents & kExceptReady)) {
            h->handleException();
            unregisterIOHandler(h);
        }
    }
    removedDuringDispatch_ = outer;
    return count;
}

void rcAppContext::cancel() const {
    static const char wake = '*';
    ssize_t n;
    do {
        n = ::write(cancelPipe_[1], &wake, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
        return;
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)("Could not cancel callIOHandler: %s",
                                                              strerror(errno));
}

}  // namespace Velorin
