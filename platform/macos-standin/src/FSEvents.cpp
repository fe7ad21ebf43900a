// File-system event streams. One process-wide service numbers every event
// (64-bit ids), keeps a bounded history of them and hands each to the
// started streams whose paths cover it. A stream queues what it gets, merging
// the flags of one path until the batch is delivered, and delivers through a
// timer on the run loop it is scheduled on. Real changes come from an
// inotify backend that watches the trees below the started streams' paths;
// tests add events of their own through macStandin/hooks.h.
#include <CoreServices/CoreServices.h>

#include "macStandin/hooks.h"
#include "objects.h"
#include "standinInternal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <limits>
#include <map>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using MacStandin::detail::recordCall;

namespace {

// Copied by value into the history and into each stream's queue, so flags merged in one stream do
// not show in another.
struct FsEvent {
    std::string path;
    FSEventStreamEventFlags flags;
    FSEventStreamEventId id;
};

// A hundred years: the delivery timer waits that long unless armed.
const CFTimeInterval kIdleInterval = 3153600000.0;
// The longest a synchronous flush waits for the stream's run loop.
const auto kFlushSyncLimit = std::chrono::seconds(10);
// Events kept for streams made since an id.
const size_t kHistoryLimit = 8192;
// Directories the backend watches at most.
const size_t kWatchLimit = 8192;
// Ids start above 32 bits, so that a caller that cuts them short is seen.
const FSEventStreamEventId kFirstEventId = 0x100000000ULL;

std::string trimmed(std::string path)
{
    // "/a/b//" becomes "/a/b", while the size test keeps "/" itself. covers expects roots in this
    // form.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// True for the root itself and for what lies below it: "/a" covers "/a" and "/a/b" but not "/ab",
// because a slash must follow the prefix.
bool covers(const std::string& root, const std::string& path)
{
    // The general test fails for "/": in "/a" the character after the prefix is "a", not a slash.
    if (root == "/")
        return !path.empty() && path[0] == '/';
    return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

} // namespace

// A scheduled stream holds its timer and the timer's context holds the stream, so the stream lives
// until it is unscheduled or invalidated, even if its creator has released it. The fields declared
// before the mutex are set by FSEventStreamCreate and only read later, so they need no lock.
struct CFStandinEventStream : MacStandin::detail::Object {
    ~CFStandinEventStream() override;

    FSEventStreamCallback callback = nullptr;
    FSEventStreamContext context{};
    std::vector<std::string> paths;
    FSEventStreamEventId sinceWhen = kFSEventStreamEventIdSinceNow;
    CFTimeInterval latency = 0;
    FSEventStreamCreateFlags flags = 0;

    std::mutex mutex; // guards what follows
    std::condition_variable flushed;
    CFRunLoopRef loop = nullptr;        // one reference while scheduled
    CFRunLoopTimerRef timer = nullptr;  // the delivery timer while scheduled
    bool started = false;
    bool invalid = false;
    // Set at the first replay, so a stream that is stopped and started again does not get the
    // history twice.
    bool replayed = false;
    FSEventStreamEventId latestId = kFSEventStreamEventIdSinceNow;
    std::vector<FsEvent> pending;
    double firstPending = 0;
    // Minus infinity makes the first event of a stream with kFSEventStreamCreateFlagNoDefer due at
    // once.
    double lastDelivery = -std::numeric_limits<double>::infinity();
    // Flush requests are numbered: each raises flushWanted, and deliver raises flushDone to the
    // number it saw when it began. A waiter can thus tell its own request from an earlier one.
    uint64_t flushWanted = 0;
    uint64_t flushDone = 0;

    bool coversPath(const std::string& path) const
    {
        for (const std::string& root : paths) {
            if (covers(root, path))
                return true;
        }
        return false;
    }

    // Adds the event to the batch, merging it with a pending event of the
    // same path. Caller holds mutex.
    void queueLocked(const FsEvent& event)
    {
        // A merged event keeps its place and takes the higher id, so ids in a batch need not rise:
        // A with 5, B with 6 and A with 7 are delivered as A 7, B 6.
        for (FsEvent& queued : pending) {
            if (queued.path == event.path) {
                queued.flags |= event.flags;
                queued.id = std::max(queued.id, event.id);
                armLocked();
                return;
            }
        }
        // Only the first event of a batch sets this time, so a steady run of changes cannot keep
        // pushing the delivery back.
        if (pending.empty())
            firstPending = CFAbsoluteTimeGetCurrent();
        pending.push_back(event);
        armLocked();
    }

    // Sets the delivery timer for what is pending. Caller holds mutex.
    void armLocked()
    {
        if (!started || !timer || pending.empty())
            return;
        const double now = CFAbsoluteTimeGetCurrent();
        double due;
        // A flush overrides the latency. With latency 2 and the last delivery at 100, a stream
        // with the no-defer flag gets an event of 103 at once and one of 101 at 102. Without the
        // flag, a batch opened at 101 is due at 103.
        if (flushWanted > flushDone)
            due = now;
        else if (flags & kFSEventStreamCreateFlagNoDefer)
            due = now - lastDelivery >= latency ? now : lastDelivery + latency;
        else
            due = firstPending + latency;
        // The date is only moved closer here; deliver puts it back to the idle date.
        if (due < CFRunLoopTimerGetNextFireDate(timer))
            CFRunLoopTimerSetNextFireDate(timer, due);
    }
};

namespace {

// Turns real changes below the started streams' paths into events.
class InotifyBackend {
public:
    void addRoot(const std::string& root);
    void removeRoot(const std::string& root);
    // Ends the thread when no root is left.
    void stopIfIdle();
    void resetAfterFork();

private:
    void ensureRunning();
    void run();
    // Makes the watches that the roots need; with prune, also drops the
    // ones they no longer need. Caller holds _mutex.
    void reconcileLocked(bool prune);
    void wantTree(const std::string& dir, std::set<std::string>& wanted);
    void addWatchLocked(const std::string& dir);
    void handle(int wd, uint32_t mask, const std::string& name);

    std::mutex _control; // taken first: starts and ends the thread
    std::thread _thread;
    std::mutex _mutex; // guards what follows
    bool _stopping = false;
    // A multiset, because several streams may watch the same path: its watches are needed until
    // the last of them has removed it.
    std::multiset<std::string> _roots;
    // The two maps mirror each other and must change together. One gives the directory of an
    // incoming record, the other keeps a directory from being watched twice.
    std::map<int, std::string> _dirOf;
    std::map<std::string, int> _wdOf;
    bool _dirty = false;
    int _fd = -1;
    // An eventfd; a write to it gets the thread out of poll.
    int _wake = -1;
    bool _running = false;
};

// Where this mutex and a stream's are held together, this one is taken first, as in
// FSEventStreamStart.
struct Service {
    std::mutex mutex; // guards what follows
    FSEventStreamEventId lastId = kFirstEventId;
    std::deque<FsEvent> history;
    // The id of the newest event that fell out of the history (0: none).
    FSEventStreamEventId forgottenThrough = 0;
    // These pointers hold no reference. A stream takes itself out in its destructor, so readers
    // must call tryRetain under the mutex before they use one.
    std::vector<CFStandinEventStream*> streams;
    bool realEvents = true;
    InotifyBackend backend;
};

Service& service()
{
    static Service* instance = new Service; // used by threads that may outlive exit
    return *instance;
}

void forkChild()
{
    service().backend.resetAfterFork();
}

// Numbers the event, records it and queues it in the streams that cover it. The caller must hold
// neither the service's mutex nor a stream's.
FSEventStreamEventId post(const std::string& path, FSEventStreamEventFlags flags, FSEventStreamEventId id)
{
    Service& s = service();
    std::vector<CFStandinEventStream*> targets;
    FsEvent event{path, flags, id};
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        // The first event gets 0x100000001. A given id of 0x100000010 moves the counter along, so
        // the next one is 0x100000011.
        if (event.id == 0)
            event.id = ++s.lastId;
        else
            s.lastId = std::max(s.lastId, event.id);
        // Keeps the history in rising order, so that the id of the front entry is the highest one
        // forgotten when it drops out. An event with a given id at or below the newest still goes
        // to the streams but is not kept.
        if (s.history.empty() || event.id > s.history.back().id) {
            s.history.push_back(event);
            if (s.history.size() > kHistoryLimit) {
                s.forgottenThrough = s.history.front().id;
                s.history.pop_front();
            }
        }
        // The streams are only collected here and served later, because a release below may be the
        // last one, and the destructor locks this same mutex.
        for (CFStandinEventStream* stream : s.streams) {
            if (MacStandin::detail::tryRetain(stream))
                targets.push_back(stream);
        }
    }
    for (CFStandinEventStream* stream : targets) {
        {
            std::lock_guard<std::mutex> guard(stream->mutex);
            if (stream->started && stream->coversPath(event.path))
                stream->queueLocked(event);
        }
        CFRelease(stream);
    }
    return event.id;
}

// The delivery timer's call-back, on the stream's run loop.
void deliver(CFRunLoopTimerRef, void* info)
{
    // The stream outlives this call even if its call-back invalidates and releases it: the run
    // loop holds the timer meanwhile, and the timer's context holds the stream.
    CFStandinEventStream* stream = static_cast<CFStandinEventStream*>(info);
    std::vector<FsEvent> batch;
    uint64_t flushMark;
    {
        std::lock_guard<std::mutex> guard(stream->mutex);
        // Read before the batch is taken. A flush asked for during the call-back gets a higher
        // number, stays open and leads to another delivery.
        flushMark = stream->flushWanted;
        if (stream->started && !stream->pending.empty()) {
            batch.swap(stream->pending);
            for (const FsEvent& e : batch) {
                // kFSEventStreamEventIdSinceNow is a marker, not a position, so the first real id
                // replaces it. After that the maximum is kept, since ids within a batch may fall.
                if (stream->latestId == kFSEventStreamEventIdSinceNow || e.id > stream->latestId)
                    stream->latestId = e.id;
            }
            stream->lastDelivery = CFAbsoluteTimeGetCurrent();
        }
        // Done before the call-back, so that an event arriving during it can pull the date forward
        // again. Done afterwards, it would push that event away.
        if (stream->timer)
            CFRunLoopTimerSetNextFireDate(stream->timer, CFAbsoluteTimeGetCurrent() + kIdleInterval);
    }
    if (!batch.empty() && stream->callback) {
        std::vector<const char*> paths;
        std::vector<FSEventStreamEventFlags> flags;
        std::vector<FSEventStreamEventId> ids;
        for (const FsEvent& e : batch) {
            paths.push_back(e.path.c_str());
            flags.push_back(e.flags);
            ids.push_back(e.id);
        }
        // Called with no lock held, so it may use the stream's own functions. The path pointers
        // belong to batch and are valid only during the call.
        stream->callback(stream, stream->context.info, batch.size(), paths.data(), flags.data(), ids.data());
    }
    std::lock_guard<std::mutex> guard(stream->mutex);
    // Reached even when there was nothing to deliver, so that a flush whose events went out with
    // an earlier delivery does not keep its caller waiting.
    stream->flushDone = std::max(stream->flushDone, flushMark);
    stream->flushed.notify_all();
    // Arms the timer for events that were queued while the call-back ran.
    stream->armLocked();
}

const void* retainStream(const void* info)
{
    return CFRetain(info);
}

void releaseStream(const void* info)
{
    CFRelease(info);
}

// Takes the stream off its run loop. Caller holds stream->mutex; the loop
// and the timer are handed back for release outside it.
void unscheduleLocked(CFStandinEventStream* stream, CFRunLoopRef& loop, CFRunLoopTimerRef& timer)
{
    loop = stream->loop;
    timer = stream->timer;
    stream->loop = nullptr;
    stream->timer = nullptr;
    // Lets a waiting FSEventStreamFlushSync give up, since nothing can be delivered without a
    // timer.
    stream->flushed.notify_all();
}

// Must run without the stream's mutex: releasing the timer drops its hold on the stream, which
// could destroy the stream together with the locked mutex.
void releaseSchedule(CFRunLoopRef loop, CFRunLoopTimerRef timer)
{
    if (timer) {
        CFRunLoopTimerInvalidate(timer);
        CFRelease(timer);
    }
    if (loop)
        CFRelease(loop);
}

// ---------------------------------------------------------------------------
// inotify backend

const uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                            IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool isDirectory(const std::string& path)
{
    // lstat does not follow links, so a symbolic link to a directory does not count and its target
    // is not walked.
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives ".".
std::string parentOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void InotifyBackend::addRoot(const std::string& root)
{
    // Held so that stopIfIdle cannot end the thread while a root is being added. The watches are
    // requested before this returns, without waiting for the thread.
    std::lock_guard<std::mutex> control(_control);
    std::lock_guard<std::mutex> guard(_mutex);
    _roots.insert(root);
    ensureRunning();
    reconcileLocked(false);
}

void InotifyBackend::removeRoot(const std::string& root)
{
    std::lock_guard<std::mutex> guard(_mutex);
    auto it = _roots.find(root);
    if (it == _roots.end())
        return;
    _roots.erase(it);
    // Dropped a little later by the backend's thread, so that a stream
    // replaced by another over the same paths loses nothing in between.
    _dirty = true;
    // The thread may be in a poll without a time limit; the write makes it see _dirty and begin
    // its timed wait.
    if (_wake >= 0) {
        const uint64_t one = 1;
        ssize_t n;
        do {
            n = ::write(_wake, &one, sizeof(one));
        } while (n < 0 && errno == EINTR);
    }
}

// Must not be called on the backend's own thread, which it joins. _control stays held to the end,
// so an addRoot that comes meanwhile waits and then starts a new thread.
void InotifyBackend::stopIfIdle()
{
    std::lock_guard<std::mutex> control(_control);
    {
        std::lock_guard<std::mutex> guard(_mutex);
        if (!_roots.empty() || !_running)
            return;
        // Set under the mutex before the write, so the woken thread finds it at the top of its
        // loop.
        _stopping = true;
        const uint64_t one = 1;
        ssize_t n;
        do {
            n = ::write(_wake, &one, sizeof(one));
        } while (n < 0 && errno == EINTR);
    }
    // Joined without _mutex: the thread takes it.
    if (_thread.joinable())
        _thread.join();
    std::lock_guard<std::mutex> guard(_mutex);
    ::close(_fd);
    ::close(_wake);
    _fd = _wake = -1;
    // Closing the inotify descriptor ended the watches, so their maps and any outstanding pruning
    // go with it.
    _dirOf.clear();
    _wdOf.clear();
    _dirty = false;
    _stopping = false;
    _running = false;
}

void InotifyBackend::resetAfterFork()
{
    // The thread stayed in the parent: a child starts its own when needed.
    // The lock may have been held by a thread of the parent.
    new (&_mutex) std::mutex;
    new (&_control) std::mutex;
    // Overwritten without being destroyed: in the child the old object still counts as joinable,
    // and destroying such a std::thread ends the process.
    new (&_thread) std::thread;
    _stopping = false;
    // Closes the child's copies only; the parent's descriptors and watches go on working.
    if (_fd >= 0)
        ::close(_fd);
    if (_wake >= 0)
        ::close(_wake);
    _fd = _wake = -1;
    _running = false;
    _dirOf.clear();
    _wdOf.clear();
    _roots.clear();
}

// The caller holds both _control and _mutex.
void InotifyBackend::ensureRunning()
{
    if (_running)
        return;
    _fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    _wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Failure is not reported. _running stays false, so the next addRoot tries again, and until
    // then no real change becomes an event.
    if (_fd < 0 || _wake < 0) {
        if (_fd >= 0)
            ::close(_fd);
        if (_wake >= 0)
            ::close(_wake);
        _fd = _wake = -1;
        return;
    }
    _running = true;
    // The new thread first takes _mutex and so waits until addRoot has requested its watches.
    _thread = std::thread(&InotifyBackend::run, this);
}

void InotifyBackend::wantTree(const std::string& top, std::set<std::string>& wanted)
{
    // An explicit stack keeps deep trees from deepening the call stack. The size is tested before
    // each directory, so the walk ends once kWatchLimit directories are wanted.
    std::vector<std::string> todo{top};
    while (!todo.empty() && wanted.size() < kWatchLimit) {
        const std::string dir = todo.back();
        todo.pop_back();
        // A directory already in the set is not read again, as happens with the roots "/a" and
        // "/a/b".
        if (!wanted.insert(dir).second)
            continue;
        // A directory that cannot be read stays in the set, so a watch on it is still tried.
        DIR* d = ::opendir(dir.c_str());
        if (!d)
            continue;
        while (dirent* entry = ::readdir(d)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            const std::string child = (dir == "/" ? "" : dir) + "/" + entry->d_name;
            // Some file systems leave the type unknown, and then isDirectory decides. Symbolic
            // links have a type of their own and are not followed.
            if (entry->d_type == DT_DIR || (entry->d_type == DT_UNKNOWN && isDirectory(child)))
                todo.push_back(child);
        }
        ::closedir(d);
    }
}

void InotifyBackend::addWatchLocked(const std::string& dir)
{
    if (_wdOf.count(dir) || _wdOf.size() >= kWatchLimit)
        return;
    const int wd = ::inotify_add_watch(_fd, dir.c_str(), kWatchMask);
    // A directory that is gone or refused is left unwatched; a later reconcileLocked tries it
    // again if it is still wanted.
    if (wd < 0)
        return;
    _dirOf[wd] = dir;
    _wdOf[dir] = wd;
}

// Without prune, watches are only added, for a new root or a new directory. The thread passes true
// once things have been quiet after a root was removed.
void InotifyBackend::reconcileLocked(bool prune)
{
    if (_fd < 0)
        return;
    std::set<std::string> wanted;
    for (const std::string& root : _roots) {
        // A root that does not exist yet has no tree to walk. Its creation is seen through the
        // parent's watch, and handle then calls this again. What that watch tells about neighbours
        // is dropped by coversPath.
        if (isDirectory(root))
            wantTree(root, wanted);
        // The parent shows the root itself being made, replaced or removed.
        wanted.insert(parentOf(root));
    }
    for (const std::string& dir : wanted)
        addWatchLocked(dir);
    if (!prune)
        return;
    for (auto it = _wdOf.begin(); it != _wdOf.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        ::inotify_rm_watch(_fd, it->second);
        // The entry goes before the thread handles the kernel's IN_IGNORED for this watch, so
        // handle finds nothing for it and returns.
        _dirOf.erase(it->second);
        it = _wdOf.erase(it);
    }
    _dirty = false;
}

void InotifyBackend::run()
{
    int fd, wake;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        // The copies stay good for the thread's whole life, because stopIfIdle closes the
        // descriptors only after joining it.
        fd = _fd;
        wake = _wake;
    }
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        bool dirty;
        {
            std::lock_guard<std::mutex> guard(_mutex);
            if (_stopping)
                return;
            dirty = _dirty;
        }
        pollfd fds[2] = {{wake, POLLIN, 0}, {fd, POLLIN, 0}};
        // After a root was removed, a full second without activity leads to the pruning below; any
        // activity starts the second anew. Otherwise the thread sleeps until something happens.
        const int n = ::poll(fds, 2, dirty ? 1000 : -1);
        if (n < 0 && errno != EINTR)
            return;
        if (n == 0) {
            std::lock_guard<std::mutex> guard(_mutex);
            reconcileLocked(true);
            continue;
        }
        if (n < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            // The first read returns the counter and sets it to zero, and the next one fails
            // because the descriptor does not block. Left undrained, it would make poll return at
            // once every time.
            while (::read(wake, &count, sizeof(count)) > 0) {
            }
        }
        if (!(fds[1].revents & POLLIN))
            continue;
        const ssize_t size = ::read(fd, buffer, sizeof(buffer));
        if (size <= 0)
            continue;
        size_t offset = 0;
        while (offset + sizeof(inotify_event) <= static_cast<size_t>(size)) {
            inotify_event event;
            std::memcpy(&event, buffer + offset, sizeof(event));
            // Records vary in length: the 16-byte header with a name field of 16 bytes puts the
            // next record 32 bytes further on.
            const size_t next = offset + sizeof(event) + event.len;
            if (next > static_cast<size_t>(size))
                break;
            std::string name;
            // The name field is padded with zeros, so its length is measured rather than taken
            // from len.
            if (event.len > 0)
                name.assign(buffer + offset + sizeof(event), strnlen(buffer + offset + sizeof(event), event.len));
            handle(event.wd, event.mask, name);
            offset = next;
        }
    }
}

void InotifyBackend::handle(int wd, uint32_t mask, const std::string& name)
{
    std::vector<std::string> rootsNow;
    std::string dir;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        // An overflow record belongs to no watch, so it is tested before the look-up.
        if (mask & IN_Q_OVERFLOW) {
            rootsNow.assign(_roots.begin(), _roots.end());
        } else {
            auto known = _dirOf.find(wd);
            if (known == _dirOf.end())
                return;
            dir = known->second;
            // The kernel has dropped this watch. Forgetting it lets addWatchLocked watch the path
            // again if the directory comes back. This happens before the realEvents test, so the
            // maps stay right while real events are off.
            if (mask & IN_IGNORED) {
                _wdOf.erase(dir);
                _dirOf.erase(known);
                return;
            }
        }
    }
    {
        std::lock_guard<std::mutex> guard(service().mutex);
        if (!service().realEvents)
            return;
    }
    // Lost changes cannot be named, so each root is reported as needing a full scan.
    if (mask & IN_Q_OVERFLOW) {
        for (const std::string& root : rootsNow)
            post(root, kFSEventStreamEventFlagMustScanSubDirs | kFSEventStreamEventFlagKernelDropped, 0);
        return;
    }
    // A directory's own removal or move is told by its parent's watch.
    if (name.empty())
        return;

