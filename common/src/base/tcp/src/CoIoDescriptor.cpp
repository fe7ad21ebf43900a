#include "CoIoDescriptor.h"

#include "CoMsg.h"
#include "CoMutex.h"
#include "CoTime.h"
#include "macros.h"

#include "CoSocketCompat.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#ifndef _WIN32
#include <fcntl.h>
#endif

#define IO_LOG(level) ::Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, ::Velorin::CoMsg::level)

namespace Velorin {

namespace {

std::atomic<uint64_t> s_numbersGivenUp{0};

void gaveUpNumber()
{
    s_numbersGivenUp.fetch_add(1, std::memory_order_relaxed);
}

// Waits run with poll, not select: descriptor numbers of 1024 and more are
// common in large processes and do not fit select's descriptor sets.
const uint64_t WAKE_UP_MS = 1000;

// One wait of at most timeoutMs milliseconds (the whole unsigned range is
// honoured; nothing is rounded or wrapped).
int waitFor(pollfd* fds, CoPollCount count, uint64_t timeoutMs)
{
#ifdef _WIN32
    // WSAPoll takes an int: longer waits go in slices.
    for (;;) {
        const int slice = timeoutMs > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(timeoutMs);
        const int ready = coPoll(fds, count, slice);
        if (ready != 0 || static_cast<uint64_t>(slice) == timeoutMs)
            return ready;
        timeoutMs -= static_cast<uint64_t>(slice);
    }
#else
    timespec timeout;
    timeout.tv_sec = static_cast<time_t>(timeoutMs / 1000);
    timeout.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
    return ::ppoll(fds, count, &timeout, nullptr);
#endif
}

std::string errorText(int error)
{
#ifdef _WIN32
    return coSocketErrorText(error);
#else
    char text[256];
    return ::strerror_r(error, text, sizeof(text));
#endif
}

// One receive or send that never waits and never raises SIGPIPE. Windows
// sockets of this layer are non-blocking, which stands for MSG_DONTWAIT.
long recvNow(int id, void* buf, unsigned int nbyte, int flags)
{
#ifdef _WIN32
    return ::recv(static_cast<CoSocket>(id), static_cast<char*>(buf), static_cast<int>(nbyte), flags);
#else
    return ::recv(id, buf, nbyte, flags | MSG_DONTWAIT);
#endif
}

long sendNow(int id, const void* buf, unsigned int nbyte)
{
#ifdef _WIN32
    return ::send(static_cast<CoSocket>(id), static_cast<const char*>(buf), static_cast<int>(nbyte), 0);
#else
    return ::send(id, buf, nbyte, MSG_NOSIGNAL | MSG_DONTWAIT);
#endif
}

// What select would report for a descriptor, from poll's events: readable on
// data, end of stream, hang-up or error; writable on room, hang-up or error.
bool readable(const pollfd& fd)
{
    return (fd.revents & (POLLIN | POLLPRI | POLLHUP | POLLERR)) != 0;
}

bool writable(const pollfd& fd)
{
    return (fd.revents & (POLLOUT | POLLHUP | POLLERR)) != 0;
}

// select fails with EBADF on a closed number; poll marks it instead.
bool invalidNumber(const pollfd& fd)
{
    if (fd.revents & POLLNVAL) {
        coSetLastSocketError(CO_EBADF);
        return true;
    }
    return false;
}

// The one cancel pipe of the process. stop() writes one byte to it; every
// read wait watches its read end, so one stop wakes every waiting reader and
// each re-checks its own stop flag.
class SharedCancelPipe {
public:
    static SharedCancelPipe& get()
    {
        // Made once, under the thread-safe initialisation of statics.
        static SharedCancelPipe instance;
        return instance;
    }

    int getIn() const { return _pipes[0]; }
    int getOut() const { return _pipes[1]; }

    // Consumes one wake-up byte, unless another thread is doing it.
    void flush()
    {
        CoTryLockMutexGuard guard(_flushLock);
        if (guard.isAcquired() && _pipes[0] != -1) {
            char byte;
            long n;
            do {
#ifdef _WIN32
                n = ::recv(static_cast<CoSocket>(_pipes[0]), &byte, 1, 0);
#else
                n = ::read(_pipes[0], &byte, 1);
#endif
            } while (n < 0 && coLastSocketError() == CO_EINTR);
        }
    }

