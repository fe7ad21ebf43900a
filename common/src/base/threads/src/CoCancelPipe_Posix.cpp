// The cancel pipe of the monitor threads.
#include "CoCancelPipe.h"

#include "CoMsg.h"
#include "macros.h"
#include "CoPosixUtil.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

// Ends a poll() early by writing a byte into a private pipe that is polled beside the caller's
// descriptor. cancel() writes to end 1; wait() polls end 0 and takes the byte out again. An end
// holding -1 is not open, a mark kept by the constructor, open() and close().
#define CP_LOG(level) ::Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, ::Velorin::CoMsg::level)

namespace Velorin {

namespace {

} // namespace

CoCancelPipe::CoCancelPipe()
{
    _fds[0] = _fds[1] = -1;
}

CoCancelPipe::~CoCancelPipe()
{
    close();
}

bool CoCancelPipe::open()
{
    KZ_DEV_ASSERT(!isOpen());
    if (::pipe(_fds) != 0) {
        CP_LOG(postError)("Cannot create cancel pipe: %s", systemErrorText(errno).c_str());
        _fds[0] = _fds[1] = -1;
        KZ_DEV_ASSERT(!"Cannot create cancel pipe");
        return false;
    }
    if (!setCloseOnExec(_fds[0]) || !setCloseOnExec(_fds[1])) {
        CP_LOG(postWarning)("Could not set close on exec flag on pipe file descriptor: %s",
                            systemErrorText(errno).c_str());
        KZ_DEV_ASSERT(!"Could not set close on exec flag on pipe file descriptor");
    }
    return true;
}

void CoCancelPipe::close()
{
    for (int i = 0; i < 2; ++i) {
        if (_fds[i] == -1)
            continue;
        if (::close(_fds[i]) != 0) {
            CP_LOG(postError)("Could not close cancel pipe %d: %s", i, systemErrorText(errno).c_str());
            KZ_DEV_ASSERT(!"Could not close cancel pipe");
        }
        // Reset even when closing failed, so that the destructor does not close the same number
        // again.
        _fds[i] = -1;
    }
}

void CoCancelPipe::cancel()
{
    if (_fds[1] == -1)
        return;
    static const char byte = '*';
    // The byte stays in the pipe until read, so a cancel that comes before wait() still ends it at
    // once; two cancels end two waits.
    if (::write(_fds[1], &byte, 1) != 1) {
        CP_LOG(postError)("%s: Could not cancel thread", systemErrorText(errno).c_str());
        KZ_DEV_ASSERT(!"Could not cancel thread");
    }
}

int CoCancelPipe::wait(int fd, int timeoutMs)
{
    pollfd fds[2];
    fds[0].fd = fd;
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    fds[1].fd = _fds[0];
    fds[1].events = POLLIN;
    fds[1].revents = 0;
    const int n = ::poll(fds, 2, timeoutMs);
    // n is 1 for a cancel alone, 2 when fd is ready too. On failure no read runs, so poll()'s
    // errno survives.
    if (n > 0 && (fds[1].revents & POLLIN)) {
        char byte;
        (void)!::read(_fds[0], &byte, 1);
    }
    return n;
}

} // namespace Velorin
