// The logging facility: five levels, one process-wide filter, plain and
// verbose line formats, message families and one replaceable sink (the
// router).
//
// Call sites log through a builder that carries the source file, the line and
// the level's post function:
//
//     CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)(
//         "getDsoLocation(%s): found=%d\n", name, found);
#ifndef VELORIN_LOGGERBASE_COMSG_H
#define VELORIN_LOGGERBASE_COMSG_H

#include "CoExport.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace Velorin {

namespace CoMsg {

enum Level : int32_t {
    LEVEL_UNKNOWN = -1,
    LEVEL_USER = 0,
    LEVEL_ERROR = 1,
    LEVEL_WARN = 2,
    LEVEL_NOTICE = 3,
    LEVEL_DEBUG = 4,
    NUM_LEVELS = 5
};

constexpr const char* USER_LEVEL_STRING = "user";
constexpr const char* ERROR_LEVEL_STRING = "error";
constexpr const char* WARNING_LEVEL_STRING = "warn";
constexpr const char* NOTICE_LEVEL_STRING = "notice";
constexpr const char* DEBUGGING_LEVEL_STRING = "debug";
constexpr const char* UNKNOWN_LEVEL_STRING = "unknown";

// A message text is formatted into MAX_MESSAGE_LENGTH + 1 bytes.
constexpr int MAX_MESSAGE_LENGTH = 2047;

// One log record.
class VELORIN_API Msg {
public:
    // module is the source path; the record keeps its base name. Calls the id
    // call-back and reads the clock.
    Msg(const char* msg, const char* module, int line, Level level, const char* family);

    int getLine() const { return line_; }
    Level getLevel() const { return level_; }
    const char* getMsg() const { return msg_.c_str(); }
    int getMsgLen() const { return static_cast<int>(msg_.size()); }
    const char* getModule() const { return module_.c_str(); }
    const char* getFamily() const { return family_.c_str(); }
    int getPid() const { return pid_; }
    const timespec& getTime() const { return time_; }

    // Writes the verbose line (at most len bytes with the terminator) into
    // buff and returns buff.
    const char* format(char* buff, int len) const;

private:
    std::string msg_;
    std::string module_;
    std::string family_;
    int32_t pid_;
    int32_t line_;  // 0 or less: no line
    Level level_;
    timespec time_;  // wall clock, microsecond resolution
};

// The sink. The default router writes to standard output.
class VELORIN_API Router {
public:
    virtual ~Router();
    virtual void post(const Msg& msg) const;
    // The file the router writes, null when it writes none.
    virtual const char* logPath() const;

protected:
    // Writes one record to a stream, in the verbose format when the verbose
    // flag is on and the record has a line, else the text alone.
    void post(const Msg& msg, FILE* dest) const;
};

typedef void (*PostFn)(const char* module, int line, const char* family, const char* format, va_list args);

VELORIN_API void postUser(const char* module, int line, const char* family, const char* format, va_list args);
VELORIN_API void postError(const char* module, int line, const char* family, const char* format, va_list args);
VELORIN_API void postWarning(const char* module, int line, const char* family, const char* format, va_list args);
VELORIN_API void postNotice(const char* module, int line, const char* family, const char* format, va_list args);
VELORIN_API void postDebug(const char* module, int line, const char* family, const char* format, va_list args);
// Straight to standard output, whatever the level, filter and router.
VELORIN_API void postConsole(const char* module, int line, const char* family, const char* format, va_list args);
VELORIN_API void postShell(const char* module, int line, const char* family, const char* format, va_list args);

VELORIN_API Level filterLevel();
VELORIN_API void setFilterLevel(Level level);
// Sets the filter only while KZ_MSG_LEVEL keeps its default (unset or empty).
VELORIN_API void setDefaultFilterLevel(Level level);
VELORIN_API bool verboseFlag();
VELORIN_API void setVerboseFlag(bool verbose);
VELORIN_API void enableFamily(bool enable);
VELORIN_API bool isFamilyEnabled();

// The current router, or the default one when none is set.
VELORIN_API const Router& router();
VELORIN_API const Router& defaultRouter();
// The router is not owned and must outlive its use; null restores the
// default router.
VELORIN_API void setRouter(const Router* router);

// The id that records carry (0 until the thread manager installs its own).
VELORIN_API void setCurrentPIDCallback(int (*callback)());
VELORIN_API int callCurrentPIDCallback();

VELORIN_API const char* levelToString(Level level);
VELORIN_API Level stringToLevel(const char* name);

} // namespace CoMsg

class VELORIN_API CoMsgBuilderBase {
public:
    CoMsgBuilderBase(const char* module, int line, CoMsg::PostFn postFunction)
        : module_(module), line_(line), postFunctionCB_(postFunction) {}
    virtual ~CoMsgBuilderBase() {}

protected:
    const char* module_;
    int32_t line_;
    CoMsg::PostFn postFunctionCB_;
};

template <bool WithFamily> class CoMsgBuilder;

template <> class VELORIN_API CoMsgBuilder<false> : public CoMsgBuilderBase {
public:
    CoMsgBuilder(const char* module, int line, CoMsg::PostFn postFunction)
        : CoMsgBuilderBase(module, line, postFunction) {}
    ~CoMsgBuilder() override {}
    void operator()(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

template <> class VELORIN_API CoMsgBuilder<true> : public CoMsgBuilderBase {
public:
    CoMsgBuilder(const char* module, int line, CoMsg::PostFn postFunction)
        : CoMsgBuilderBase(module, line, postFunction) {}
    ~CoMsgBuilder() override {}
    void operator()(const char* family, const char* format, ...) const
        __attribute__((format(printf, 3, 4)));
};

} // namespace Velorin

#endif