    // Wakes every waiting reader.
    bool wake()
    {
        long n;
        do {
#ifdef _WIN32
            n = ::send(static_cast<CoSocket>(_pipes[1]), "*", 1, 0);
#else
            n = ::write(_pipes[1], "*", 1);
#endif
        } while (n < 0 && coLastSocketError() == CO_EINTR);
        return n == 1;
    }

private:
    SharedCancelPipe()
    {
        _pipes[0] = _pipes[1] = -1;
#ifdef _WIN32
        // Windows has no pipe that WSAPoll can watch: a loopback socket
        // pair stands for it. Winsock is started for it on its own
        // (WSAStartup counts too), outside the descriptors' user count.
        WSADATA data;
        CoSocket pair[2];
        if (::WSAStartup(MAKEWORD(2, 0), &data) != 0 || !coLoopbackSocketPair(pair)) {
            IO_LOG(postError)("Cannot create cancel pipe: %s", errorText(coLastSocketError()).c_str());
            return;
        }
        _pipes[0] = coSocketId(pair[0]);
        _pipes[1] = coSocketId(pair[1]);
#else
        int fds[2];
        if (::pipe(fds) != 0) {
            IO_LOG(postError)("Cannot create cancel pipe: %s", errorText(errno).c_str());
            return;
        }
        _pipes[0] = fds[0];
        _pipes[1] = fds[1];
        setFlags(_pipes[0]);
        setFlags(_pipes[1]);
#endif
    }

    ~SharedCancelPipe()
    {
        for (int fd : _pipes) {
            if (fd != -1) {
                coCloseSocket(fd);
            }
        }
    }

#ifndef _WIN32
    // Close-on-exec and non-blocking; a failing step is reported and the
    // pipe is used all the same.
    static void setFlags(int fd)
    {
        char text[256];
        int flags = ::fcntl(fd, F_GETFD);
        if (flags == -1) {
            IO_LOG(postWarning)("Could not get fd flag on pipe file descriptor %d: %s", fd,
                                ::strerror_r(errno, text, sizeof(text)));
            KZ_DEV_ASSERT(false);
        } else if (::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == -1) {
            IO_LOG(postWarning)("Could not set close on exec flag on pipe file descriptor %d: %s", fd,
                                ::strerror_r(errno, text, sizeof(text)));
            KZ_DEV_ASSERT(false);
        }
        flags = ::fcntl(fd, F_GETFL);
        if (flags == -1) {
            IO_LOG(postWarning)("Could not get fl flag on pipe file descriptor %d: %s", fd,
                                ::strerror_r(errno, text, sizeof(text)));
            KZ_DEV_ASSERT(false);
        } else if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) {
            IO_LOG(postWarning)("Could not set non-blocking flag on pipe file descriptor %d: %s", fd,
                                ::strerror_r(errno, text, sizeof(text)));
            KZ_DEV_ASSERT(false);
        }
    }

#endif

    int _pipes[2];
    CoMutex _flushLock;
};

// One system call moves at most this much, so that its count fits the int
// result.
unsigned int clampCount(unsigned int nbyte)
{
    return nbyte > static_cast<unsigned int>(INT_MAX) ? static_cast<unsigned int>(INT_MAX) : nbyte;
}

enum class Wait { Failed, Nothing, Ready };

// One deadline-bounded wait for `events` on `fd` or for a stop on the shared
// cancel pipe. A time-out or an interrupted wait is Nothing; fds[0] is the
// descriptor and fds[1] the cancel pipe once the wait is Ready.
Wait waitOrStop(int fd, short events, unsigned int timeoutMs, pollfd (&fds)[2])
{
    fds[0] = coPollEntry(fd, events);
    fds[1] = coPollEntry(SharedCancelPipe::get().getIn(), POLLIN);
    const int ready = waitFor(fds, 2, timeoutMs);
    if (ready < 0 || (ready > 0 && invalidNumber(fds[0]))) {
        return coLastSocketError() == CO_EINTR ? Wait::Nothing : Wait::Failed;
    }
    return ready == 0 ? Wait::Nothing : Wait::Ready;
}

} // namespace

