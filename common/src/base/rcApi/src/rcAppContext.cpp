#include "rcAppContext.h"

#include <errno.h>
#include <string.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>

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
// WSAPoll refuses POLLPRI: on Windows exception readiness is never asked for.
#ifdef _WIN32
const short kExceptEvents = 0;
#else
const short kExceptEvents = POLLPRI;
#endif

// The descriptor number of an entry, -1 for an entry left out of a wait.
int entryId(const pollfd& p) {
#ifdef _WIN32
    return p.fd == INVALID_SOCKET ? -1 : static_cast<int>(p.fd);
#else
    return p.fd;
#endif
}

void leaveOut(pollfd& p) {
#ifdef _WIN32
    p.fd = INVALID_SOCKET;
#else
    p.fd = -1;
#endif
}

std::string socketErrorText() {
#ifdef _WIN32
    return coSocketErrorText(coLastSocketError());
#else
    return strerror(errno);
#endif
}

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

#ifndef _WIN32
void markCloseOnExec(int fd) {
    const bool marked = setCloseOnExec(fd);
    if (!marked) {
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)(
            "Could not set close on exec flag on pipe file descriptor: %s", strerror(errno));
        KZ_DEV_ASSERT(marked);
    }
}
#endif

}  // namespace

rcAppContext::rcAppContext() {
    cancelPipe_[0] = cancelPipe_[1] = -1;
#ifdef _WIN32
    // A loopback socket pair stands for the pipe (WSAPoll watches sockets
    // only); Winsock is started for it on its own, as WSAStartup counts.
    WSADATA data;
    CoSocket pair[2];
    if (::WSAStartup(MAKEWORD(2, 0), &data) != 0 || !coLoopbackSocketPair(pair)) {
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)("Cannot create cancel pipe: %s",
                                                                  socketErrorText().c_str());
        return;
    }
    cancelPipe_[0] = coSocketId(pair[0]);
    cancelPipe_[1] = coSocketId(pair[1]);
#else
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
#endif
}

rcAppContext::~rcAppContext() {
    for (int& fd : cancelPipe_) {
        if (fd >= 0)
            coCloseSocket(fd);
        fd = -1;
    }
}

void rcAppContext::registerIOHandler(CoIoHandler* io) {
    KZ_HARD_ASSERT(io != 0);
    ioHandlers_.push_back(io);
    handlersChanged_ = true;
}

