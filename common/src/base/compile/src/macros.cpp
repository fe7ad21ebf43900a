/*
 * Holds the process-wide assertion settings and acts on failed checks. The environment and the
 * development-site directory are read once, into a state that later checks consult. When a
 * development check fails, kzAllowAssert() decides whether it is ignored; on true the macro goes
 * on to kzAssertFail(), which prints the standard line and aborts. Callbacks set by the program
 * can veto the stop, take the report text or flush logs.
 */
#include "macros.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CoStackTrace.h"
#include "stdStreamSync.h"
#include "stringUtil.h"

#ifndef VELORIN_DEV_SITE_DIR
#define VELORIN_DEV_SITE_DIR "/opt/Quenvale/.kestova-site"
#endif

namespace Velorin {

namespace {

const unsigned int kDefaultStackDepth = 100;

struct AssertState {
    bool kestova = false;
    bool ignoreAll = false;
    bool stacksDisabled = false;
    unsigned int stackDepth = kDefaultStackDepth;
};

bool envPresent(const char* name)
{
    return std::getenv(name) != nullptr;
}

unsigned int parseStackDepth(const char* value)
{
    if (!value)
        return kDefaultStackDepth;
    // Parsing stops at the first non-digit: "12x" gives 12, and "abc" gives 0 and so no frames.
    // Negative or too large values, such as -5 or 300, give 256.
    long depth = std::strtol(value, nullptr, 10);  // not a number gives 0
    if (depth < 0 || depth > static_cast<long>(kCoStackTraceMaxDepth))
        return kCoStackTraceMaxDepth;
    return static_cast<unsigned int>(depth);
}

AssertState makeState()
{
    AssertState s;
    CoException::enableVerboseExceptions(envPresent("KZ_VERBOSE_EXCEPTIONS"));
    s.stacksDisabled = envPresent("KZ_DISABLE_ASSERT_STACKS");
    s.stackDepth = parseStackDepth(std::getenv("KZ_ASSERT_STACK_SIZE"));
    s.ignoreAll = envPresent("KZ_ASSERT_IGNORE_ALL");
    s.kestova = !envPresent("KZ_PROGRAM_KESTOVA_CHECK_DISABLED") &&
                access(VELORIN_DEV_SITE_DIR, F_OK) == 0;
    return s;
}

// Built on first use, which the static initialiser below makes happen at
// load; units initialised earlier that run a check get the same answer.
AssertState& state()
{
    static AssertState s = makeState();
    return s;
}

struct AssertStateAtLoad {
    AssertStateAtLoad() { state(); }
};
AssertStateAtLoad assertStateAtLoad;

// These pointers are null before any static initialiser runs, so a callback set by another unit
// during load is not overwritten.
kzAllowAssertCallback allowCallback = nullptr;
void* allowCallbackData = nullptr;
kzAssertLogCallback logCallback = nullptr;
kzAssertLogFlushCallback flushCallback = nullptr;

void report(const char* prefix, const char* assertText, const char* assertFile, int assertLine)
{
    std::string title;
    StringUtil::sprintf(title, "%sAssert: %s:%d %s", prefix, assertFile ? assertFile : "",
                        assertLine, assertText ? assertText : "");
    CoStackTracePrint(state().stackDepth, title.c_str(), logCallback);
}

}  // namespace

bool kzIsKestova()
{
    return state().kestova;
}

bool kzAllowAssert(const char* assertText, const char* assertFile, int assertLine)
{
    const AssertState& s = state();
    // Tested before the allow callback, which is therefore not asked when everything is ignored.
    if (s.ignoreAll) {
        if (!s.stacksDisabled)
            report("IGNORED ", assertText, assertFile, assertLine);
        return false;
    }
    kzAssertLogFlush();
    // A veto comes before the report, so no report is printed for it.
    if (allowCallback && !allowCallback(assertText, assertFile, assertLine, allowCallbackData))
        return false;
    if (!s.stacksDisabled)
        report("", assertText, assertFile, assertLine);
    kzAssertLogFlush();
    return true;
}

bool kzAssertLogFlush()
{
    if (flushCallback)
        flushCallback();
    // The C buffers are emptied after the callback, which may print, and before the sync, which
    // works on the descriptors.
    std::fflush(stdout);
    std::fflush(stderr);
    coSyncStandardStreams();
    // False keeps (cond) || kzAssertLogFlush() false, so KZ_HARD_ASSERT goes on to abort.
    return false;
}

void kzSetAllowAssertCallback(kzAllowAssertCallback cb, void* data)
{
    allowCallback = cb;
    allowCallbackData = data;
}

void kzSetAssertLogCallback(kzAssertLogCallback cb)
{
    logCallback = cb;
}

void kzSetAssertLogFlushCallback(kzAssertLogFlushCallback cb)
{
    flushCallback = cb;
}

bool KzAssertLocation::operator==(const KzAssertLocation& other) const
{
    return !(*this < other) && !(other < *this);
}

bool KzAssertLocation::operator<(const KzAssertLocation& other) const
{
    const char* a = file ? file : "";
    const char* b = other.file ? other.file : "";
    // Compared as text, since the same file name can sit at different addresses in different
    // units; a null name counts as empty.
    int c = std::strcmp(a, b);
    if (c != 0)
        return c < 0;
    return line < other.line;
}

KzAssertLocations& kzGetAlwaysIgnoredAsserts()
{
    // An entry holds the pointer to its file name, not a copy, so the string must outlive the
    // entry.
    static KzAssertLocations locations;
    return locations;
}

KzDisableKstAssertGuard::KzDisableKstAssertGuard() : _original(state().kestova)
{
    // A nested guard finds false and later restores false, so the checks come back only when the
    // outer guard ends. Guards must end in the reverse order of their creation.
    if (_original)
        state().kestova = false;
}

KzDisableKstAssertGuard::~KzDisableKstAssertGuard()
{
    dismiss();
}

void KzDisableKstAssertGuard::dismiss()
{
    state().kestova = _original;
}

void kzAssertFail(const char* assertText, const char* file, unsigned int line, const char* function)
{
#ifdef __GLIBC__
    const char* program = program_invocation_short_name;
#else
    const char* program = "";
#endif
    // Flushed first so that earlier output precedes the report where both streams go to one place.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s:%u: %s: Assertion `%s' failed.\n", program, file ? file : "", line,
                 function ? function : "", assertText ? assertText : "");
    std::fflush(stderr);
    std::abort();
}

}  // namespace Velorin