CoIoDescriptor::CoIoDescriptor()
    : id_(INVALID_ID), stopIO_(false)
{
}

CoIoDescriptor::~CoIoDescriptor()
{
    close();
}

CoIoDescriptor::CoIoDescriptor(CoIoDescriptor&& other) noexcept
    : id_(other.id_), lastError_(std::move(other.lastError_)), stopIO_(other.stopIO_.load())
{
    if (other.id_ != INVALID_ID)
        gaveUpNumber();
    other.id_ = INVALID_ID;
}

CoIoDescriptor& CoIoDescriptor::operator=(CoIoDescriptor&& other) noexcept
{
    if (this != &other) {
        if (id_ != INVALID_ID || other.id_ != INVALID_ID)
            gaveUpNumber();
        id_ = other.id_;
        lastError_ = std::move(other.lastError_);
        stopIO_.store(other.stopIO_.load());
        other.id_ = INVALID_ID;
    }
    return *this;
}

#ifdef _WIN32
CoIoDescriptor::IoError CoIoDescriptor::getIoError()
{
    const int error = ::WSAGetLastError();
    IoError code;
    switch (error) {
    case WSAEINTR: code = IOE_INTERRUPTED; break;
    case WSAEWOULDBLOCK: code = IOE_WOULDBLOCK; break;
    case WSAENOTCONN: code = IOE_NOTCONN; break;
    case WSAECONNABORTED: code = IOE_CONNABORTED; break;
    case WSAECONNRESET: code = IOE_CONNRESET; break;
    case WSAETIMEDOUT: code = IOE_TIMEDOUT; break;
    case WSAECONNREFUSED: code = IOE_CONNREFUSED; break;
    case WSAHOST_NOT_FOUND: code = IOE_NOSUCHADDRESS; break;
    default: code = IOE_SYSTEM; break;
    }
    ::WSASetLastError(error);
    return code;
}

void CoIoDescriptor::getIoError(IoError error, char* buff, int size)
{
    if (size < 1 || buff == nullptr) {
        return;
    }
    if (error == IOE_NONE) {
        buff[0] = '\0';
        return;
    }
    int number;
    switch (error) {
    case IOE_SYSTEM: number = ::WSAGetLastError(); break;
    case IOE_INTERRUPTED: number = WSAEINTR; break;
    case IOE_WOULDBLOCK: number = WSAEWOULDBLOCK; break;
    case IOE_NOTCONN: number = WSAENOTCONN; break;
    case IOE_CONNABORTED: number = WSAECONNABORTED; break;
    case IOE_CONNRESET: number = WSAECONNRESET; break;
    case IOE_TIMEDOUT: number = WSAETIMEDOUT; break;
    case IOE_CONNREFUSED: number = WSAECONNREFUSED; break;
    case IOE_NOSUCHADDRESS: number = WSAHOST_NOT_FOUND; break;
    default: number = 0; break;
    }
    const std::string message = coSocketErrorText(number);
    ::strncpy(buff, message.c_str(), static_cast<size_t>(size));
    buff[size - 1] = '\0';
}
#else
CoIoDescriptor::IoError CoIoDescriptor::getIoError()
{
    const int error = errno;
    IoError code;
    switch (error) {
    case ENOENT: code = IOE_NOENT; break;
    case EINTR: code = IOE_INTERRUPTED; break;
    case ENXIO: code = IOE_NOSUCHADDRESS; break;
    case EBADF: code = IOE_BADF; break;
    case EAGAIN: code = IOE_WOULDBLOCK; break;
    case ECONNABORTED: code = IOE_CONNABORTED; break;
    case ECONNRESET: code = IOE_CONNRESET; break;
    case ENOTCONN: code = IOE_NOTCONN; break;
    case ETIMEDOUT: code = IOE_TIMEDOUT; break;
    case ECONNREFUSED: code = IOE_CONNREFUSED; break;
    default:
        IO_LOG(postNotice)("Unexpected errno: %d", error);
        code = IOE_SYSTEM;
        break;
    }
    // The caller may still need errno for the IOE_SYSTEM text.
    errno = error;
    return code;
}