    const std::string path = (dir == "/" ? "" : dir) + "/" + name;
    FSEventStreamEventFlags flags = 0;
    if (mask & IN_CREATE)
        flags |= kFSEventStreamEventFlagItemCreated;
    if (mask & IN_DELETE)
        flags |= kFSEventStreamEventFlagItemRemoved;
    if (mask & (IN_MOVED_FROM | IN_MOVED_TO))
        flags |= kFSEventStreamEventFlagItemRenamed;
    if (mask & (IN_MODIFY | IN_CLOSE_WRITE))
        flags |= kFSEventStreamEventFlagItemModified;
    if (mask & IN_ATTRIB)
        flags |= kFSEventStreamEventFlagItemInodeMetaMod;
    if (flags == 0)
        return;

    struct stat info;
    // A path that is already gone fails here and is reported as a file unless the record itself
    // says directory.
    const bool exists = ::lstat(path.c_str(), &info) == 0;
    if (mask & IN_ISDIR)
        flags |= kFSEventStreamEventFlagItemIsDir;
    else if (exists && S_ISLNK(info.st_mode))
        flags |= kFSEventStreamEventFlagItemIsSymlink;
    else
        flags |= kFSEventStreamEventFlagItemIsFile;

    // A directory that appears inside a watched tree is watched at once.
    if ((mask & IN_ISDIR) && (mask & (IN_CREATE | IN_MOVED_TO))) {
        // Freed again before post, which takes the service's and the streams' locks.
        std::lock_guard<std::mutex> guard(_mutex);
        reconcileLocked(false);
    }
    post(path, flags, 0);
}

