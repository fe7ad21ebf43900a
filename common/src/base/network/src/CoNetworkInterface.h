// One active address of a local network interface: the interface name, its
// attributes, the address and netmask in numeric text and a nominal
// throughput.
#ifndef VELORIN_CO_NETWORK_INTERFACE_H
#define VELORIN_CO_NETWORK_INTERFACE_H

#include <string>

namespace Velorin {

class CoNetworkInterface {
public:
    enum Attributes : unsigned int {
        ATTRIBUTES_NONE = 0,
        ATTRIBUTES_LOOPBACK = 1,
        ATTRIBUTES_IPV4 = 2,
        ATTRIBUTES_IPV6 = 4,
        ATTRIBUTES_MULTICAST = 8,
        ATTRIBUTES_GATEWAY = 16,
        ATTRIBUTES_ANY = 0xFFFFFFFF
    };

    // A null text becomes the empty string.
    CoNetworkInterface(const char* name, unsigned int attributes, const char* ip, const char* netmask,
                       unsigned int throughput);

    const char* getName() const { return _name.c_str(); }
    int getAttributes() const { return _attributes; }
    const char* getIP() const { return _ip.c_str(); }
    const char* getNetmask() const { return _netmask.c_str(); }
    unsigned int getThroughput() const { return _throughput; }

    // Every field equal.
    bool operator==(const CoNetworkInterface& other) const;
    bool operator!=(const CoNetworkInterface& other) const { return !(*this == other); }

    // The word of one value ("loopback", "ipv4", ...), or "" for any other
    // value.
    static std::string getAttributeStr(Attributes attribute);
    // "any" for all bits, "none" for 0, otherwise the words of the set bits
    // from the lowest up, joined by '|'.
    static std::string getAttributesStr(unsigned int attributes);
    // "loopback", "ipv4", "ipv6", "multicast" and "any"; every other text
    // (and null) gives ATTRIBUTES_NONE.
    static Attributes getAttributeFromStr(const char* text);

private:
    std::string _name;
    int _attributes;
    std::string _ip;
    std::string _netmask;
    unsigned int _throughput;
};

} // namespace Velorin

#endif
