// Stand-in for the SystemConfiguration dynamic store: notification keys and
// patterns, a run-loop source that delivers changed keys, and a netlink
// watcher that reports the interfaces' IPv4 and IPv6 keys when their
// addresses change or their link goes up or down (see
// src/SystemConfiguration.cpp).
#ifndef MACSTANDIN_SYSTEMCONFIGURATION_H
#define MACSTANDIN_SYSTEMCONFIGURATION_H

#include <CoreFoundation/CoreFoundation.h>

typedef struct CFStandinDynamicStore* SCDynamicStoreRef;

typedef void (*SCDynamicStoreCallBack)(SCDynamicStoreRef store, CFArrayRef changedKeys, void* info);

struct SCDynamicStoreContext {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
};

// Status codes (SCError).
enum {
    kSCStatusOK = 0,
    kSCStatusFailed = 1001,
    kSCStatusInvalidArgument = 1002,
    kSCStatusAccessError = 1003,
    kSCStatusNoKey = 1004,
    kSCStatusNoStoreSession = 2001,
    kSCStatusNoStoreServer = 2002
};

extern const CFStringRef kSCDynamicStoreDomainState;
extern const CFStringRef kSCDynamicStoreDomainSetup;
extern const CFStringRef kSCEntNetIPv4;
extern const CFStringRef kSCEntNetIPv6;
extern const CFStringRef kSCEntNetDNS;
// Regular expression matching one path component of a key.
extern const CFStringRef kSCCompAnyRegex;

SCDynamicStoreRef SCDynamicStoreCreate(CFAllocatorRef allocator, CFStringRef name,
                                       SCDynamicStoreCallBack callout,
                                       SCDynamicStoreContext* context);
// Keys match exactly, patterns as whole-key extended regular expressions.
Boolean SCDynamicStoreSetNotificationKeys(SCDynamicStoreRef store, CFArrayRef keys,
                                          CFArrayRef patterns);
CFRunLoopSourceRef SCDynamicStoreCreateRunLoopSource(CFAllocatorRef allocator,
                                                     SCDynamicStoreRef store, CFIndex order);

CFStringRef SCDynamicStoreKeyCreateComputerName(CFAllocatorRef allocator);
CFStringRef SCDynamicStoreKeyCreateHostNames(CFAllocatorRef allocator);
CFStringRef SCDynamicStoreKeyCreateNetworkGlobalEntity(CFAllocatorRef allocator,
                                                       CFStringRef domain, CFStringRef entity);
CFStringRef SCDynamicStoreKeyCreateNetworkInterfaceEntity(CFAllocatorRef allocator,
                                                          CFStringRef domain,
                                                          CFStringRef interfaceName,
                                                          CFStringRef entity);

// The status of the calling thread's last dynamic-store call, and its text.
int SCError();
const char* SCErrorString(int status);

#endif