void CoIoDescriptor::getIoError(IoError error, char* buff, int size)
{
    if (size < 1 || buff == nullptr) {
        return;
    }
    if (error == IOE_NONE) {
        buff[0] = '\0';
        return;
    }
    int number;
    switch (error) {
    case IOE_SYSTEM: number = errno; break;
    case IOE_NOENT: number = ENOENT; break;
    case IOE_BADF: number = EBADF; break;
    case IOE_INTERRUPTED: number = EINTR; break;
    case IOE_WOULDBLOCK: number = EAGAIN; break;
    case IOE_NOTCONN: number = ENOTCONN; break;
    case IOE_CONNABORTED: number = ECONNABORTED; break;
    case IOE_CONNRESET: number = ECONNRESET; break;
    case IOE_TIMEDOUT: number = ETIMEDOUT; break;
    case IOE_CONNREFUSED: number = ECONNREFUSED; break;
    case IOE_NOSUCHADDRESS: number = ENXIO; break;
    default: number = 0; break;
    }
    char text[256];
    const char* message = ::strerror_r(number, text, sizeof(text));
    ::strncpy(buff, message, static_cast<size_t>(size));
    buff[size - 1] = '\0';
}
#endif

const char* CoIoDescriptor::setLastError(IoError error)
{
    char text[256];
    getIoError(error, text, sizeof(text));
    lastError_ = text;
    return lastError_.c_str();
}

bool CoIoDescriptor::close()
{
    if (!isValid()) {
        return true;
    }
    IO_LOG(postDebug)("Closing file descriptor %d", id_);
    bool result = true;
    // An interrupted close is not repeated: the number is released either way.
    if (coCloseSocket(id_) != 0) {
#ifdef _WIN32
        if (coLastSocketError() != WSAENOTSOCK) {
            setLastError(getIoError());
            result = false;
        }
#else
        const IoError error = getIoError();
        if (error != IOE_NOENT && error != IOE_BADF) {
            setLastError(error);
            result = false;
        }
#endif
    }
    id_ = INVALID_ID;
    gaveUpNumber();
    return result;
}

uint64_t coDescriptorNumbersGivenUp()
{
    return s_numbersGivenUp.load(std::memory_order_relaxed);
}

int CoIoDescriptor::nonBlockingRead(void* buf, unsigned int nbyte)
{
    if (!isValid()) {
        setLastError(IOE_NOTCONN);
        return 0;
    }
    long n;
#ifdef _WIN32
    do {
        n = recvNow(id_, buf, clampCount(nbyte), 0);
    } while (n < 0 && coLastSocketError() == CO_EINTR);
#else
    bool socket = true;
    do {
        // Never waits, also on a socket left in blocking mode.
        n = socket ? recvNow(id_, buf, clampCount(nbyte), 0) : ::read(id_, buf, clampCount(nbyte));
        if (n < 0 && errno == ENOTSOCK && socket) {
            socket = false;
            errno = EINTR; // try again with read
        }
    } while (n < 0 && errno == EINTR);
#endif
    if (n < 0) {
        if (getIoError() == IOE_WOULDBLOCK) {
            return 0;
        }
        setLastError(IOE_SYSTEM);
        return -1;
    }
    if (n == 0 && nbyte != 0) {
        // The peer's end of stream.
        setLastError(IOE_CONNRESET);
        return -1;
    }
    return static_cast<int>(n);
}

int CoIoDescriptor::nonBlockingWrite(const void* buf, unsigned int nbyte)
{
    if (!isValid()) {
        setLastError(IOE_NOTCONN);
        return -1;
    }
    if (nbyte == 0) {
        return 0;
    }
    long n;
#ifdef _WIN32
    do {
        n = sendNow(id_, buf, clampCount(nbyte));
    } while (n < 0 && coLastSocketError() == CO_EINTR);
#else
    bool socket = true;
    do {
        // A peer that has gone must give an error, not SIGPIPE; and the
        // call never waits, also on a socket left in blocking mode.
        n = socket ? sendNow(id_, buf, clampCount(nbyte)) : ::write(id_, buf, clampCount(nbyte));
        if (n < 0 && errno == ENOTSOCK && socket) {
            socket = false;
            errno = EINTR; // try again with write
        }
    } while (n < 0 && errno == EINTR);
#endif
    if (n < 0) {
        if (getIoError() == IOE_WOULDBLOCK) {
            return 0;
        }
        setLastError(IOE_SYSTEM);
        return -1;
    }
    if (n == 0) {
        setLastError(IOE_CONNRESET);
        return -1;
    }
    return static_cast<int>(n);
}

