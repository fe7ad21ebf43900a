// The macOS file monitor: one file-system event stream over the watched
// paths, scheduled on the run loop of the thread "CoFileMonitor (runloop)
// (Velorin)", and the thread "CoFileMonitor (create) (Velorin)" that polls
// new files until their size settles.
//
// Events name the changed item. A created file is added at once and added
// again, then modified, when two observations in a row (an event or a
// 500 ms poll) find the same size. Events deeper than the direct children of
// a watched directory reach nobody.
//
// Locks, in the order they are taken:
//  - _deliveryMutex (recursive): held while notifiers run; removePath takes
//    it, so that a removed notifier is never called afterwards.
//  - _opMutex: start, stop, addPath and removePath; guards the stream, the
//    start id and the run loop. Never taken by the stream's call-back, and
//    never held while waiting for the run-loop thread.
//  - _pathsMutex: the registrations; never held while notifiers run.
//  - _delayedCreateMutex: the pending files; released before notifying.
#include "CoFileMonitor.h"

#include "CoConditionSignal.h"
#include "CoFilePath.h"
#include "CoForcedUnwind.h"
#include "CoLock.h"
#include "CoMsg.h"
#include "CoMutex.h"
#include "CoPosixUtil.h"
#include "CoThread.h"
#include "envVar.h"
#include "macros.h"

#include <CoreFoundation/CoreFoundation.h>
#include <CoreServices/CoreServices.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#define FM_LOG(level) ::Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, ::Velorin::CoMsg::level)

namespace Velorin {

namespace {

EnvVar<bool> s_debug = makeEnvVar<bool>("KZ_FILE_MONITOR_DEBUG", false);
RegEnvVar<bool> s_regDebug(__FILE__, s_debug);

const char* const RUNLOOP_THREAD_NAME = "CoFileMonitor (runloop) (Velorin)";
const char* const CREATE_THREAD_NAME = "CoFileMonitor (create) (Velorin)";

const CFTimeInterval STREAM_LATENCY = 0.5;
const int DELAYED_CREATE_POLL_MS = 500;

// Created or renamed; removed; and the flags that count as a modification.
const FSEventStreamEventFlags FLAGS_CREATED_OR_RENAMED = 0x900;
const FSEventStreamEventFlags FLAGS_REMOVAL_TEST = 0x1A00;
const FSEventStreamEventFlags FLAGS_MODIFICATION = 0xF4E1;
const FSEventStreamEventFlags FLAGS_NOTHING_MORE = 0xB10;

// Depth of notifier deliveries on this thread, and whether it is the
// run-loop thread: neither may wait for the run loop to deliver.
thread_local int t_deliveryDepth = 0;
thread_local bool t_onRunLoopThread = false;

// What a stream's call-back is given: the monitor, and the id the stream was
// made from. A batch is judged by its own stream's start: a notifier may
// rebuild the stream while an older batch is still being handled.
struct StreamInfo {
    void* monitor;
    FSEventStreamEventId startEventId;
};

void releaseStreamInfo(const void* info)
{
    delete static_cast<const StreamInfo*>(info);
}

struct DeliveryScope {
    DeliveryScope() { ++t_deliveryDepth; }
    ~DeliveryScope() { --t_deliveryDepth; }
};

std::string eventFlagsToStr(FSEventStreamEventFlags flags)
{
    static const char* const names[] = {
        "MustScanSubDirs ", "UserDropped ",      "KernelDropped ",    "EventIdsWrapped ", "HistoryDone ",
        "RootChanged ",     "Mount ",            "Unmount ",          "ItemCreated ",     "ItemRemoved ",
        "ItemInodeMetaMod ", "ItemRenamed ",     "ItemModified ",     "ItemFinderInfoMod ", "ItemChangeOwner ",
        "ItemXattrMod ",    "ItemIsFile ",       "ItemIsDir ",        "ItemIsSymlink "};
    std::string text = "[ ";
    for (size_t bit = 0; bit < sizeof(names) / sizeof(names[0]); ++bit) {
        if (flags & (1u << bit))
            text += names[bit];
    }
    text += "]";
    return text;
}

const char* eventTypeStr(CoFileMonitor::EventType type)
{
    switch (type) {
    case CoFileMonitor::EVENT_TYPE_MODIFIED:
        return "Modified";
    case CoFileMonitor::EVENT_TYPE_CHILD_ADDED:
        return "ChildAdded";
    case CoFileMonitor::EVENT_TYPE_CHILD_REMOVED:
        return "ChildRemoved";
    }
    return "";
}

class CoFileMonitorMac : public CoFileMonitorImp {
public:
    CoFileMonitorMac();
    ~CoFileMonitorMac() override;