void rcAppContext::unregisterIOHandler(CoIoHandler* handler) {
    auto it = std::find(ioHandlers_.begin(), ioHandlers_.end(), handler);
    if (it == ioHandlers_.end())
        return;
    ioHandlers_.erase(it);
    handlersChanged_ = true;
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

void rcAppContext::preparePollSet() {
    checkedAt_ = coDescriptorNumbersGivenUp();
    // Handlers whose descriptor is gone are told and dropped (the next one
    // moves into the place).
    bool same = !handlersChanged_ && builtFrom_.size() == ioHandlers_.size();
    for (size_t i = 0; i < ioHandlers_.size();) {
        CoIoHandler* h = ioHandlers_[i];
        const CoIoDescriptor* d = h->descriptor();
        if (!d || d->id() == CoIoDescriptor::INVALID_ID) {
            h->handleException();
            if (i < ioHandlers_.size() && ioHandlers_[i] == h) {
                ioHandlers_.erase(ioHandlers_.begin() + static_cast<std::ptrdiff_t>(i));
                handlersChanged_ = true;
            } else {
                unregisterIOHandler(h);
            }
            same = false;
            continue;
        }
        if (same) {
            const int64_t key = (static_cast<int64_t>(d->id()) << 8) | (h->mask() & 0xff);
            same = builtFrom_[i] == key;
        }
        ++i;
    }
    if (same)
        return;

    for (const pollfd& p : fds_) {
        const int id = entryId(p);
        if (id >= 0 && static_cast<size_t>(id) < slotOf_.size())
            slotOf_[static_cast<size_t>(id)] = -1;
    }
    fds_.clear();
    builtFrom_.clear();
    if (cancelPipe_[0] >= 0)
        fds_.push_back(coPollEntry(cancelPipe_[0], POLLIN));
    // One poll entry per descriptor number, with the events of every
    // handler on it. poll has no limit on descriptor numbers.
    for (CoIoHandler* h : ioHandlers_) {
        const int id = h->descriptor()->id();
        builtFrom_.push_back((static_cast<int64_t>(id) << 8) | (h->mask() & 0xff));
        short events = 0;
        if (h->mask() & CoIoHandler::READ)
            events |= POLLIN;
        if (h->mask() & CoIoHandler::WRITE)
            events |= POLLOUT;
        if (h->mask() & CoIoHandler::EXCEPTION)
            events |= kExceptEvents;
        if (!events || id < 0)
            continue;
        if (static_cast<size_t>(id) >= slotOf_.size())
            slotOf_.resize(static_cast<size_t>(id) + 1, -1);
        int& slot = slotOf_[static_cast<size_t>(id)];
        if (slot < 0) {
            slot = static_cast<int>(fds_.size());
            fds_.push_back(coPollEntry(id, events));
        } else {
            fds_[static_cast<size_t>(slot)].events |= events;
        }
    }
    handlersChanged_ = false;
}

const pollfd* rcAppContext::entryOf(int id) const {
    if (id < 0 || static_cast<size_t>(id) >= slotOf_.size())
        return nullptr;
    const int slot = slotOf_[static_cast<size_t>(id)];
    return slot < 0 ? nullptr : &fds_[static_cast<size_t>(slot)];
}

int rcAppContext::callIOHandlers(timeval* timeout) {
    // A pass run from inside another pass's dispatch keeps its own poll set,
    // so that the outer pass still reads its events.
    struct NestedSet {
        rcAppContext& c;
        const bool nested;
        std::vector<pollfd> fds;
        std::vector<int64_t> builtFrom;
        std::vector<int> slotOf;
        explicit NestedSet(rcAppContext& ctx) : c(ctx), nested(ctx.dispatchDepth_ > 0) {
            if (!nested)
                return;
            fds.swap(c.fds_);
            builtFrom.swap(c.builtFrom_);
            slotOf.swap(c.slotOf_);
            c.handlersChanged_ = true;
        }
        ~NestedSet() {
            if (!nested)
                return;
            fds.swap(c.fds_);
            builtFrom.swap(c.builtFrom_);
            slotOf.swap(c.slotOf_);
            c.handlersChanged_ = true;
        }
    } nestedSet(*this);

    using Clock = std::chrono::steady_clock;
    const int64_t totalMs = timeout ? toMilliseconds(*timeout) : -1;
    // The clock is read only for a bounded wait or when the timer asks.
    bool started = false;
    Clock::time_point deadline;
    auto remainingMs = [&]() -> int64_t {
        if (totalMs < 0)
            return -1;
        if (!started) {
            started = true;
            deadline = Clock::now() + std::chrono::milliseconds(totalMs);
            return totalMs;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left < 0 ? 0 : left;
    };

    // Descriptors that reported only conditions nobody asked for (a hang-up
    // on a descriptor that nobody reads) are left out for the rest of the
    // pass.
    std::vector<int> ignored;
    int count = 0;
    for (;;) {
        const int64_t timerMs = onTimer();
        preparePollSet();
        const int64_t leftMs = remainingMs();
        int64_t waitMs = leftMs;
        if (timerMs >= 0 && (waitMs < 0 || timerMs < waitMs))
            waitMs = timerMs;
        for (int fd : ignored) {
            for (pollfd& p : fds_)
                if (entryId(p) == fd)
                    leaveOut(p);
        }
        const int r = coPoll(fds_.data(), static_cast<CoPollCount>(fds_.size()),
                             waitMs < 0 ? -1 : static_cast<int>(std::min<int64_t>(waitMs, INT_MAX)));
        if (!ignored.empty())
            handlersChanged_ = true;  // restore the entries next time
        if (r < 0)
            return r;
        if (r == 0) {
            // The timer's turn, or a wait longer than one poll call can take.
            if (waitMs != leftMs || remainingMs() > 0)
                continue;
            return 0;
        }
        for (const pollfd& p : fds_)
            count += readyCount(p);
        if (count > 0)
            break;
        for (const pollfd& p : fds_) {
            if (p.revents && entryId(p) >= 0)
                ignored.push_back(entryId(p));
        }
        if (remainingMs() == 0)
            return 0;
    }

    if (cancelPipe_[0] >= 0 && !fds_.empty() && entryId(fds_[0]) == cancelPipe_[0] && (fds_[0].revents & POLLIN)) {
        char byte;
        long n;
        do {
#ifdef _WIN32
            n = ::recv(static_cast<CoSocket>(cancelPipe_[0]), &byte, 1, 0);
#else
            n = ::read(cancelPipe_[0], &byte, 1);
#endif
        } while (n < 0 && coLastSocketError() == CO_EINTR);
    }

    // Dispatch over the handlers present now, last first; handlers added
    // meanwhile wait for the next pass, removed ones are skipped.
    std::vector<CoIoHandler*> ownSnapshot;
    std::vector<CoIoHandler*> ownRemoved;
    const bool nested = dispatchDepth_ > 0;
    std::vector<CoIoHandler*>& snapshot = nested ? ownSnapshot : snapshot_;
    std::vector<CoIoHandler*>& removed = nested ? ownRemoved : removed_;
    snapshot.assign(ioHandlers_.begin(), ioHandlers_.end());
    removed.clear();
    std::vector<CoIoHandler*>* outer = removedDuringDispatch_;
    removedDuringDispatch_ = &removed;
    ++dispatchDepth_;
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

    // Until a handler has run and a descriptor has been closed, every
    // handler still has the number the set was built with: one whose entry
    // reported nothing has nothing to do and is passed over without asking
    // it for its descriptor.
    const uint64_t checkedAt = checkedAt_;
    bool quiet = builtFrom_.size() == snapshot.size();
    for (size_t k = snapshot.size(); k-- > 0;) {
        CoIoHandler* h = snapshot[k];
        quiet = quiet && coDescriptorNumbersGivenUp() == checkedAt;
        if (quiet) {
            // The number the set was built with, kept beside the mask.
            const pollfd* built = entryOf(static_cast<int>(builtFrom_[k] >> 8));
            if (!built || built->revents == 0 || entryId(*built) < 0)
                continue;
        }
        if (wasRemoved(h))
            continue;
        int id = liveId(h);
        if (id == CoIoDescriptor::INVALID_ID) {
            h->handleException();
            unregisterIOHandler(h);
            continue;
        }
        const pollfd* p = entryOf(id);
        if (p && entryId(*p) < 0)
            p = nullptr;  // left out of this pass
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
            p = entryOf(liveId(h));
        }
        if (p && (h->mask() & CoIoHandler::WRITE) && (p->events & POLLOUT) && (p->revents & kWriteReady)) {
            if (!h->handleWrite()) {
                unregisterIOHandler(h);
                continue;
            }
            if (std::find(removed.begin(), removed.end(), h) != removed.end())
                continue;
            p = entryOf(liveId(h));
        }
        if (p && (h->mask() & CoIoHandler::EXCEPTION) && (p->events & POLLPRI) && (p->revents & kExceptReady)) {
            h->handleException();
            unregisterIOHandler(h);
        }
    }
    --dispatchDepth_;
    removedDuringDispatch_ = outer;
    snapshot.clear();
    return count;
}

void rcAppContext::cancel() const {
    static const char wake = '*';
    long n;
    do {
#ifdef _WIN32
        n = ::send(static_cast<CoSocket>(cancelPipe_[1]), &wake, 1, 0);
#else
        n = ::write(cancelPipe_[1], &wake, 1);
#endif
    } while (n < 0 && coLastSocketError() == CO_EINTR);
    if (n == 1 || (n < 0 && coLastSocketError() == CO_EWOULDBLOCK))
        return;
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)("Could not cancel callIOHandler: %s",
                                                              socketErrorText().c_str());
}

}  // namespace Velorin
