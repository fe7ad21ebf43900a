// Local (AF_UNIX) stream sockets: the client end that connects to a socket
// file, and the listening end that creates it. Paths that do not fit in a
// socket address (107 characters) are refused with ENAMETOOLONG.
#pragma once

#include "CoExport.h"

#include <sys/types.h>

#include <string>

#include "CoIoDescriptor.h"

namespace Velorin {

class VELORIN_API CoIoMsgQDescriptor : public CoIoDescriptor {
public:
    CoIoMsgQDescriptor();
    // Takes ownership of an accepted socket, options unchanged.
    explicit CoIoMsgQDescriptor(int id);
    ~CoIoMsgQDescriptor() override;

    // Connects to the socket file; false with the reason as last error.
    bool open(const std::string& path);
    // The socket file path after a successful open (empty otherwise).
    const std::string& getPath() const { return _path; }

    // A local connection has no address of its own: both give "127.0.0.1".
    void getSocketIP(std::string& ipAddress) const override;
    void getPeerIP(std::string& ipAddress) const override;

protected:
    // Takes the number and applies the buffer sizes of KZ_MSGQ_BUFSIZE.
    void setIdAndOptions(int id);

    std::string _path;

private:
    CoIoMsgQDescriptor(const CoIoMsgQDescriptor&) = delete;
    CoIoMsgQDescriptor& operator=(const CoIoMsgQDescriptor&) = delete;
    bool operator==(const CoIoMsgQDescriptor&) const = delete;
};

class CoIoMsgQServerDescriptor : public CoIoMsgQDescriptor {
public:
    // Replaces a file left at `path`, binds, sets the file's permissions to
    // `mode` and listens. On failure the descriptor is invalid with the
    // reason as last error.
    CoIoMsgQServerDescriptor(const std::string& path, mode_t mode);
    // Closes the socket and removes the socket file.
    ~CoIoMsgQServerDescriptor() override;

private:
    CoIoMsgQServerDescriptor(const CoIoMsgQServerDescriptor&) = delete;
    CoIoMsgQServerDescriptor& operator=(const CoIoMsgQServerDescriptor&) = delete;
    bool operator==(const CoIoMsgQServerDescriptor&) const = delete;
};

}  // namespace Velorin