    void stop() override;
    void start() override;
    bool addPath(const std::string& path, CoFileMonitor::Notifier* notifier) override;
    void removePath(const std::string& path, CoFileMonitor::Notifier* notifier) override;

private:
    typedef std::vector<CoFileMonitor::Notifier*> NotifierList;

    // Rebuilds the stream from the registrations. Caller holds _opMutex.
    bool restartStream();
    void releaseStream(FSEventStreamRef stream);
    // Stops the current stream, keeping in _startEventId where its successor
    // starts. Caller holds _opMutex.
    void stopStreamLocked();
    // Wakes the run-loop thread to run its run loop.
    void wakeRunLoop();
    bool runningLocked() const { return _runLoop && !_stopped.load(); }
    void dumpPaths();

    static void callback(ConstFSEventStreamRef stream, void* info, size_t count, void* paths,
                         const FSEventStreamEventFlags flags[], const FSEventStreamEventId ids[]);
    void handleEvents(FSEventStreamEventId startId, size_t count, char** paths,
                      const FSEventStreamEventFlags flags[], const FSEventStreamEventId ids[]);
    void handleRemoval(const std::string& path);
    void notify(CoFileMonitor::EventType type, const std::string& path);
    // lstat: false only when the path does not exist; size -1 when unknown.
    static bool statPath(const std::string& path, int64_t& size);
    void pollDelayedCreates();

    static void executeRunLoop(void* impl);
    static void executeDelayedCreate(void* impl);
    void runLoopThread();
    void delayedCreateThread();

    std::unordered_map<std::string, NotifierList> _notifierPaths;
    CoMutex _pathsMutex;
    std::atomic<bool> _stopped;
    FSEventStreamRef _stream;
    CoConditionSignal _runLoopSignal;
    std::unique_ptr<CoThread> _runLoopThread;
    CFRunLoopRef _runLoop;
    CoLock _startLock;
    std::atomic<FSEventStreamEventId> _startEventId;
    std::unordered_map<std::string, int64_t> _delayedCreatePaths;
    CoMutex _delayedCreateMutex;
    std::unique_ptr<CoThread> _delayedCreateThread;
    CoConditionSignal _delayedCreateSignal;

