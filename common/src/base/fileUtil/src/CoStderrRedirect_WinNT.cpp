// Windows: standard error goes to the null device for the object's life and
// is put back by the destructor.
#include "CoStderrRedirect.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

CoStderrRedirect::CoStderrRedirect()
    : savedStderr_(-1)
{
    std::fflush(stderr);
    const int null = ::_open("NUL", _O_WRONLY);
    if (null < 0)
        return;
    savedStderr_ = ::_dup(2);
    if (savedStderr_ >= 0 && ::_dup2(null, 2) != 0) {
        ::_close(savedStderr_);
        savedStderr_ = -1;
    }
    ::_close(null);
}

CoStderrRedirect::~CoStderrRedirect()
{
    if (savedStderr_ < 0)
        return;
    std::fflush(stderr);
    ::_dup2(savedStderr_, 2);
    ::_close(savedStderr_);
}