// Starts or stops the backend's interest in the stream's paths; never called
// with a stream's lock held.
void watchRoots(const std::vector<std::string>& roots, bool on)
{
    InotifyBackend& backend = service().backend;
    for (const std::string& root : roots) {
        if (on)
            backend.addRoot(root);
        else
            backend.removeRoot(root);
    }
}

// Registers forkChild when the program's static objects are built; the parent's side of a fork
// needs no handler.
struct ForkHandler {
    ForkHandler() { ::pthread_atfork(nullptr, nullptr, forkChild); }
} s_forkHandler;

} // namespace

CFStandinEventStream::~CFStandinEventStream()
{
    Service& s = service();
    {
        // Until the entry is gone, post and watchedStreamPaths may still meet this pointer;
        // holding the mutex, they find a count of zero and leave it alone.
        std::lock_guard<std::mutex> guard(s.mutex);
        auto it = std::find(s.streams.begin(), s.streams.end(), this);
        if (it != s.streams.end())
            s.streams.erase(it);
    }
    if (context.release)
        context.release(context.info);
}

// ---------------------------------------------------------------------------

FSEventStreamRef FSEventStreamCreate(CFAllocatorRef, FSEventStreamCallback callback, FSEventStreamContext* context,
                                     CFArrayRef pathsToWatch, FSEventStreamEventId sinceWhen,
                                     CFTimeInterval latency, FSEventStreamCreateFlags flags)
{
    // A result other than zero is a failure asked for through failCalls.
    if (recordCall("FSEventStreamCreate") != 0)
        return nullptr;
    // Streams that want CF objects as paths are refused, because deliver hands out plain C
    // strings.
    if (!callback || !pathsToWatch || CFArrayGetCount(pathsToWatch) == 0 ||
        (flags & kFSEventStreamCreateFlagUseCFTypes))
        return nullptr;
    CFStandinEventStream* stream = new CFStandinEventStream;
    stream->callback = callback;
    if (context) {
        stream->context = *context;
        if (stream->context.retain)
            stream->context.info = const_cast<void*>(stream->context.retain(stream->context.info));
    }
    for (CFIndex i = 0; i < CFArrayGetCount(pathsToWatch); ++i) {
        const char* p = CFStringGetCStringPtr(static_cast<CFStringRef>(CFArrayGetValueAtIndex(pathsToWatch, i)),
                                              kCFStringEncodingUTF8);
        if (p && *p)
            stream->paths.push_back(trimmed(p));
    }
    stream->sinceWhen = sinceWhen;
    // Until the first delivery, FSEventStreamGetLatestEventId answers with this starting point.
    stream->latestId = sinceWhen;
    stream->latency = latency > 0 ? latency : 0;
    stream->flags = flags;
    Service& s = service();
    std::lock_guard<std::mutex> guard(s.mutex);
    // Listed from its creation on, but post queues nothing for it until it is started.
    s.streams.push_back(stream);
    return stream;
}