    CoMutex _opMutex;
    CoMutex _deliveryMutex;
    // Set with _runLoopSignal's lock held: the run loop has work.
    bool _runLoopWake;
    // The id current when a stream made for events from now on was made.
    FSEventStreamEventId _streamBornId;
};

CoFileMonitorMac::CoFileMonitorMac()
    : _pathsMutex(false),
      _stopped(false),
      _stream(nullptr),
      _runLoop(nullptr),
      _startLock(0),
      _startEventId(0),
      _delayedCreateMutex(false),
      _opMutex(false),
      _deliveryMutex(true),
      _runLoopWake(false),
      _streamBornId(0)
{
}

CoFileMonitorMac::~CoFileMonitorMac()
{
    stop();
}

void CoFileMonitorMac::start()
{
    CoMutexGuard op(_opMutex);
    KZ_DEV_ASSERT(_runLoopThread.get() == 0);
    KZ_DEV_ASSERT(_delayedCreateThread.get() == 0);
    if (_runLoopThread || _delayedCreateThread)
        return;
    _stopped = false;
    _runLoopSignal.lock();
    _runLoopWake = false;
    _runLoopSignal.unlock();

    _runLoopThread.reset(CoThreadMgr::getInstance().createThread(RUNLOOP_THREAD_NAME, CoThread::UNMANAGED_THREAD,
                                                                 &CoFileMonitorMac::executeRunLoop, this));
    _delayedCreateThread.reset(CoThreadMgr::getInstance().createThread(
        CREATE_THREAD_NAME, CoThread::UNMANAGED_THREAD, &CoFileMonitorMac::executeDelayedCreate, this));
    if (!_runLoopThread)
        return;
    // The run-loop thread takes no lock before it has published its loop.
    _startLock.get();

    // Registrations kept over a stop are watched again.
    bool any;
    {
        CoMutexGuard paths(_pathsMutex);
        any = !_notifierPaths.empty();
    }
    if (any) {
        _startEventId = kFSEventStreamEventIdSinceNow;
        if (restartStream())
            wakeRunLoop();
    }
}

void CoFileMonitorMac::stop()
{
    std::unique_ptr<CoThread> runLoopThread;
    std::unique_ptr<CoThread> delayedCreateThread;
    {
        CoMutexGuard op(_opMutex);
        if (_stopped || (!_runLoopThread && !_delayedCreateThread))
            return;
        if (_stream) {
            FSEventStreamUnscheduleFromRunLoop(_stream, _runLoop, kCFRunLoopDefaultMode);
            FSEventStreamStop(_stream);
            FSEventStreamInvalidate(_stream);
            FSEventStreamRelease(_stream);
            _stream = nullptr;
        }
        if (_runLoop)
            CFRunLoopStop(_runLoop);

        _runLoopSignal.lock();
        _stopped = true;
        _runLoopSignal.signal();
        _runLoopSignal.unlock();
        _delayedCreateSignal.lock();
        _delayedCreateSignal.signal();
        _delayedCreateSignal.unlock();

        runLoopThread = std::move(_runLoopThread);
        delayedCreateThread = std::move(_delayedCreateThread);
    }
    // Joined without the lock: a notifier on those threads may be waiting
    // for it in addPath or removePath.
    if (runLoopThread)
        runLoopThread->wait();
    if (delayedCreateThread)
        delayedCreateThread->wait();
}

bool CoFileMonitorMac::addPath(const std::string& path, CoFileMonitor::Notifier* notifier)
{
    {
        CoMutexGuard op(_opMutex);
        if (!runningLocked())
            return false;
    }
    if (!notifier) {
        FM_LOG(postError)("Invalid notifier");
        KZ_DEV_ASSERT(notifier);
        return false;
    }
    std::string real;
    try {
        real = CoFilePath(path).realPath().path();
    } catch (const std::exception& e) {
        FM_LOG(postError)("Could not resolve '%s' symlink: %s", path.c_str(), e.what());
        KZ_DEV_ASSERT(!"Could not resolve symlink");
        return false;
    }
    if (real == "/")
        return true;

    FSEventStreamRef current = nullptr;
    {
        CoMutexGuard op(_opMutex);
        {
            // Registered already: held once, and the stream covers it.
            CoMutexGuard paths(_pathsMutex);
            auto entry = _notifierPaths.find(real);
            if (_stream && entry != _notifierPaths.end() &&
                std::find(entry->second.begin(), entry->second.end(), notifier) != entry->second.end())
                return true;
        }
        if (_stream) {
            current = _stream;
            FSEventStreamRetain(current);
        }
    }
    // Delivers what the current stream holds before it is replaced. The
    // run-loop thread, and a thread inside a delivery, cannot wait for the
    // run loop; its successor replays from the last delivered event anyway.
    if (current) {
        if (!t_onRunLoopThread && t_deliveryDepth == 0)
            FSEventStreamFlushSync(current);
        FSEventStreamRelease(current);
    }

    CoMutexGuard op(_opMutex);
    if (!runningLocked())
        return false;
    stopStreamLocked();
    {
        CoMutexGuard paths(_pathsMutex);
        NotifierList& list = _notifierPaths[real];
        if (std::find(list.begin(), list.end(), notifier) == list.end())
            list.push_back(notifier);
    }
    const bool result = restartStream();
    if (result) {
        wakeRunLoop();
        if (s_debug.getValue())
            dumpPaths();
    }
    return result;
}

void CoFileMonitorMac::removePath(const std::string& path, CoFileMonitor::Notifier* notifier)
{
    if (!notifier) {
        FM_LOG(postError)("Invalid notifier");
        KZ_DEV_ASSERT(notifier);
        return;
    }
    std::string real;
    try {
        real = CoFilePath(path).realPath().path();
    } catch (const std::exception& e) {
        FM_LOG(postError)("Could not resolve '%s' symlink: %s", path.c_str(), e.what());
        KZ_DEV_ASSERT(!"Could not resolve symlink");
        return;
    }
    if (real == "/")
        return;

    // Waits for a delivery in progress on another thread.
    CoMutexGuard delivery(_deliveryMutex);
    CoMutexGuard op(_opMutex);
    bool emptied = false;
    {
        CoMutexGuard paths(_pathsMutex);
        auto pIt = _notifierPaths.find(real);
        if (pIt == _notifierPaths.end()) {
            FM_LOG(postError)("Could not find any notifier for '%s'", real.c_str());
            KZ_DEV_ASSERT(pIt != _notifierPaths.end());
            return;
        }
        NotifierList& notifiers = pIt->second;
        auto nIt = std::find(notifiers.begin(), notifiers.end(), notifier);
        if (nIt == notifiers.end()) {
            FM_LOG(postError)("Could not find notifier for '%s'", real.c_str());
            KZ_DEV_ASSERT(nIt != notifiers.end());
            return;
        }
        notifiers.erase(nIt);
        if (notifiers.empty()) {
            _notifierPaths.erase(pIt);
            emptied = true;
        }
    }
    // While stopped there is no stream: the registration is only forgotten.
    if (emptied && runningLocked()) {
        stopStreamLocked();
        restartStream();
        // The run loop may have returned while it had nothing to serve.
        wakeRunLoop();
        if (s_debug.getValue())
            dumpPaths();
    }
}

void CoFileMonitorMac::stopStreamLocked()
{
    _startEventId = kFSEventStreamEventIdSinceNow;
    if (!_stream)
        return;
    const FSEventStreamEventId latest = FSEventStreamGetLatestEventId(_stream);
    // A stream that has delivered nothing yet hands on the id current when
    // it was made, so that its successor replays what it still held.
    _startEventId = latest == kFSEventStreamEventIdSinceNow ? _streamBornId : latest;
    FSEventStreamStop(_stream);
}

void CoFileMonitorMac::releaseStream(FSEventStreamRef stream)
{
    if (!stream)
        return;
    FSEventStreamUnscheduleFromRunLoop(stream, _runLoop, kCFRunLoopDefaultMode);
    FSEventStreamInvalidate(stream);
    FSEventStreamRelease(stream);
}

bool CoFileMonitorMac::restartStream()
{
    // The previous stream (stopped already, or never started) goes once its
    // successor runs, so that the service never sees the paths unwatched.
    FSEventStreamRef previous = _stream;
    _stream = nullptr;
    struct ReleasePrevious {
        CoFileMonitorMac* self;
        FSEventStreamRef stream;
        ~ReleasePrevious() { self->releaseStream(stream); }
    } releasePrevious{this, previous};

    std::vector<std::string> paths;
    {
        CoMutexGuard guard(_pathsMutex);
        for (const auto& entry : _notifierPaths)
            paths.push_back(entry.first);
    }
    if (paths.empty())
        return true;
    std::sort(paths.begin(), paths.end());

    // Everything below a watched path is reported: drop the paths that a
    // neighbour in sorted order covers.
    size_t r = 0;
    while (r + 1 < paths.size()) {
        const std::string& root = paths[r];
        const std::string& leaf = paths[r + 1];
        KZ_DEV_ASSERT(root != leaf);
        if (leaf.size() > root.size() && CoFilePath::isPathSeparator(leaf[root.size()]) &&
            leaf.compare(0, root.size(), root) == 0) {
            if (s_debug.getValue())
                FM_LOG(postUser)("Discarding duplicated path %s [Covered by %s]", leaf.c_str(), root.c_str());
            paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(r + 1));
        } else {
            ++r;
        }
    }

    CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    for (const std::string& p : paths) {
        CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, p.c_str(), kCFStringEncodingUTF8);
        if (s) {
            CFArrayAppendValue(array, s);
            CFRelease(s);
        }
    }
    const FSEventStreamEventId since = _startEventId.load();
    const FSEventStreamEventId born = since == kFSEventStreamEventIdSinceNow ? FSEventsGetCurrentEventId() : since;
    FSEventStreamContext context = {0, new StreamInfo{this, since}, nullptr, releaseStreamInfo, nullptr};
    FSEventStreamRef stream =
        FSEventStreamCreate(kCFAllocatorDefault, &CoFileMonitorMac::callback, &context, array, since, STREAM_LATENCY,
                            kFSEventStreamCreateFlagNoDefer | kFSEventStreamCreateFlagFileEvents);
    CFRelease(array);
    if (!stream) {
        FM_LOG(postError)("Could not create notifier stream.");
        KZ_DEV_ASSERT(!"Could not create notifier stream.");
        return false;
    }
    FSEventStreamScheduleWithRunLoop(stream, _runLoop, kCFRunLoopDefaultMode);
    if (!FSEventStreamStart(stream)) {
        FM_LOG(postError)("Could not start notifier stream");
        KZ_DEV_ASSERT(!"Could not start notifier stream");
        FSEventStreamInvalidate(stream);
        FSEventStreamRelease(stream);
        return false;
    }
    _stream = stream;
    _streamBornId = born;
    return true;
}

