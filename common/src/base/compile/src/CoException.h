// The one exception type of the base layers: a message, the throw site and
// optional "expert data" (details meant for support rather than end users),
// all held in fixed buffers so that throwing never allocates.
#pragma once

#include "CoExport.h"

#include <cstdarg>
#include <cstdint>
#include <exception>

namespace Velorin {

class VELORIN_API CoException : public std::exception {
public:
    static constexpr int kFileSize = 128;
    static constexpr int kWhatSize = 1600;

    CoException(int line, const char* file);
    CoException(const char* message, int line, const char* file);
    virtual ~CoException() noexcept;

    // The message (in verbose mode followed by " f:<file> l:<line>" and the
    // expert data).
    const char* what() const noexcept override;
    // Empty when there is none.
    const char* expertData() const noexcept;
    const char* fileName() const noexcept { return file_; }
    int lineNumber() const noexcept { return line_; }

    // Composes the text from msg and the printf-style expertData format (null
    // for none) and throws a copy of this object. Usual form:
    //   CoException(__LINE__, __FILE__).fire(strerror(err), "Could not flush \"%s\"", path);
    [[noreturn]] void fire(const char* msg, const char* expertData, ...)
        __attribute__((format(printf, 3, 4)));

    // Applies to exceptions composed afterwards. Also switched on at load by
    // the presence of KZ_VERBOSE_EXCEPTIONS.
    static void enableVerboseExceptions(bool enable);
    static bool verboseExceptions();

protected:
    void setWhat(const char* msg, const char* expertData, ...)
        __attribute__((format(printf, 3, 4)));
    void setWhat(const char* msg, const char* expertData, va_list args)
        __attribute__((format(printf, 3, 0)));

private:
    void setFile(const char* file);

    char file_[kFileSize];
    char what_[kWhatSize];
    int32_t line_;
    int32_t expertDataOffset_;

    static bool verbose_;
};

}  // namespace Velorin
