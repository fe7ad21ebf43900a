// The I/O loop handler of a listening TCP socket: accepts each connection,
// optionally forks a process for it, and hands it to the subclass.
#pragma once

#include "CoIoHandler.h"
#include "CoIoTcpServerDescriptor.h"

namespace Velorin {

class CoIoTcpServerHandler : public CoIoHandler {
public:
    const CoIoDescriptor* descriptor() const override { return &descriptor_; }
    CoIoDescriptor* descriptor() override { return &descriptor_; }

    // Accepts one connection. A failure that passes (no pending connection
    // after all, out of descriptors, an aborted connection) keeps the
    // handler listening; any other failure drops it.
    bool handleRead() override;

    ~CoIoTcpServerHandler() override;

    // Wraps an accepted socket in a new descriptor for handleConnection.
    virtual bool handleSocket(int socket);
    // The subclass takes ownership of the descriptor.
    virtual bool handleConnection(CoIoTcpDescriptor* descriptor) = 0;
    // Whether each connection is served in a forked process (meant for
    // single-threaded server processes).
    virtual bool forkOnConnection() { return false; }
    virtual void preForkOnConnection() {}
    virtual void postForkOnConnection(bool /*isChild*/) {}

protected:
    CoIoTcpServerHandler(int port, int sendBufSize, int rcvBufSize);
    CoIoTcpServerHandler(int minPort, int maxPort, int sendBufSize, int rcvBufSize);

    int getPort() const { return descriptor_.getPort(); }
    // The errno of the last failed accept, 0 after a successful one.
    int lastAcceptError() const { return lastAcceptError_; }

private:
    CoIoTcpServerDescriptor descriptor_;
    int lastAcceptError_ = 0;
};

}  // namespace Velorin