void CoFileMonitorMac::wakeRunLoop()
{
    _runLoopSignal.lock();
    _runLoopWake = true;
    _runLoopSignal.signal();
    _runLoopSignal.unlock();
}

void CoFileMonitorMac::dumpPaths()
{
    std::vector<std::string> paths;
    {
        CoMutexGuard guard(_pathsMutex);
        for (const auto& entry : _notifierPaths)
            paths.push_back(entry.first);
    }
    FM_LOG(postUser)("Monitoring FS events on %d paths", static_cast<int>(paths.size()));
    for (const std::string& p : paths)
        FM_LOG(postUser)("Monitoring FS events on %s", p.c_str());
}

void CoFileMonitorMac::callback(ConstFSEventStreamRef, void* info, size_t count, void* paths,
                                const FSEventStreamEventFlags flags[], const FSEventStreamEventId ids[])
{
    const StreamInfo* streamInfo = static_cast<const StreamInfo*>(info);
    KZ_HARD_ASSERT(streamInfo);
    CoFileMonitorMac* impl = static_cast<CoFileMonitorMac*>(streamInfo->monitor);
    KZ_HARD_ASSERT(impl);
    try {
        impl->handleEvents(streamInfo->startEventId, count, static_cast<char**>(paths), flags, ids);
    } catch (const std::exception& e) {
        FM_LOG(postError)("File monitor event handling failed: %s", e.what());
    } catch (...) {
        CO_RETHROW_FORCED_UNWIND();
        FM_LOG(postError)("File monitor event handling failed");
    }
}