void FSEventStreamRetain(FSEventStreamRef stream)
{
    CFRetain(stream);
}

void FSEventStreamRelease(FSEventStreamRef stream)
{
    CFRelease(stream);
}

void FSEventStreamScheduleWithRunLoop(FSEventStreamRef stream, CFRunLoopRef runLoop, CFStringRef mode)
{
    if (!stream || !runLoop)
        return;
    std::lock_guard<std::mutex> guard(stream->mutex);
    // A stream is on one run loop at a time; a second call changes nothing until it has been
    // unscheduled.
    if (stream->invalid || stream->loop)
        return;
    // CFRunLoopTimerCreate calls retainStream, which gives the timer its own reference to the
    // stream.
    CFRunLoopTimerContext context = {0, stream, retainStream, releaseStream, nullptr};
    stream->timer = CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + kIdleInterval,
                                         kIdleInterval, 0, 0, deliver, &context);
    stream->loop = runLoop;
    CFRetain(runLoop);
    CFRunLoopAddTimer(runLoop, stream->timer, mode);
    // A started stream that moves from one run loop to another may already have events waiting.
    stream->armLocked();
}

void FSEventStreamUnscheduleFromRunLoop(FSEventStreamRef stream, CFRunLoopRef runLoop, CFStringRef)
{
    if (!stream)
        return;
    CFRunLoopRef loop = nullptr;
    CFRunLoopTimerRef timer = nullptr;
    {
        std::lock_guard<std::mutex> guard(stream->mutex);
        if (stream->loop != runLoop)
            return;
        unscheduleLocked(stream, loop, timer);
    }
    releaseSchedule(loop, timer);
}

