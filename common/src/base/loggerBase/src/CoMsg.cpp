/*
 * Filters, formats and delivers log messages. A level's post function passes its argument list to
 * the file-local post(), which drops the message when its level lies above the filter, else
 * formats it on the stack, wraps it in a Msg and hands it to the current router. The router picks
 * the plain or the verbose line and writes it to a stream. Filter, family switch, router and id
 * callback are process-wide atomics; the two environment variables live in function statics, built
 * on first use and forced into being at load. postConsole and postShell go round both filter and
 * router.
 */
#include "CoMsg.h"

#include <atomic>

#include <sys/time.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "envVar.h"
#include "macros.h"

namespace Velorin {
namespace CoMsg {

namespace {

// Buffer of a verbose line and the part of it that the line may use.
constexpr int VERBOSE_BUFFER_SIZE = 2184;
// Counts the terminator, so format() leaves at most 2174 characters. Router::post may then put a
// newline at index 2174 and a terminator at 2175, which still fit in the 2184 bytes.
constexpr int VERBOSE_LINE_SIZE = 2175;

Level computeFilterLevel();
void levelVariableChanged(void*);

// KZ_MSG_LEVEL, registered on first use; a change through the registry
// recomputes the filter.
EnvVar<std::string>& levelVariable() {
    static EnvVar<std::string> var = makeEnvVar<std::string>("KZ_MSG_LEVEL", "");
    // The comma expression makes installing the callback part of a static's initialisation, so it
    // happens once, before reg registers the variable.
    static const bool callbackSet = (var.setChangeValueCallback(&levelVariableChanged, nullptr), true);
    static RegEnvVar<std::string> reg(__FILE__, var);
    (void)callbackSet;
    return var;
}

EnvVar<bool>& verboseVariable() {
    static EnvVar<bool> var = makeEnvVar<bool>("KZ_MSG_VERBOSE", false);
    static RegEnvVar<bool> reg(__FILE__, var);
    return var;
}

// Read by every post on any thread while the application may change it:
// atomic, relaxed (a post needs no ordering with other memory).
std::atomic<Level>& filterLevelSlot() {
    static std::atomic<Level> level(computeFilterLevel());
    return level;
}

// A set but unrecognised name such as "Debug" gives LEVEL_UNKNOWN, which is -1 and so below
// LEVEL_USER (0): every filtered post is then dropped.
Level computeFilterLevel() {
    EnvVar<std::string>& var = levelVariable();
    if (var.isDefault())
        return LEVEL_NOTICE;
    return stringToLevel(var.getValue().c_str());
}

// Replaces whatever setFilterLevel() stored before; the latest writer of the slot wins.
void levelVariableChanged(void*) {
    filterLevelSlot().store(computeFilterLevel(), std::memory_order_relaxed);
}

std::atomic<bool> s_familiesEnabled(false);
// The router is swapped by the application while library threads post: an
// atomic pointer, no lock on the posting path. Release and acquire (plain
// moves on x86) so that a thread that sees a new router sees it built.
std::atomic<const Router*> s_currentRouter(nullptr);

// Initial id callback. It keeps the pointer non-null from the start, so callCurrentPIDCallback()
// can call it without a fallback.
int returnZero() {
    return 0;
}
std::atomic<int (*)()> s_currentPIDCallback(&returnZero);

// Length of text without its trailing white space.
int trimmedLength(const char* text, int length) {
    // The cast is needed because std::isspace is undefined for negative values, which bytes above
    // 0x7f give where char is signed.
    while (length > 0 && std::isspace(static_cast<unsigned char>(text[length - 1])))
        --length;
    return length;
}

// The text after the last '/', trailing '/' characters removed first; a path
// of slashes only gives "/".
std::string baseName(const char* path) {
    if (!path)
        return std::string();
    size_t end = std::strlen(path);
    // Stopping at 1 keeps one slash of "///". For "a//b//" end goes from 6 to 4, then begin walks
    // back from 4 to 3, leaving "b". An empty path skips both loops and gives an empty string.
    while (end > 1 && path[end - 1] == '/')
        --end;
    if (end == 1 && path[0] == '/')
        return "/";
    size_t begin = end;
    while (begin > 0 && path[begin - 1] != '/')
        --begin;
    return std::string(path + begin, end - begin);
}

void post(Level level, const char* module, int line, const char* family, const char* fmt, va_list args) {
    // Tested before the format is looked at, so a filtered message costs no formatting and does
    // not reach the assertion.
    if (filterLevel() < level)
        return;
    KZ_ASSERT(fmt != 0);
    char text[MAX_MESSAGE_LENGTH + 1];
    // Longer text is cut to 2047 bytes and still terminated.
    std::vsnprintf(text, sizeof text, fmt, args);
    Msg msg(text, module, line, level, family);
    router().post(msg);
}

void printToConsole(const char* family, const char* fmt, va_list args) {
    KZ_ASSERT(fmt != 0);
    // Text is printed untrimmed and a newline is added after it, unlike the router's plain line,
    // which trims first.
    if (isFamilyEnabled())
        std::printf("%s ", family ? family : "");
    std::vprintf(fmt, args);
    std::printf("\n");
}

// Registers and reads both variables at load, before any program code runs.
struct LoadTimeInit {
    // The calls matter for their side effects: they construct the function statics, which register
    // the variables and compute the first filter.
    LoadTimeInit() {
        filterLevel();
        verboseFlag();
    }
} s_loadTimeInit;

} // namespace

// Null strings become empty ones, since a std::string must not be built from null. The id callback
// runs on the constructing thread, once for each record.
Msg::Msg(const char* msg, const char* module, int line, Level level, const char* family)
    : msg_(msg ? msg : ""),
      module_(baseName(module)),
      family_(family ? family : ""),
      pid_(callCurrentPIDCallback()),
      line_(line),
      level_(level) {
    timeval now;
    gettimeofday(&now, nullptr);
    time_.tv_sec = now.tv_sec;
    // Microseconds to nanoseconds: 123456 becomes 123456000, from which format() takes 123 ms.
    time_.tv_nsec = now.tv_usec * 1000;
}

const char* Msg::format(char* buff, int len) const {
    if (!buff || len <= 0)
        return buff;
    // Passed as the precision of %.*s, so trailing white space is left out without copying the
    // text.
    const int textLength = trimmedLength(msg_.c_str(), getMsgLen());
    const time_t seconds = time_.tv_sec;
    tm broken;
    // Fills the caller's struct, so threads formatting at once do not share the static result of
    // localtime.
    localtime_r(&seconds, &broken);
    char date[32];
    char clock[32];
    // %D and %T spelled out: the Windows C run-time knows neither.
    std::strftime(date, sizeof date, "%m/%d/%y", &broken);
    std::strftime(clock, sizeof clock, "%H:%M:%S", &broken);
    const int ms = static_cast<int>(time_.tv_nsec / 1000000);
    // The two formats differ only in the family field. The id is printed unsigned, so a negative
    // one shows as a large number.
    if (isFamilyEnabled())
        std::snprintf(buff, len, "[%s] [%s] %u %s:%d %s:%s.%.3d %.*s\n", levelToString(level_), family_.c_str(),
                      static_cast<unsigned>(pid_), module_.c_str(), line_, date, clock, ms, textLength,
                      msg_.c_str());
    else
        std::snprintf(buff, len, "[%s] %u %s:%d %s:%s.%.3d %.*s\n", levelToString(level_),
                      static_cast<unsigned>(pid_), module_.c_str(), line_, date, clock, ms, textLength,
                      msg_.c_str());
    return buff;
}

Router::~Router() {}

void Router::post(const Msg& msg) const {
    post(msg, stdout);
}

const char* Router::logPath() const {
    return nullptr;
}

void Router::post(const Msg& msg, FILE* dest) const {
    if (verboseFlag() && msg.getLine() > 0) {
        char line[VERBOSE_BUFFER_SIZE];
        msg.format(line, VERBOSE_LINE_SIZE);
        // A line that was cut still ends its record.
        size_t length = std::strlen(line);
        // A cut line has lost the newline that format() puts last. The test for zero length guards
        // the index length - 1.
        if (length == 0 || line[length - 1] != '\n') {
            line[length++] = '\n';
            line[length] = '\0';
        }
        std::fputs(line, dest);
    } else {
        // Text that is empty or all white space still gives a bare newline.
        std::fprintf(dest, "%.*s\n", trimmedLength(msg.getMsg(), msg.getMsgLen()), msg.getMsg());
    }
}

// Level 0 is the lowest, so only a filter below it, such as LEVEL_UNKNOWN, stops these messages.
void postUser(const char* module, int line, const char* family, const char* format, va_list args) {
    post(LEVEL_USER, module, line, family, format, args);
}

void postError(const char* module, int line, const char* family, const char* format, va_list args) {
    post(LEVEL_ERROR, module, line, family, format, args);
}

void postWarning(const char* module, int line, const char* family, const char* format, va_list args) {
    post(LEVEL_WARN, module, line, family, format, args);
}

void postNotice(const char* module, int line, const char* family, const char* format, va_list args) {
    post(LEVEL_NOTICE, module, line, family, format, args);
}

void postDebug(const char* module, int line, const char* family, const char* format, va_list args) {
    post(LEVEL_DEBUG, module, line, family, format, args);
}

// Module and line are unused but keep the signature of PostFn, so a builder can take this function
// like the others.
void postConsole(const char*, int, const char* family, const char* format, va_list args) {
    printToConsole(family, format, args);
}

void postShell(const char*, int, const char* family, const char* format, va_list args) {
    printToConsole(family, format, args);
}

Level filterLevel() {
    return filterLevelSlot().load(std::memory_order_relaxed);
}

void setFilterLevel(Level level) {
    filterLevelSlot().store(level, std::memory_order_relaxed);
}

// Looks at the variable, not at the slot, so it also replaces a level set earlier by
// setFilterLevel().
void setDefaultFilterLevel(Level level) {
    if (levelVariable().isDefault())
        filterLevelSlot().store(level, std::memory_order_relaxed);
}

bool verboseFlag() {
    return verboseVariable().getValue();
}

void setVerboseFlag(bool verbose) {
    // Every registration of the name, read-only ones keeping their value.
    verboseVariable().setValue(verbose);
}

void enableFamily(bool enable) {
    s_familiesEnabled.store(enable, std::memory_order_relaxed);
}

bool isFamilyEnabled() {
    return s_familiesEnabled.load(std::memory_order_relaxed);
}

const Router& defaultRouter() {
    // Messages posted from static destructors still find this router.
    static const Router* instance = new Router;  // never destroyed
    return *instance;
}

const Router& router() {
    // Loaded once into a local, so a swap between the test and the use cannot turn the result
    // null.
    const Router* current = s_currentRouter.load(std::memory_order_acquire);
    const Router* router = current ? current : &defaultRouter();
    KZ_ASSERT(router);
    return *router;
}

void setRouter(const Router* router) {
    // A thread that loaded the old pointer just before may still be inside that router after this
    // returns; its owner must allow for that before destroying it.
    s_currentRouter.store(router, std::memory_order_release);
}

// Null keeps the installed callback. Either way the current one is called at once and its result
// dropped.
void setCurrentPIDCallback(int (*callback)()) {
    if (callback)
        s_currentPIDCallback.store(callback, std::memory_order_relaxed);
    s_currentPIDCallback.load(std::memory_order_relaxed)();
}

int callCurrentPIDCallback() {
    int (*currentPIDCallback)() = s_currentPIDCallback.load(std::memory_order_relaxed);
    KZ_ASSERT(currentPIDCallback);
    return currentPIDCallback();
}

const char* levelToString(Level level) {
    switch (level) {
    case LEVEL_USER:
        return USER_LEVEL_STRING;
    case LEVEL_ERROR:
        return ERROR_LEVEL_STRING;
    case LEVEL_WARN:
        return WARNING_LEVEL_STRING;
    case LEVEL_NOTICE:
        return NOTICE_LEVEL_STRING;
    case LEVEL_DEBUG:
        return DEBUGGING_LEVEL_STRING;
    default:
        return UNKNOWN_LEVEL_STRING;
    }
}

// Compares whole names and letter case, so "warning" and "USER" do not match. Going through
// levelToString() keeps one table of names for both directions.
Level stringToLevel(const char* name) {
    if (!name)
        return LEVEL_UNKNOWN;
    for (int level = LEVEL_USER; level < NUM_LEVELS; ++level)
        if (std::strcmp(name, levelToString(static_cast<Level>(level))) == 0)
            return static_cast<Level>(level);
    return LEVEL_UNKNOWN;
}

} // namespace CoMsg

void CoMsgBuilder<false>::operator()(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    // No filtering here: the post function decides. It must finish with args before it returns, as
    // va_end follows.
    postFunctionCB_(module_, line_, "-", format, args);
    va_end(args);
}

void CoMsgBuilder<true>::operator()(const char* family, const char* format, ...) const {
    va_list args;
    va_start(args, format);
    postFunctionCB_(module_, line_, family, format, args);
    va_end(args);
}

} // namespace Velorin