int CoIoDescriptor::blockingRead(void* buf, unsigned int nbyte)
{
    if (!isValid()) {
        setLastError(IOE_NOTCONN);
        return -1;
    }
    stopIO_ = false;
    if (nbyte == 0) {
        return 0;
    }
    SharedCancelPipe& cancel = SharedCancelPipe::get();
    char* bytes = static_cast<char*>(buf);
    unsigned int got = 0;
    bool firstPass = true;
    for (;;) {
        if (!firstPass && stopIO_) {
            setLastError(IOE_CONNABORTED);
            return -1;
        }
        firstPass = false;

        pollfd fds[2] = {coPollEntry(id_, POLLIN), coPollEntry(cancel.getIn(), POLLIN)};
        const int ready = waitFor(fds, 2, WAKE_UP_MS);
        if (ready < 0 || (ready > 0 && invalidNumber(fds[0]))) {
            if (coLastSocketError() == CO_EINTR) {
                continue;
            }
            setLastError(IOE_SYSTEM);
            return -1;
        }
        if (ready == 0) {
            continue; // wake up once a second to look at the stop flag
        }
        if (fds[1].revents & POLLIN) {
            cancel.flush();
        }
        if (readable(fds[0])) {
            const int n = nonBlockingRead(bytes + got, nbyte - got);
            if (n < 0) {
                return -1;
            }
            got += static_cast<unsigned int>(n);
            if (got == nbyte) {
                return static_cast<int>(nbyte);
            }
        }
    }
}

int CoIoDescriptor::blockingWrite(const void* buf, unsigned int nbyte)
{
    if (!isValid()) {
        setLastError(IOE_NOTCONN);
        return -1;
    }
    stopIO_ = false;
    if (nbyte == 0) {
        return 0;
    }
    const char* bytes = static_cast<const char*>(buf);
    unsigned int sent = 0;
    int failedWaits = 0;
    // Readability is watched to see the peer close; once the peer is seen
    // sending instead, it is no longer watched, or data that nobody reads
    // here would make every wait return at once (a busy loop).
    short events = POLLIN | POLLOUT;
    for (;;) {
        if (stopIO_) {
            setLastError(IOE_CONNABORTED);
            return -1;
        }
        pollfd fd = coPollEntry(id_, events);
        const int ready = waitFor(&fd, 1, WAKE_UP_MS);
        if (ready < 0 || (ready > 0 && invalidNumber(fd))) {
            const int error = coLastSocketError();
            if (error == CO_EWOULDBLOCK) {
                if (++failedWaits < 50) {
                    CoTime::sleepMs(1);
                    continue;
                }
                char reason[256];
                getIoError(IOE_WOULDBLOCK, reason, sizeof(reason));
                // The text is kept to 79 characters.
                std::string text = "Cannot select on " + std::to_string(id_) + ": " + reason;
                if (text.size() > 79) {
                    text.resize(79);
                }
                setLastError(text);
                return -1;
            }
            if (error == CO_EINTR) {
                continue;
            }
            setLastError(IOE_SYSTEM);
            return -1;
        }
        if (ready == 0) {
            continue;
        }
        if (readable(fd)) {
            // Readable while writing: see whether the peer has closed.
            char byte;
            const long peeked = recvNow(id_, &byte, 1, MSG_PEEK);
            if (peeked == 0) {
                setLastError(IOE_CONNRESET);
                return -1;
            }
            if (peeked > 0)
                events = POLLOUT;
        }
        if (!writable(fd)) {
            continue;
        }
        if (stopIO_) {
            setLastError(IOE_CONNABORTED);
            return -1;
        }
        const int n = nonBlockingWrite(bytes + sent, nbyte - sent);
        failedWaits = 0;
        if (n < 0) {
            return -1;
        }
        sent += static_cast<unsigned int>(n);
        if (sent == nbyte) {
            return static_cast<int>(nbyte);
        }
    }
}