Boolean FSEventStreamStart(FSEventStreamRef stream)
{
    if (recordCall("FSEventStreamStart") != 0 || !stream)
        return false;
    std::vector<FsEvent> replay;
    {
        std::lock_guard<std::mutex> guard(stream->mutex);
        // A stream must be scheduled before it can start, and an invalidated one cannot start
        // again.
        if (stream->invalid || !stream->loop)
            return false;
        if (stream->started)
            return true;
    }
    // Called with no lock held, as the backend takes its own, and before started is set, so that
    // the watches are requested by the time the stream accepts events.
    watchRoots(stream->paths, true);
    Service& s = service();
    // Held together with the stream's mutex, so that no event can be numbered between reading the
    // history and queuing the replay.
    std::lock_guard<std::mutex> serviceGuard(s.mutex);
    std::lock_guard<std::mutex> guard(stream->mutex);
    stream->started = true;
    if (stream->sinceWhen != kFSEventStreamEventIdSinceNow && !stream->replayed) {
        stream->replayed = true;
        // Events older than the history are lost: the paths must be
        // scanned again.
        if (stream->sinceWhen < s.forgottenThrough) {
            for (const std::string& root : stream->paths)
                replay.push_back(FsEvent{root, kFSEventStreamEventFlagMustScanSubDirs |
                                                   kFSEventStreamEventFlagUserDropped, ++s.lastId});
        }
        for (const FsEvent& e : s.history) {
            if (e.id > stream->sinceWhen && stream->coversPath(e.path))
                replay.push_back(e);
        }
        // Queued last, with an empty path, to tell the call-back that the replayed events are
        // complete.
        replay.push_back(FsEvent{"", kFSEventStreamEventFlagHistoryDone, ++s.lastId});
        for (const FsEvent& e : replay)
            stream->queueLocked(e);
    }
    stream->armLocked();
    return true;
}

