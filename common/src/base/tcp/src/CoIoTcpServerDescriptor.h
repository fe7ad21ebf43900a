// A listening TCP socket: on a given port, on the first free port of a
// range, or on a port that the operating system chooses; over IPv6 with IPv4
// traffic taken on the same socket unless a family is switched off
// (KZ_TCP_DISABLE_IPV4, KZ_TCP_DISABLE_IPV6).
//
// Port arguments: 0 means no socket; -1 means any port (with the range also
// -1 the system chooses it); a positive value is that port; a value below -1
// starts a search at its absolute value. A range end of -1 means 49152
// (first) or 65535 (last). SO_REUSEADDR is set only when no search is made.
#pragma once

#include "CoIoTcpDescriptor.h"

namespace Velorin {

class CoIoTcpServerDescriptor : public CoIoTcpDescriptor {
public:
    CoIoTcpServerDescriptor(int requestedPort, int sendBufSize, int rcvBufSize);
    CoIoTcpServerDescriptor(int minPort, int maxPort, int sendBufSize, int rcvBufSize);
    ~CoIoTcpServerDescriptor() override;

    CoIoTcpServerDescriptor(CoIoTcpServerDescriptor&& other) noexcept;
    CoIoTcpServerDescriptor& operator=(CoIoTcpServerDescriptor&& other) noexcept;

    // The bound port; -1 when nothing is bound (or the single port asked for
    // when that failed).
    int getPort() const { return port_; }

    // Chooses the families from the environment and opens, binds and listens.
    bool initPort(int requestedPort, int sendBufSize, int rcvBufSize, int minPort, int maxPort);
    bool initPort(int requestedPort, int sendBufSize, int rcvBufSize, int minPort, int maxPort, bool isIPv6,
                  bool alsoTryOther);

private:
    CoIoTcpServerDescriptor(const CoIoTcpServerDescriptor&) = delete;
    CoIoTcpServerDescriptor& operator=(const CoIoTcpServerDescriptor&) = delete;
    bool operator==(const CoIoTcpServerDescriptor&) const = delete;

    // Closes the socket, keeping the last error; returns false.
    bool failAndClose();

    int32_t port_;
};

}  // namespace Velorin
