#ifndef VELORIN_CO_IO_TCP_DESCRIPTOR_H
#define VELORIN_CO_IO_TCP_DESCRIPTOR_H

#include "CoExport.h"

#include "CoIoDescriptor.h"

#include "CoSocketCompat.h"

#include <string>

namespace Velorin {

// A connected TCP stream. Built from a host it resolves the host, connects
// with a time-out and leaves the socket non-blocking with TCP_NODELAY set;
// built from a number it wraps an accepted connection as it is. Construction
// never throws: an empty lastError() means connected.
class VELORIN_API CoIoTcpDescriptor : public CoIoDescriptor {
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

    // Process-wide start and end of the socket layer (nothing on POSIX; on
    // Windows Winsock is started by the first init and cleaned up by the
    // uninit that brings the count of users back to 0).
    static void init();
    static void uninit();

    // Host names and addresses. The throwing forms throw CoException with
    // the resolver's or the system's text; the bool forms log that text at
    // debug level and return false instead.
    //
    // Classifies a text: a numeric IPv4 or IPv6 address, a host name (dot-
    // separated labels of 1 to 63 letters, digits and inner hyphens, less than
    // 256 characters in all) or unknown (logged as a warning unless empty).
    static AddressType getAddrType(const char* sAddr);
    // The numeric text of the name's first address (IPv6 only when
    // KZ_TCP_IPV6 is set).
    static std::string getIpAddrFromHostName(const char* hostName);
    static bool getIpAddrFromHostName(const char* hostName, std::string& ipAddr);
    // The host name of an address (first label); without nameRequired an
    // address that has no name comes back as numeric text.
    static std::string getHostNameFromIpAddr(const char* ipAddr, bool nameRequired);
    static bool getHostNameFromIpAddr(const char* ipAddr, std::string& hostName, bool nameRequired);
    // The local host's name, cut at its first dot unless the domain begins
    // with ".local".
    static std::string getHostName();
    static bool getHostName(std::string& hostName);
    // The local host's address, looked up again at most once a minute.
    static std::string getLocalIP();
    static bool getLocalIP(std::string& ipAddr);
    // The next getLocalIP looks the address up again.
    static void resetCachedValues();
    // The text after a leading "::ffff:" (any case), else the text itself.
    static const char* skipIPv4InIPv6Prefix(const char* ipAddr);
    // Cuts a dotted host name to its first label; dotted numeric addresses
    // stay whole.
    static void makeDisplayableHostName(std::string& hostName);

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