void FSEventStreamStop(FSEventStreamRef stream)
{
    if (!stream)
        return;
    {
        std::lock_guard<std::mutex> guard(stream->mutex);
        if (!stream->started)
            return;
        // Pending events are kept: deliver leaves them alone while the stream is stopped, and a
        // later start arms the timer for them.
        stream->started = false;
        stream->flushed.notify_all();
    }
    watchRoots(stream->paths, false);
}

void FSEventStreamInvalidate(FSEventStreamRef stream)
{
    if (!stream)
        return;
    // Comes first because it gives the roots back; stopIfIdle below does nothing while any root is
    // left.
    FSEventStreamStop(stream);
    CFRunLoopRef loop = nullptr;
    CFRunLoopTimerRef timer = nullptr;
    {
        std::lock_guard<std::mutex> guard(stream->mutex);
        stream->invalid = true;
        stream->pending.clear();
        unscheduleLocked(stream, loop, timer);
    }
    releaseSchedule(loop, timer);
    // The backend's thread ends with the last stream that needed it.
    service().backend.stopIfIdle();
}

FSEventStreamEventId FSEventStreamGetLatestEventId(ConstFSEventStreamRef stream)
{
    if (!stream)
        return 0;
    CFStandinEventStream* s = const_cast<CFStandinEventStream*>(stream);
    std::lock_guard<std::mutex> guard(s->mutex);
    return s->latestId;
}

