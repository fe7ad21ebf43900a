// The Linux file monitor: one inotify instance read by the thread
// "CoFileMonitor (Velorin)", which a private pipe wakes up to stop.
#include "CoFileMonitor.h"

#include "CoCancelPipe.h"
#include "CoMsg.h"
#include "CoMutex.h"
#include "CoThread.h"
#include "envVar.h"
#include "macros.h"
#include "CoPosixUtil.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

// Leaves the message builder open for a second pair of parentheses with the format and its
// arguments, as in FM_LOG(postError)("...", x).
#define FM_LOG(level) ::Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, ::Velorin::CoMsg::level)

namespace Velorin {

namespace {

EnvVar<bool> s_debug = makeEnvVar<bool>("KZ_FILE_MONITOR_DEBUG", false);
RegEnvVar<bool> s_regDebug(__FILE__, s_debug);

const char* const THREAD_NAME = "CoFileMonitor (Velorin)";

// Room for 1024 events with names of the maximal length.
const size_t BUFFER_SIZE = 0x44000;

// IN_MODIFY is left out, so a series of writes is reported once, when the writer closes the file.
// IN_OPEN reaches no notifier; it only marks a new file as being written. IN_IGNORED and
// IN_Q_OVERFLOW come from the kernel without being asked for.
const uint32_t WATCH_MASK = IN_ATTRIB | IN_CLOSE_WRITE | IN_OPEN | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                            IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

// The wait while new children are pending; a quiet period of this length triggers
// reportPendingCreations().
const int PENDING_WAIT_MS = 1000;
const int IDLE_WAIT_MS = 30000;

// Callers register paths under _notifiersMutex, and the monitor thread turns inotify records into
// notifier calls. A path leads to a watch number, and the number to its notifiers. Where both
// mutexes are needed, _deliveryMutex is taken first; the reverse order could deadlock with the
// monitor thread. Registrations outlive stop(), while watch numbers are valid only for one inotify
// instance.
class CoFileMonitorLinux : public CoFileMonitorImp {
public:
    CoFileMonitorLinux();
    ~CoFileMonitorLinux() override;

    void stop() override;
    void start() override;
    bool addPath(const std::string& path, CoFileMonitor::Notifier* notifier) override;
    void removePath(const std::string& path, CoFileMonitor::Notifier* notifier) override;

private:
    typedef std::set<CoFileMonitor::Notifier*> NotifierSet;

    static std::string eventMaskStr(uint32_t mask);
    static void execute(void* impl);
    void execute();

    void handleEvent(int wd, uint32_t mask, const std::string& name);
    void reportPendingCreations();
    void dropIgnoredWatch(int wd);
    // Calls the notifiers registered for wd; the caller holds _deliveryMutex.
    void notify(int wd, const CoFileMonitor::Event& event);
    // The caller holds _notifiersMutex.
    void rewatchRegisteredPaths();
    void dumpPathsNoLock();

