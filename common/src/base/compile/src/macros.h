// Failure policy of the base layer: the three assertion forms and the
// development-site machinery behind them.
//
//   KZ_DEV_ASSERT(cond)   development check: evaluated only on a development
//                         host; elsewhere it costs one cached flag test and
//                         cond is NOT evaluated. A failure is reported (title
//                         line and stack) and the process aborts unless the
//                         failure is to be ignored (KZ_ASSERT_IGNORE_ALL or the
//                         allow call-back).
//   KZ_HARD_ASSERT(cond)  on a development host the development check; elsewhere
//                         a false cond flushes the logs and aborts.
//   KZ_ASSERT(cond)       plain assertion: aborts everywhere when cond is false.
//
// All three stop the process through the standard assertion report
// ("<program>: <file>:<line>: <function>: Assertion `<text>' failed.") and
// abort(), also in builds with NDEBUG.
#pragma once

#include <cstdint>
#include <set>

#include "CoException.h"

namespace Velorin {

typedef bool (*kzAllowAssertCallback)(const char* assertText, const char* assertFile,
                                      int assertLine, void* userData);
typedef void (*kzAssertLogCallback)(const char* format, ...);
typedef void (*kzAssertLogFlushCallback)();

// True on a development host (decided once at load).
bool kzIsKestova();

// Called when a development check failed: reports it and returns true when
// the process must stop, false when the failure is ignored.
bool kzAllowAssert(const char* assertText, const char* assertFile, int assertLine);

// Runs the flush call-back, flushes stdout and stderr and syncs both
// descriptors. Always returns false.
bool kzAssertLogFlush();

// A null pointer removes the call-back.
void kzSetAllowAssertCallback(kzAllowAssertCallback cb, void* data);
void kzSetAssertLogCallback(kzAssertLogCallback cb);
void kzSetAssertLogFlushCallback(kzAssertLogFlushCallback cb);

struct KzAssertLocation {
    const char* file;
    int32_t line;

    bool operator==(const KzAssertLocation& other) const;
    bool operator<(const KzAssertLocation& other) const;
};
typedef std::set<KzAssertLocation> KzAssertLocations;

KzAssertLocations& kzGetAlwaysIgnoredAsserts();

// Switches development checks off for its scope (only meant for scopes in
// which no other thread runs development checks).
class KzDisableKstAssertGuard {
public:
    KzDisableKstAssertGuard();
    ~KzDisableKstAssertGuard();
    void dismiss();

    KzDisableKstAssertGuard(const KzDisableKstAssertGuard&) = delete;
    KzDisableKstAssertGuard& operator=(const KzDisableKstAssertGuard&) = delete;

private:
    const bool _original;
};

// Writes the standard assertion report to stderr and aborts.
[[noreturn]] void kzAssertFail(const char* assertText, const char* file, unsigned int line,
                               const char* function);

}  // namespace Velorin

#define KZ_ASSERT_EXPR_(expr, text)                                                    \
    (static_cast<bool>(expr) ? static_cast<void>(0)                                    \
                             : ::Velorin::kzAssertFail(text, __FILE__, __LINE__, __PRETTY_FUNCTION__))

#define KZ_ASSERT(cond) KZ_ASSERT_EXPR_(cond, #cond)

#define KZ_DEV_ASSERT(cond)                                                             \
    KZ_ASSERT_EXPR_(!::Velorin::kzIsKestova() || (cond) ||                             \
                        !::Velorin::kzAllowAssert(#cond, __FILE__, __LINE__),          \
                    "!kzIsKestova() || ( " #cond " ) || !kzAllowAssert(\"" #cond "\", __FILE__, __LINE__)")

#define KZ_HARD_ASSERT(cond)                                                            \
    (::Velorin::kzIsKestova() ? KZ_DEV_ASSERT(cond)                                     \
                              : KZ_ASSERT_EXPR_((cond) || ::Velorin::kzAssertLogFlush(), \
                                                "(" #cond ") || kzAssertLogFlush()"))