FSEventStreamEventId FSEventStreamFlushAsync(FSEventStreamRef stream)
{
    if (stream) {
        std::lock_guard<std::mutex> guard(stream->mutex);
        // With nothing pending the request is not counted, since armLocked would set no timer to
        // serve it.
        if (stream->started && !stream->pending.empty()) {
            ++stream->flushWanted;
            stream->armLocked();
        }
    }
    // The stream's mutex is free again here. Taking the service's mutex inside it would reverse
    // the order used by FSEventStreamStart and could deadlock.
    return FSEventsGetCurrentEventId();
}

void FSEventStreamFlushSync(FSEventStreamRef stream)
{
    if (!stream)
        return;
    std::unique_lock<std::mutex> lock(stream->mutex);
    if (!stream->started || !stream->timer || stream->pending.empty())
        return;
    if (stream->loop == MacStandin::detail::currentLoopIfAny()) {
        // Its own run loop cannot deliver while this thread waits for it.
        lock.unlock();
        recordCall("FSEventStreamFlushSync on its run loop");
        return;
    }
    const uint64_t wanted = ++stream->flushWanted;
    stream->armLocked();
    // The wait also ends when the stream is stopped or unscheduled, which counts as done, so only
    // a run loop that failed to deliver in time is logged.
    const bool done = stream->flushed.wait_for(lock, kFlushSyncLimit, [stream, wanted] {
        return stream->flushDone >= wanted || !stream->started || !stream->timer;
    });
    lock.unlock();
    if (!done)
        recordCall("FSEventStreamFlushSync timed out");
}

FSEventStreamEventId FSEventsGetCurrentEventId()
{
    Service& s = service();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.lastId;
}

namespace MacStandin {

uint64_t postFileSystemEvent(const std::string& path, uint32_t flags, uint64_t id)
{
    return post(path, flags, id);
}

std::vector<std::string> watchedStreamPaths()
{
    Service& s = service();
    std::vector<CFStandinEventStream*> streams;
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        for (CFStandinEventStream* stream : s.streams) {
            // Collected with a reference each, as in post, so that the releases below happen
            // outside the service's mutex. A path watched by two streams appears twice in the
            // result.
            if (detail::tryRetain(stream))
                streams.push_back(stream);
        }
    }
    std::vector<std::string> paths;
    for (CFStandinEventStream* stream : streams) {
        {
            std::lock_guard<std::mutex> guard(stream->mutex);
            if (stream->started)
                paths.insert(paths.end(), stream->paths.begin(), stream->paths.end());
        }
        CFRelease(stream);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

void setRealFileEvents(bool on)
{
    Service& s = service();
    std::lock_guard<std::mutex> guard(s.mutex);
    // Read by the backend for each record it handles. Events from postFileSystemEvent are not
    // affected.
    s.realEvents = on;
}

} // namespace MacStandin