    // Keyed by watch number because inotify returns the same number for two paths that lead to the
    // same file, so their notifiers share one set. This map and _notifierPaths are guarded by
    // _notifiersMutex.
    std::map<int, NotifierSet> _notifierIds;
    std::map<std::string, int> _notifierPaths;
    // For each watch, the names created but not yet reported, with true once the child has been
    // opened. It has no lock: the monitor thread uses it, and start() clears it before that thread
    // exists. An inner map is removed once it is empty, because execute() picks its timeout by
    // whether the outer map is empty.
    std::map<int, std::map<std::string, bool>> _createdPathsIds;
    // Not recursive, so it has to be released before a notifier runs, as the notifier may call
    // addPath() or removePath().
    CoMutex _notifiersMutex;
    // Held by the monitor thread while it handles one event, and by
    // removePath, so that a removed notifier is never called afterwards.
    // Recursive: a notifier may remove a watch from inside notify().
    CoMutex _deliveryMutex;
    CoThread* _thread;
    std::unique_ptr<char[]> _buffer;
    // -1 while there is no inotify instance, which makes addPath() fail. It changes only while the
    // monitor thread is not running, so that thread reads it without a lock.
    int _fd;
    CoCancelPipe _cancelPipe;
    std::atomic<bool> _shutdown;
};

CoFileMonitorLinux::CoFileMonitorLinux()
    : _notifiersMutex(false),
      _deliveryMutex(true),
      _thread(nullptr),
      _buffer(new char[BUFFER_SIZE]),
      _fd(-1),
      _shutdown(false)
{
}

// Stops nothing itself: stop() must have run before the instance is destroyed at exit.
CoFileMonitorLinux::~CoFileMonitorLinux()
{
    KZ_DEV_ASSERT(_thread == 0);
    KZ_DEV_ASSERT(!_cancelPipe.isOpen());
    KZ_DEV_ASSERT(_fd == -1);
}

void CoFileMonitorLinux::start()
{
    if (_thread) {
        KZ_DEV_ASSERT(!"CoFileMonitor started twice");
        return;
    }
    // A monitor stopped before starts again.
    _shutdown = false;

    // Non-blocking, so that a read with nothing to deliver returns EAGAIN to the loop instead of
    // holding the thread where the pipe cannot wake it.
    int fd = ::inotify_init1(IN_NONBLOCK);
    if (fd == -1) {
        FM_LOG(postError)("Could not initialize inotify: %s", systemErrorText(errno).c_str());
        KZ_DEV_ASSERT(!"Could not initialize inotify");
        return;
    }
    if (!setCloseOnExec(fd)) {
        FM_LOG(postWarning)("Could not set close on exec flag on inotify file descriptor: %s",
                            systemErrorText(errno).c_str());
        KZ_DEV_ASSERT(!"Could not set close on exec flag on inotify file descriptor");
    }
    {
        CoMutexGuard guard(_notifiersMutex);
        _fd = fd;
        // Watches registered before a stop belong to the closed instance:
        // make them again on this one, so that their numbers cannot reach
        // the notifiers of another path.
        rewatchRegisteredPaths();
    }
    // Pending creations named watches of the closed instance.
    _createdPathsIds.clear();

    if (!_cancelPipe.open())
        return;
    // Comes last because the new thread uses the descriptor, the pipe and the pending map at once
    // and without a lock.
    _thread = CoThreadMgr::getInstance().createThread(THREAD_NAME, CoThread::UNMANAGED_THREAD,
                                                      &CoFileMonitorLinux::execute, this);
}

// Moves the registrations to the new instance. If "/a" and "/b" shared number 3 and both now get
// 1, the two passes merge the same notifiers into set 1. A path that can no longer be watched
// loses its registration, and its notifiers are not told.
void CoFileMonitorLinux::rewatchRegisteredPaths()
{
    std::map<int, NotifierSet> oldIds;
    std::map<std::string, int> oldPaths;
    oldIds.swap(_notifierIds);
    oldPaths.swap(_notifierPaths);
    for (const auto& entry : oldPaths) {
        auto notifiers = oldIds.find(entry.second);
        if (notifiers == oldIds.end() || notifiers->second.empty())
            continue;
        int wd = ::inotify_add_watch(_fd, entry.first.c_str(), WATCH_MASK);
        if (wd == -1) {
            FM_LOG(postWarning)("Could not watch '%s': %s", entry.first.c_str(), systemErrorText(errno).c_str());
            continue;
        }
        _notifierPaths[entry.first] = wd;
        _notifierIds[wd].insert(notifiers->second.begin(), notifiers->second.end());
    }
}

// Must not be called from a notifier, because it waits for the thread that runs them. The
// registrations stay for the next start().
void CoFileMonitorLinux::stop()
{
    // Set before the pipe is signalled, so that the woken thread finds the flag and leaves.
    _shutdown = true;
    if (_thread) {
        _cancelPipe.cancel();
        // Waited for without _notifiersMutex, which a notifier still running may need in order to
        // return.
        _thread->wait();
        delete _thread;
        _thread = nullptr;
    }

    // The thread is gone by now, so closing the descriptor cannot disturb a wait or a read.
    CoMutexGuard guard(_notifiersMutex);
    if (_fd != -1) {
        if (::close(_fd) != 0) {
            FM_LOG(postError)("Could not close inotify file descriptor: %s", systemErrorText(errno).c_str());
            KZ_DEV_ASSERT(!"Could not close inotify file descriptor");
        }
        _fd = -1;
    }
    _cancelPipe.close();
}

bool CoFileMonitorLinux::addPath(const std::string& path, CoFileMonitor::Notifier* notifier)
{
    CoMutexGuard guard(_notifiersMutex);
    if (_fd == -1)
        return false;

    int wd;
    auto known = _notifierPaths.find(path);
    // A known path reuses its watch. The notifiers form a set, so adding the same one twice
    // registers it once and a single removePath() undoes both.
    if (known != _notifierPaths.end()) {
        wd = known->second;
    } else {
        wd = ::inotify_add_watch(_fd, path.c_str(), WATCH_MASK);
        if (wd == -1) {
            // Saved at once, since the logging calls may change errno.
            int err = errno;
            // A missing or forbidden path is an ordinary outcome and only warned about; other
            // errors also raise the assertion.
            if (err == ENOENT || err == EACCES) {
                FM_LOG(postWarning)("Could not watch '%s': %s", path.c_str(), systemErrorText(err).c_str());
            } else {
                FM_LOG(postError)("Could not watch '%s': %s", path.c_str(), systemErrorText(err).c_str());
                KZ_DEV_ASSERT(!"Could not watch path");
            }
            return false;
        }
        _notifierPaths[path] = wd;
        if (s_debug.getValue())
            dumpPathsNoLock();
    }
    _notifierIds[wd].insert(notifier);
    return true;
}

void CoFileMonitorLinux::removePath(const std::string& path, CoFileMonitor::Notifier* notifier)
{
    // Waits for a delivery in progress on the monitor thread.
    CoMutexGuard delivery(_deliveryMutex);
    CoMutexGuard guard(_notifiersMutex);

    auto known = _notifierPaths.find(path);
    if (known == _notifierPaths.end())
        return;
    const int wd = known->second;
    auto ids = _notifierIds.find(wd);
    if (ids == _notifierIds.end())
        return;
    // Stops here if the notifier was not registered, or if others still need the watch.
    if (ids->second.erase(notifier) == 0 || !ids->second.empty())
        return;

    // While stopped the registration is only forgotten: the watch went with
    // the closed instance.
    if (_fd != -1)
        ::inotify_rm_watch(_fd, wd);
    // Erased under the same lock as the watch removal, so the IN_IGNORED that follows finds no
    // entry in dropIgnoredWatch() and notifies nobody.
    _notifierIds.erase(ids);
    // Several paths may map to this number, so the whole map is searched instead of erasing just
    // the given path.
    for (auto it = _notifierPaths.begin(); it != _notifierPaths.end();) {
        if (it->second == wd)
            it = _notifierPaths.erase(it);
        else
            ++it;
    }
    if (s_debug.getValue())
        dumpPathsNoLock();
}

// The caller holds _notifiersMutex.
void CoFileMonitorLinux::dumpPathsNoLock()
{
    FM_LOG(postUser)("Monitoring FS events on %ld paths", static_cast<long>(_notifierPaths.size()));
    for (const auto& entry : _notifierPaths)
        FM_LOG(postUser)("Monitoring FS events on %s", entry.first.c_str());
}

// Lists the words in table order, each followed by a space: IN_CREATE | IN_ISDIR gives "IN_CREATE
// IN_ISDIR ".
std::string CoFileMonitorLinux::eventMaskStr(uint32_t mask)
{
    static const struct {
        uint32_t bit;
        const char* word;
    } words[] = {{IN_ACCESS, "IN_ACCESS"},          {IN_MODIFY, "IN_MODIFY"},
                 {IN_ATTRIB, "IN_ATTRIB"},          {IN_CLOSE_WRITE, "IN_CLOSE_WRITE"},
                 {IN_CLOSE_NOWRITE, "IN_CLOSE_NOWRITE"}, {IN_OPEN, "IN_OPEN"},
                 {IN_MOVED_FROM, "IN_MOVED_FROM"},  {IN_MOVED_TO, "IN_MOVED_TO"},
                 {IN_CREATE, "IN_CREATE"},          {IN_DELETE, "IN_DELETE"},
                 {IN_DELETE_SELF, "IN_DELETE_SELF"}, {IN_MOVE_SELF, "IN_MOVE_SELF"},
                 {IN_UNMOUNT, "IN_UNMOUNT"},        {IN_Q_OVERFLOW, "IN_Q_OVERFLOW"},
                 {IN_IGNORED, "IN_IGNORED"},        {IN_ISDIR, "IN_ISDIR"},
                 {IN_ONESHOT, "IN_ONESHOT"}};
    std::string text;
    for (const auto& w : words) {
        if (mask & w.bit) {
            text += w.word;
            text += ' ';
        }
    }
    return text;
}

void CoFileMonitorLinux::execute(void* impl)
{
    KZ_ASSERT(impl);
    static_cast<CoFileMonitorLinux*>(impl)->execute();
}

// The monitor thread's loop: wait, read a batch, hand over its records one by one. Pending
// creations are looked at only when a wait times out, so a steady flow of events postpones them.
void CoFileMonitorLinux::execute()
{
    char* const buffer = _buffer.get();
    for (;;) {
        if (_shutdown)
            return;

        const int timeout = _createdPathsIds.empty() ? IDLE_WAIT_MS : PENDING_WAIT_MS;
        int n = _cancelPipe.wait(_fd, timeout);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            FM_LOG(postError)("Could not select on inotify: %s", systemErrorText(errno).c_str());
            KZ_DEV_ASSERT(!"Could not select on inotify");
            return;
        }
        if (n == 0) {
            reportPendingCreations();
            continue;
        }
        // The wait also ends when the pipe is signalled, so the flag is tested again before
        // reading.
        if (_shutdown)
            return;

        ssize_t length = ::read(_fd, buffer, BUFFER_SIZE);
        if (length < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            FM_LOG(postError)("Could not receive from inotify: %s", systemErrorText(errno).c_str());
            return;
        }
        if (length == 0)
            continue;

        const size_t header = sizeof(inotify_event);
        size_t offset = 0;
        // Records vary in length: a 16-byte header, then len bytes of name. With len 16 the first
        // record ends at 32, where the next begins. A record that would pass the end of the data
        // ends the batch.
        while (offset + header <= static_cast<size_t>(length)) {
            inotify_event event;
            // Copied out because a char buffer position need not be aligned for the struct.
            std::memcpy(&event, buffer + offset, header);
            size_t next = offset + header + event.len;
            if (next > static_cast<size_t>(length))
                break;
            std::string name;
            // The name is padded with zero bytes up to len, and strnlen cuts them off. An event on
            // the watched object itself has len 0 and an empty name.
            if (event.len > 0)
                name.assign(buffer + offset + header, strnlen(buffer + offset + header, event.len));
            handleEvent(event.wd, event.mask, name);
            offset = next;
        }
    }
}

void CoFileMonitorLinux::handleEvent(int wd, uint32_t mask, const std::string& name)
{
    if (s_debug.getValue())
        FM_LOG(postUser)("Received FS event %d - %s [ %s]", wd, name.c_str(), eventMaskStr(mask).c_str());

    // Tested before the sign of wd, because an overflow record carries -1. The lost events are not
    // recovered.
    if (mask & IN_Q_OVERFLOW) {
        FM_LOG(postWarning)("Inotify queue overflow!");
        KZ_DEV_ASSERT(!"Inotify queue overflow!");
        return;
    }
    if (wd < 0) {
        KZ_DEV_ASSERT(wd >= 0);
        return;
    }

    // Held to the end of the function, so removePath() on another thread waits until this event
    // has reached its notifiers.
    CoMutexGuard delivery(_deliveryMutex);

    if (mask & IN_IGNORED) {
        dropIgnoredWatch(wd);
        return;
    }

    typedef CoFileMonitor::Event Event;
    // A file moved in is reported at once, without waiting for a writer to close it.
    if (mask & IN_MOVED_TO) {
        notify(wd, Event(CoFileMonitor::EVENT_TYPE_CHILD_ADDED, name));
    } else if (mask & (IN_MOVED_FROM | IN_DELETE)) {
        notify(wd, Event(CoFileMonitor::EVENT_TYPE_CHILD_REMOVED, name));
    } else if (mask & IN_CREATE) {
        // A new child is held back. For "a.txt" this stores false, IN_OPEN turns it to true, and
        // IN_CLOSE_WRITE erases it and reports it as added. A second write and close then finds no
        // entry and counts as a modification.
        auto ret = _createdPathsIds[wd].insert(std::make_pair(name, false));
        KZ_DEV_ASSERT(ret.second);
        (void)ret;
    } else if (mask & IN_OPEN) {
        // Looked up with find, since operator[] would leave an empty inner map behind and keep the
        // short timeout going.
        auto pending = _createdPathsIds.find(wd);
        if (pending != _createdPathsIds.end()) {
            auto entry = pending->second.find(name);
            if (entry != pending->second.end())
                entry->second = true;
        }
    } else if (mask & IN_CLOSE_WRITE) {
        auto pending = _createdPathsIds.find(wd);
        if (pending != _createdPathsIds.end() && pending->second.erase(name) != 0) {
            if (pending->second.empty())
                _createdPathsIds.erase(pending);
            notify(wd, Event(CoFileMonitor::EVENT_TYPE_CHILD_ADDED, name));
        } else {
            notify(wd, Event(CoFileMonitor::EVENT_TYPE_MODIFIED, std::string()));
        }
    } else if (mask & (IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF)) {
        notify(wd, Event(CoFileMonitor::EVENT_TYPE_MODIFIED, std::string()));
    } else {
        KZ_DEV_ASSERT(!"Unhandled inotify event type");
    }
}

void CoFileMonitorLinux::dropIgnoredWatch(int wd)
{
    // The kernel dropped the watch: the object was deleted, or replaced by a
    // rename over its path. A watch that removePath took away is not known
    // any more. Otherwise the path is forgotten first, so that a notifier
    // that watches it again from notify() gets a watch on whatever the path
    // names now; the notifiers then hear that their object changed.
    _createdPathsIds.erase(wd);
    {
        // Released before notify(), which takes the same non-recursive mutex.
        CoMutexGuard guard(_notifiersMutex);
        if (_notifierIds.find(wd) == _notifierIds.end())
            return;
        for (auto it = _notifierPaths.begin(); it != _notifierPaths.end();) {
            if (it->second == wd)
                it = _notifierPaths.erase(it);
            else
                ++it;
        }
    }
    notify(wd, CoFileMonitor::Event(CoFileMonitor::EVENT_TYPE_MODIFIED, std::string()));
    CoMutexGuard guard(_notifiersMutex);
    // Erased only after notify(), which finds the notifiers through this entry.
    _notifierIds.erase(wd);
}

// Reports children that were created but not opened, such as a new directory or a hard link, for
// which no IN_CLOSE_WRITE may ever come. Opened ones stay until their writer closes them.
void CoFileMonitorLinux::reportPendingCreations()
{
    CoMutexGuard delivery(_deliveryMutex);
    for (auto dir = _createdPathsIds.begin(); dir != _createdPathsIds.end();) {
        const int wd = dir->first;
        std::vector<std::string> ready;
        for (auto entry = dir->second.begin(); entry != dir->second.end();) {
            if (entry->second) {
                ++entry;
            } else {
                ready.push_back(entry->first);
                entry = dir->second.erase(entry);
            }
        }
        // The iterator moves on before the notifiers run; from here only wd and the copied names
        // are used.
        if (dir->second.empty())
            dir = _createdPathsIds.erase(dir);
        else
            ++dir;
        for (const std::string& name : ready)
            notify(wd, CoFileMonitor::Event(CoFileMonitor::EVENT_TYPE_CHILD_ADDED, name));
    }
}

void CoFileMonitorLinux::notify(int wd, const CoFileMonitor::Event& event)
{
    // A copy, since a notifier may change the set while it is being walked. One added during this
    // delivery is not in the copy and does not get this event.
    std::vector<CoFileMonitor::Notifier*> notifiers;
    {
        CoMutexGuard guard(_notifiersMutex);
        auto ids = _notifierIds.find(wd);
        if (ids == _notifierIds.end())
            return;
        notifiers.assign(ids->second.begin(), ids->second.end());
    }
    for (CoFileMonitor::Notifier* notifier : notifiers) {
        // A notifier removed by an earlier one of this delivery is skipped.
        {
            CoMutexGuard guard(_notifiersMutex);
            auto ids = _notifierIds.find(wd);
            if (ids == _notifierIds.end() || ids->second.count(notifier) == 0)
                continue;
        }
        notifier->notify(event);
    }
}

} // namespace

CoFileMonitorImp& CoFileMonitorImp::get()
{
    // Built once even when several threads make the first call together, as the language
    // guarantees for a local static.
    static CoFileMonitorLinux instance;
    return instance;
}

} // namespace Velorin