void CoFileMonitorMac::handleEvents(FSEventStreamEventId startId, size_t count, char** paths,
                                    const FSEventStreamEventFlags flags[], const FSEventStreamEventId ids[])
{
    typedef CoFileMonitor C;
    for (size_t i = 0; i < count; ++i) {
        const std::string path = paths[i] ? paths[i] : "";
        const FSEventStreamEventFlags f = flags[i];
        const FSEventStreamEventId eventId = ids[i];
        if (s_debug.getValue())
            FM_LOG(postUser)("Received FS event %lld - %s - 0x%x %s", static_cast<long long>(eventId), path.c_str(),
                             static_cast<unsigned>(f), eventFlagsToStr(f).c_str());

        if (f & kFSEventStreamEventFlagHistoryDone) {
            KZ_DEV_ASSERT(eventId > startId);
        } else if (eventId < startId && startId != kFSEventStreamEventIdSinceNow) {
            if (s_debug.getValue())
                FM_LOG(postUser)("Ignored History event.");
            return;
        }

        if (f & FLAGS_CREATED_OR_RENAMED) {
            int64_t size;
            const bool exists = statPath(path, size);
            if (!exists && (f & FLAGS_REMOVAL_TEST) != kFSEventStreamEventFlagItemModified) {
                handleRemoval(path);
                continue;
            }
            if (f & kFSEventStreamEventFlagItemIsFile) {
                bool settled = false;
                bool changing = false;
                {
                    CoMutexGuard guard(_delayedCreateMutex);
                    auto it = _delayedCreatePaths.find(path);
                    if (it == _delayedCreatePaths.end()) {
                        _delayedCreatePaths[path] = size;
                    } else if (size < 0 || it->second != size) {
                        // An unknown size never counts as settled.
                        it->second = size;
                        changing = true;
                    } else {
                        _delayedCreatePaths.erase(it);
                        settled = true;
                    }
                }
                if (changing)
                    continue;
                notify(C::EVENT_TYPE_CHILD_ADDED, path);
                if (settled)
                    notify(C::EVENT_TYPE_MODIFIED, path);
            } else {
                notify(C::EVENT_TYPE_CHILD_ADDED, path);
            }
        } else if (f & kFSEventStreamEventFlagItemRemoved) {
            handleRemoval(path);
            continue;
        }

        if (f & FLAGS_MODIFICATION) {
            bool pending;
            {
                CoMutexGuard guard(_delayedCreateMutex);
                pending = _delayedCreatePaths.count(path) != 0;
            }
            if (!pending)
                notify(C::EVENT_TYPE_MODIFIED, path);
        } else if (f & FLAGS_NOTHING_MORE) {
        } else {
            FM_LOG(postWarning)("Unhandled FS event %lld - %s - 0x%x %s", static_cast<long long>(eventId),
                                path.c_str(), static_cast<unsigned>(f), eventFlagsToStr(f).c_str());
            KZ_DEV_ASSERT(!"Unhandled FS event");
        }
    }
}

void CoFileMonitorMac::handleRemoval(const std::string& path)
{
    bool wasPending;
    {
        CoMutexGuard guard(_delayedCreateMutex);
        wasPending = _delayedCreatePaths.erase(path) != 0;
    }
    if (wasPending)
        notify(CoFileMonitor::EVENT_TYPE_CHILD_ADDED, path);
    notify(CoFileMonitor::EVENT_TYPE_CHILD_REMOVED, path);
}

bool CoFileMonitorMac::statPath(const std::string& path, int64_t& size)
{
    struct stat info;
    bool exists = true;
    size = -1;
    if (::lstat(path.c_str(), &info) == 0) {
        size = static_cast<int64_t>(info.st_size);
    } else if (errno == ENOENT) {
        exists = false;
    } else {
        // The path is there as far as anyone can tell; its size is not known.
        FM_LOG(postError)("Could not stat %s: %s", path.c_str(), systemErrorText(errno).c_str());
    }
    if (s_debug.getValue())
        FM_LOG(postUser)("%s exists=%d size=%lld", path.c_str(), exists ? 1 : 0, static_cast<long long>(size));
    return exists;
}

void CoFileMonitorMac::notify(CoFileMonitor::EventType type, const std::string& path)
{
    std::string name;
    std::string lookup;
    if (type == CoFileMonitor::EVENT_TYPE_MODIFIED) {
        lookup = path;
    } else {
        const CoFilePath p(path);
        name = p.baseName();
        lookup = p.directoryName();
    }

    CoMutexGuard delivery(_deliveryMutex);
    DeliveryScope scope;
    NotifierList notifiers;
    bool found;
    {
        CoMutexGuard guard(_pathsMutex);
        auto entry = _notifierPaths.find(lookup);
        found = entry != _notifierPaths.end();
        if (found)
            notifiers = entry->second;
    }
    if (s_debug.getValue())
        FM_LOG(postUser)("%s FS event - %s - %s - %s", found ? "Forward" : "Ignore", lookup.c_str(),
                         eventTypeStr(type), name.c_str());
    const CoFileMonitor::Event event(type, name);
    for (CoFileMonitor::Notifier* notifier : notifiers) {
        if (!notifier) {
            KZ_DEV_ASSERT(notifier);
            continue;
        }
        // A notifier removed by an earlier one of this delivery is skipped.
        {
            CoMutexGuard guard(_pathsMutex);
            auto entry = _notifierPaths.find(lookup);
            if (entry == _notifierPaths.end() ||
                std::find(entry->second.begin(), entry->second.end(), notifier) == entry->second.end())
                continue;
        }
        notifier->notify(event);
    }
}

