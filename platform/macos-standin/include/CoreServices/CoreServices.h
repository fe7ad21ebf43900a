// Stand-in for the file-system event streams of CoreServices: streams of
// changes below a list of paths, delivered in batches on a run loop (see
// src/FSEvents.cpp).
#ifndef MACSTANDIN_CORESERVICES_H
#define MACSTANDIN_CORESERVICES_H

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>

typedef uint64_t FSEventStreamEventId;
typedef uint32_t FSEventStreamEventFlags;
typedef uint32_t FSEventStreamCreateFlags;

typedef struct CFStandinEventStream* FSEventStreamRef;
typedef const struct CFStandinEventStream* ConstFSEventStreamRef;

// Every event from now on, none of the past.
#define kFSEventStreamEventIdSinceNow ((FSEventStreamEventId)0xFFFFFFFFFFFFFFFFULL)

enum {
    kFSEventStreamCreateFlagNone = 0x00000000,
    kFSEventStreamCreateFlagUseCFTypes = 0x00000001, // not supported here
    kFSEventStreamCreateFlagNoDefer = 0x00000002,
    kFSEventStreamCreateFlagWatchRoot = 0x00000004,
    kFSEventStreamCreateFlagIgnoreSelf = 0x00000008,
    kFSEventStreamCreateFlagFileEvents = 0x00000010
};

enum {
    kFSEventStreamEventFlagNone = 0x00000000,
    kFSEventStreamEventFlagMustScanSubDirs = 0x00000001,
    kFSEventStreamEventFlagUserDropped = 0x00000002,
    kFSEventStreamEventFlagKernelDropped = 0x00000004,
    kFSEventStreamEventFlagEventIdsWrapped = 0x00000008,
    kFSEventStreamEventFlagHistoryDone = 0x00000010,
    kFSEventStreamEventFlagRootChanged = 0x00000020,
    kFSEventStreamEventFlagMount = 0x00000040,
    kFSEventStreamEventFlagUnmount = 0x00000080,
    kFSEventStreamEventFlagItemCreated = 0x00000100,
    kFSEventStreamEventFlagItemRemoved = 0x00000200,
    kFSEventStreamEventFlagItemInodeMetaMod = 0x00000400,
    kFSEventStreamEventFlagItemRenamed = 0x00000800,
    kFSEventStreamEventFlagItemModified = 0x00001000,
    kFSEventStreamEventFlagItemFinderInfoMod = 0x00002000,
    kFSEventStreamEventFlagItemChangeOwner = 0x00004000,
    kFSEventStreamEventFlagItemXattrMod = 0x00008000,
    kFSEventStreamEventFlagItemIsFile = 0x00010000,
    kFSEventStreamEventFlagItemIsDir = 0x00020000,
    kFSEventStreamEventFlagItemIsSymlink = 0x00040000
};

struct FSEventStreamContext {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
};

// eventPaths is a char** of numEvents UTF-8 paths.
typedef void (*FSEventStreamCallback)(ConstFSEventStreamRef stream, void* info, size_t numEvents,
                                      void* eventPaths, const FSEventStreamEventFlags eventFlags[],
                                      const FSEventStreamEventId eventIds[]);

// A stream of the events at or below the given paths (an array of strings).
// Events come in batches on the run loop the stream is scheduled on, once it
// is started: latency seconds after the first event of a batch, or at once
// for the first event after a quiet period with kFSEventStreamCreateFlagNoDefer.
// Changes of one path within a batch are merged into one event.
FSEventStreamRef FSEventStreamCreate(CFAllocatorRef allocator, FSEventStreamCallback callback,
                                     FSEventStreamContext* context, CFArrayRef pathsToWatch,
                                     FSEventStreamEventId sinceWhen, CFTimeInterval latency,
                                     FSEventStreamCreateFlags flags);
void FSEventStreamRetain(FSEventStreamRef stream);
void FSEventStreamRelease(FSEventStreamRef stream);

void FSEventStreamScheduleWithRunLoop(FSEventStreamRef stream, CFRunLoopRef runLoop, CFStringRef mode);
void FSEventStreamUnscheduleFromRunLoop(FSEventStreamRef stream, CFRunLoopRef runLoop, CFStringRef mode);

// Needs a scheduled stream. A stream made since an event id first replays
// the later events it covers, then sends one event flagged HistoryDone.
Boolean FSEventStreamStart(FSEventStreamRef stream);
// Stops delivery; a later start goes on with what was pending.
void FSEventStreamStop(FSEventStreamRef stream);
// Unschedules the stream for good: it can never be started again.
void FSEventStreamInvalidate(FSEventStreamRef stream);

// The id given at creation until a batch is delivered, then the highest id
// of the latest batch (set just before the call-back runs).
FSEventStreamEventId FSEventStreamGetLatestEventId(ConstFSEventStreamRef stream);
// Delivers what is pending now, on the stream's run loop; returns the
// latest id known to the service.
FSEventStreamEventId FSEventStreamFlushAsync(FSEventStreamRef stream);
// As above, and returns once those call-backs have run.
void FSEventStreamFlushSync(FSEventStreamRef stream);

// The id of the most recent event the service has seen.
FSEventStreamEventId FSEventsGetCurrentEventId();

#endif
