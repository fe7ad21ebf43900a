// A private pipe that wakes a thread waiting in poll() on one descriptor, so
// that the thread can stop (the monitor threads use it).
#ifndef VELORIN_CO_CANCEL_PIPE_H
#define VELORIN_CO_CANCEL_PIPE_H

namespace Velorin {

class CoCancelPipe {
public:
    CoCancelPipe();
    // Closes what is still open.
    ~CoCancelPipe();

    // Makes the pipe, closed on exec; false (logged) when it could not be made.
    bool open();
    // Closes both ends; failures are logged.
    void close();
    bool isOpen() const { return _fds[0] != -1; }

    // Wakes the thread waiting in wait(); nothing when the pipe is not open.
    void cancel();

    // Waits up to timeoutMs for fd to become readable or for cancel(), whose
    // wake-up it consumes. Returns what poll() returned: -1 with errno set on
    // failure (EINTR included), 0 when the time ran out.
    int wait(int fd, int timeoutMs);

private:
    CoCancelPipe(const CoCancelPipe&) = delete;
    CoCancelPipe& operator=(const CoCancelPipe&) = delete;

    int _fds[2];
};

} // namespace Velorin

#endif