int CoIoDescriptor::nonBlockingReadSelect(void* buf, unsigned int nbyte, unsigned int timeoutMs)
{
    if (!isValid()) {
        setLastError(IOE_NOTCONN);
        return -1;
    }
    stopIO_ = false;
    pollfd fds[2];
    const Wait wait = waitOrStop(id_, POLLIN, timeoutMs, fds);
    if (wait != Wait::Ready) {
        if (wait == Wait::Failed) {
            setLastError(IOE_SYSTEM);
            return -1;
        }
        return 0;
    }
    if (fds[1].revents & POLLIN) {
        // Woken by stop(): the caller looks at ioStopped().
        SharedCancelPipe::get().flush();
    }
    if (readable(fds[0])) {
        return nonBlockingRead(buf, nbyte);
    }
    return 0;
}

int CoIoDescriptor::nonBlockingWriteSelect(const void* buf, unsigned int nbyte, unsigned int timeoutMs)
{
    if (!isValid()) {
        setLastError(IOE_NOTCONN);
        return -1;
    }
    pollfd fds[2];
    const Wait wait = waitOrStop(id_, POLLOUT, timeoutMs, fds);
    if (wait != Wait::Ready) {
        if (wait == Wait::Failed) {
            setLastError(IOE_SYSTEM);
            return -1;
        }
        return 0;
    }
    if (fds[1].revents & POLLIN) {
        SharedCancelPipe::get().flush();
        setLastError(IOE_CONNRESET);
        return -1;
    }
    if (writable(fds[0])) {
        return nonBlockingWrite(buf, nbyte);
    }
    return 0;
}

bool CoIoDescriptor::isActive()
{
    if (!isValid()) {
        setLastError(IOE_NOTCONN);
        return false;
    }
    char byte;
    const long n = recvNow(id_, &byte, 1, MSG_PEEK);
    if (n > 0) {
        return true;
    }
    if (n == 0) {
        setLastError(IOE_CONNRESET);
        return false;
    }
    if (getIoError() == IOE_WOULDBLOCK) {
        return true;
    }
    IO_LOG(postDebug)("%s", setLastError(IOE_SYSTEM));
    return false;
}

void CoIoDescriptor::getSocketIP(std::string&) const
{
    KZ_HARD_ASSERT(false);
}

void CoIoDescriptor::getPeerIP(std::string&) const
{
    KZ_HARD_ASSERT(false);
}

int CoIoDescriptor::readLine(char* buff, int maxLen)
{
    KZ_HARD_ASSERT(buff);
    // A buffer with no room stores nothing; the line is still consumed.
    char scratch;
    char* store = maxLen >= 1 ? buff : &scratch;
    const int last = maxLen >= 1 ? maxLen - 1 : 0;
    int count = 0;
    for (;;) {
        if (blockingRead(store + count, 1) != 1) {
            setLastError(IOE_CONNRESET);
            return 0;
        }
        if (store[count] == '\n') {
            store[count] = '\0';
            return store == buff ? count : 0;
        }
        // Once full, further characters go over the terminator's place and
        // are dropped when the newline arrives there.
        if (count < last) {
            ++count;
        }
    }
}

bool CoIoDescriptor::writeStr(const char* str)
{
    KZ_HARD_ASSERT(str);
    const size_t length = ::strlen(str);
    if (length > static_cast<size_t>(INT_MAX)) {
        return false;
    }
    return blockingWrite(str, static_cast<unsigned int>(length)) == static_cast<int>(length);
}

void CoIoDescriptor::stop()
{
    stopIO_ = true;
    if (!SharedCancelPipe::get().wake()) {
        IO_LOG(postError)("Could not cancel callIOHandler: %s", errorText(coLastSocketError()).c_str());
    }
}

void CoIoDescriptor::setSocketOption(int option, int value)
{
    if (::setsockopt(id_, SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof(value)) != 0) {
        IO_LOG(postDebug)("Can't set socket option: '%s'.", setLastError(IOE_SYSTEM));
    }
}

void CoIoDescriptor::setSendBufferSizeSocketOption(int size)
{
    setSocketOption(SO_SNDBUF, size);
}

void CoIoDescriptor::setReceiveBufferSizeSocketOption(int size)
{
    setSocketOption(SO_RCVBUF, size);
}

} // namespace Velorin
