// A base that gives an object a last-error text: a failing operation calls
//     setModule(__FILE__, __LINE__).postError("Could not open %s", path);
// and its caller reads lastError(). Every error is also posted to the current
// router at the error level (whatever the filter), unless the logger is
// silent. Not safe for concurrent use on one object.
#ifndef VELORIN_LOGGERBASE_COLASTERRLOGGER_H
#define VELORIN_LOGGERBASE_COLASTERRLOGGER_H

#include <memory>
#include <string>

namespace Velorin {

class CoLastErrLogger {
public:
    CoLastErrLogger();
    explicit CoLastErrLogger(bool silent);
    CoLastErrLogger(const CoLastErrLogger& other);
    CoLastErrLogger(CoLastErrLogger&& other) noexcept;
    virtual ~CoLastErrLogger();

    CoLastErrLogger& operator=(const CoLastErrLogger& other);
    CoLastErrLogger& operator=(CoLastErrLogger&& other) noexcept;

    bool hasError() const;
    // "" when there is none.
    const std::string& lastError() const;
    void clearLastError() const;
    const CoLastErrLogger& setModule(const char* file, int line) const;
    void postError(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    // Takes the module, line and last error of other (not its silence).
    void assignError(const CoLastErrLogger& other) const;
    void setSilentMode(bool silent) const;
    bool getSilentMode() const;

private:
    struct Imp {
        std::string _module;
        std::string _error;
        bool _silent = false;
        int _line = 0;
    };

    Imp& record() const;

    // Created on first need.
    mutable std::unique_ptr<Imp> _imp;
};

} // namespace Velorin

#endif