void CoFileMonitorMac::pollDelayedCreates()
{
    std::vector<std::string> ready;
    {
        CoMutexGuard guard(_delayedCreateMutex);
        for (auto it = _delayedCreatePaths.begin(); it != _delayedCreatePaths.end();) {
            int64_t size;
            if (!statPath(it->first, size)) {
                it = _delayedCreatePaths.erase(it);
            } else if (size < 0 || size != it->second) {
                it->second = size;
                ++it;
            } else {
                ready.push_back(it->first);
                it = _delayedCreatePaths.erase(it);
            }
        }
    }
    for (const std::string& path : ready) {
        notify(CoFileMonitor::EVENT_TYPE_CHILD_ADDED, path);
        notify(CoFileMonitor::EVENT_TYPE_MODIFIED, path);
    }
}

void CoFileMonitorMac::executeRunLoop(void* impl)
{
    KZ_HARD_ASSERT(impl);
    static_cast<CoFileMonitorMac*>(impl)->runLoopThread();
}

void CoFileMonitorMac::runLoopThread()
{
    t_onRunLoopThread = true;
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRetain(loop);
    KZ_DEV_ASSERT(_runLoop == 0);
    _runLoop = loop;
    _startLock.release();

    for (;;) {
        if (s_debug.getValue())
            FM_LOG(postUser)("FS event thread - Waiting for signal");
        _runLoopSignal.lock();
        while (!_runLoopWake && !_stopped)
            _runLoopSignal.waitForSignal();
        _runLoopWake = false;
        const bool stopped = _stopped;
        _runLoopSignal.unlock();
        if (stopped)
            break;
        if (s_debug.getValue())
            FM_LOG(postUser)("FS event thread - Starting run loop");
        // Returns when stopped or when nothing is scheduled.
        CFRunLoopRun();
        if (s_debug.getValue())
            FM_LOG(postUser)("FS event thread - Finished run loop");
    }

    {
        CoMutexGuard op(_opMutex);
        if (_runLoop == loop)
            _runLoop = nullptr;
    }
    CFRelease(loop);
}

void CoFileMonitorMac::executeDelayedCreate(void* impl)
{
    KZ_HARD_ASSERT(impl);
    static_cast<CoFileMonitorMac*>(impl)->delayedCreateThread();
}

void CoFileMonitorMac::delayedCreateThread()
{
    for (;;) {
        _delayedCreateSignal.lock();
        if (!_stopped) {
            int ms = DELAYED_CREATE_POLL_MS;
            _delayedCreateSignal.waitForSignal(&ms);
        }
        const bool stopped = _stopped;
        _delayedCreateSignal.unlock();
        if (stopped)
            return;
        try {
            pollDelayedCreates();
        } catch (const std::exception& e) {
            FM_LOG(postError)("File monitor poll failed: %s", e.what());
        } catch (...) {
            CO_RETHROW_FORCED_UNWIND();
            FM_LOG(postError)("File monitor poll failed");
        }
    }
}

} // namespace

namespace {

CoFileMonitorMac* s_instance = nullptr;
pid_t s_instanceMadeIn = 0;

// At exit, the monitor is stopped and destroyed in the process that made it.
// A child forked from that process holds none of its threads: a parent
// thread that waited on one of the monitor's conditions at the fork is
// counted among its waiters for ever, and destroying the condition would
// wait for it. There the monitor is left as it is.
void destroyAtExit()
{
    if (::getpid() == s_instanceMadeIn)
        delete s_instance;
    s_instance = nullptr;
}

CoFileMonitorMac* makeInstance()
{
    s_instance = new CoFileMonitorMac;
    s_instanceMadeIn = ::getpid();
    std::atexit(destroyAtExit);
    return s_instance;
}

} // namespace

CoFileMonitorImp& CoFileMonitorImp::get()
{
    static CoFileMonitorMac* const instance = makeInstance();
    return *instance;
}

} // namespace Velorin
