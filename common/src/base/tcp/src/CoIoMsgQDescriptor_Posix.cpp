/*
 * Opens and tears down both ends of a local stream connection over a socket file. Both ends turn
 * the path into an address through one helper, which reports an error number instead of touching a
 * descriptor. The connecting end closes what it held, then creates a socket and connects it. The
 * listening end does all its work in the constructor and keeps the number and path only once
 * listening has begun, so its destructor removes a file only after a complete setup.
 */
#include "CoIoMsgQDescriptor.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

#include "CoMsg.h"
#include "envVar.h"
#include "osEnv.h"

namespace Velorin {

namespace {

EnvVar<int> s_connQueueSize = makeEnvVar<int>("KZ_MSG_Q_CONN_QUEUE_SIZE", 100);
RegEnvVar<int> s_regConnQueueSize(__FILE__, s_connQueueSize);

// KZ_MSGQ_BUFSIZE: socket buffer sizes in KiB, 0 for the system's; read at
// load.
int readBufferSize() {
    // For example, 64 gives 65536 bytes, and 3000000 would be 3072000000 and is cut to INT_MAX.
    // Text without a leading number, or a negative value, counts as 0.
    const char* text = OsEnv::getVariable("KZ_MSGQ_BUFSIZE");
    if (!text)
        return 0;
    int64_t kib = strtol(text, nullptr, 10);
    int64_t bytes = kib * 1024;
    if (bytes > INT_MAX)
        bytes = INT_MAX;
    return bytes < 0 ? 0 : static_cast<int>(bytes);
}
const int s_bufferSize = readBufferSize();

#define LOG_DEBUG CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)

// Fills a socket address with the whole path, or gives the error number
// that refuses it: a path that does not fit in the address (it would be
// cut, and name another file) or holds a NUL, or an empty one (which would
// name an abstract address instead of a file).
int makeAddress(const std::string& path, sockaddr_un& addr) {
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty())
        return ENOENT;
    if (path.find('\0') != std::string::npos)
        return EINVAL;
    // An equal length is refused too, since one byte must stay for the terminator, which the
    // memset above has already put there. With a 108-byte sun_path, 107 characters fit.
    if (path.size() >= sizeof addr.sun_path)
        return ENAMETOOLONG;
    memcpy(addr.sun_path, path.data(), path.size());
    return 0;
}

}  // namespace

CoIoMsgQDescriptor::CoIoMsgQDescriptor() {}

CoIoMsgQDescriptor::CoIoMsgQDescriptor(int id) {
    setId(id);
}

CoIoMsgQDescriptor::~CoIoMsgQDescriptor() {
    close();
}

void CoIoMsgQDescriptor::setIdAndOptions(int id) {
    setId(id);
    // The number is set first because the option setters take only a size and work on the
    // descriptor already held.
    if (s_bufferSize != 0) {
        setSendBufferSizeSocketOption(s_bufferSize);
        setReceiveBufferSizeSocketOption(s_bufferSize);
    }
}

void CoIoMsgQDescriptor::getSocketIP(std::string& ipAddress) const {
    ipAddress = "127.0.0.1";
}

void CoIoMsgQDescriptor::getPeerIP(std::string& ipAddress) const {
    ipAddress = "127.0.0.1";
}

bool CoIoMsgQDescriptor::open(const std::string& path) {
    close();
    _path.clear();
    sockaddr_un addr;
    int err = makeAddress(path, addr);
    if (err != 0) {
        // IOE_SYSTEM carries no number of its own, so the reason goes through errno.
        errno = err;
        setLastError(IOE_SYSTEM);
        LOG_DEBUG("Could not connect to socket pipe file '%s': %s", path.c_str(), lastError().c_str());
        return false;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        setLastError(IOE_SYSTEM);
        LOG_DEBUG("Could not create socket: %s", lastError().c_str());
        return false;
    }
    setIdAndOptions(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        setLastError(IOE_SYSTEM);
        LOG_DEBUG("Could not connect to socket pipe file '%s': %s", addr.sun_path, lastError().c_str());
        return false;
    }
    _path = path;
    return true;
}

CoIoMsgQServerDescriptor::CoIoMsgQServerDescriptor(const std::string& path, mode_t mode) {
    sockaddr_un addr;
    int err = makeAddress(path, addr);
    if (err != 0) {
        errno = err;
        setLastError(IOE_SYSTEM);
        LOG_DEBUG("Could not bind to socket pipe file '%s': %s", path.c_str(), lastError().c_str());
        return;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        setLastError(IOE_SYSTEM);
        return;
    }
    bool bound = false;
    auto fail = [&](const char* format) {
        // The error text must be taken before the close and unlink below, which may change errno.
        setLastError(IOE_SYSTEM);
        LOG_DEBUG(format, path.c_str(), lastError().c_str());
        ::close(fd);
        // Do not leave behind a socket file that nobody serves.
        if (bound)
            ::unlink(addr.sun_path);
    };
    // bind refuses a path that already exists, so a leftover file has to go first; ENOENT just
    // means there was none.
    if (::unlink(addr.sun_path) != 0 && errno != ENOENT) {
        fail("Could not remove existing pipe file '%s': %s");
        return;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        fail("Could not bind to socket pipe file '%s': %s");
        return;
    }
    // From here on the file is this socket's own, so a later failure removes it.
    bound = true;
    // Clients cannot connect before listen, so the mode is in place by the first connection.
    if (::chmod(addr.sun_path, mode) != 0) {
        fail("Could not change permission on socket pipe file '%s': %s");
        return;
    }
    if (::listen(fd, s_connQueueSize.getValue()) != 0) {
        fail("Could not listen on socket pipe file '%s': %s");
        return;
    }
    _path = path;
    setIdAndOptions(fd);
}

CoIoMsgQServerDescriptor::~CoIoMsgQServerDescriptor() {
    close();
    // The path is empty when the constructor failed, and then no file is touched.
    if (!_path.empty()) {
        if (::unlink(_path.c_str()) != 0 && errno != ENOENT)
            LOG_DEBUG("Could not remove existing pipe file '%s' (as root): %s", _path.c_str(), strerror(errno));
        _path.clear();
    }
}

}  // namespace Velorin
