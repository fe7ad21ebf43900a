#ifndef VELORIN_CO_IO_TCP_DESCRIPTOR_H
#define VELORIN_CO_IO_TCP_DESCRIPTOR_H

#include "CoIoDescriptor.h"

#include <string>
#include <sys/socket.h>

namespace Velorin {

// A connected TCP stream. Built from a host it resolves the host, connects
// with a time-out and leaves the socket non-blocking with TCP_NODELAY set;
// built from a number it wraps an accepted connection as it is. Construction
// never throws: an empty lastError() means connected.
class CoIoTcpDescriptor : public CoIoDescriptor {
public:
    enum AddressType {
        AT_UNKNOWN = 0,
        AT_IPV4 = 1,
        AT_IPV6 = 2,
        AT_HOSTNAME = 3
    };

    // remoteHost: a host name or a numeric IPv4 or IPv6 address; buffer sizes
    // in bytes (0 keeps the system's size); connectionTimeout in seconds.
    CoIoTcpDescriptor(const char* remoteHost, int port, int sendBufSize, int rcvBufSize,
                      int connectionTimeout);
    // Takes ownership of an already connected socket, options unchanged.
    explicit CoIoTcpDescriptor(int fd);
    ~CoIoTcpDescriptor() override;

    CoIoTcpDescriptor(CoIoTcpDescriptor&&) = default;
    CoIoTcpDescriptor& operator=(CoIoTcpDescriptor&&) = default;

    int nonBlockingWrite(const void* buf, unsigned int nbyte) override;
    int nonBlockingRead(void* buf, unsigned int nbyte) override;

    // Numeric text of the local and of the peer address; the string is left
    // unchanged when the address cannot be had.
    void getSocketIP(std::string& ipAddr) const override;
    void getPeerIP(std::string& ipAddr) const override;

    // Process-wide start and end of the socket layer (nothing on POSIX).
    static void init();
    static void uninit();

protected:
    CoIoTcpDescriptor();

    void setNoDelaySocketOption(bool state);
    bool setNonBlocking(bool nonBlocking);
    void setReuseAddressSocketOption(bool state);

    void getSocketIP(sockaddr* socket, int socketLen, std::string& ipAddr) const;

    // The system's text for the current errno.
    static std::string getLastSocketErrorStr();

private:
    void connectTo(const char* remoteHost, int port, int sendBufSize, int rcvBufSize,
                   int connectionTimeout);
    void waitForConnection(const char* remoteHost, int port, int connectionTimeout);
};

} // namespace Velorin

#endif
