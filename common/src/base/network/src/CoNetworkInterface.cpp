/*
 * Holds the value type for one interface address and translates its attribute bits to and from
 * text. An object is filled once by the constructor and from then on only read and compared. The
 * text functions are static and need no object: the plural form splits a bit mask and asks the
 * singular form for the word of each bit.
 */
#include "CoNetworkInterface.h"

#include <cstring>

namespace Velorin {

CoNetworkInterface::CoNetworkInterface(const char* name, unsigned int attributes, const char* ip,
                                       const char* netmask, unsigned int throughput)
    : _name(name ? name : ""),
      _attributes(static_cast<int>(attributes)),
      _ip(ip ? ip : ""),
      _netmask(netmask ? netmask : ""),
      _throughput(throughput)
{
}

bool CoNetworkInterface::operator==(const CoNetworkInterface& other) const
{
    // The two numbers are compared first, so the strings are looked at only when both match.
    return _attributes == other._attributes && _throughput == other._throughput && _name == other._name &&
           _ip == other._ip && _netmask == other._netmask;
}

std::string CoNetworkInterface::getAttributeStr(Attributes attribute)
{
    switch (attribute) {
    case ATTRIBUTES_NONE: return "none";
    case ATTRIBUTES_LOOPBACK: return "loopback";
    case ATTRIBUTES_IPV4: return "ipv4";
    case ATTRIBUTES_IPV6: return "ipv6";
    case ATTRIBUTES_MULTICAST: return "multicast";
    case ATTRIBUTES_GATEWAY: return "gateway";
    case ATTRIBUTES_ANY: return "any";
    }
    // Reached by a value that is no single named constant, such as 3.
    return std::string();
}

std::string CoNetworkInterface::getAttributesStr(unsigned int attributes)
{
    // Both special values must be tested before the loop, which would otherwise spell out all 32
    // bits for one and return an empty text for the other.
    if (attributes == ATTRIBUTES_ANY)
        return "any";
    if (attributes == ATTRIBUTES_NONE)
        return "none";
    std::string text;
    bool first = true;
    // For example, 10 is 2 + 8, so bits 1 and 3 give "ipv4|multicast".
    for (unsigned int bit = 0; bit < 32; ++bit) {
        const unsigned int value = 1u << bit;
        if (!(attributes & value))
            continue;
        if (!first)
            text += '|';
        first = false;
        text += getAttributeStr(static_cast<Attributes>(value));
    }
    return text;
}

CoNetworkInterface::Attributes CoNetworkInterface::getAttributeFromStr(const char* text)
{
    if (!text)
        return ATTRIBUTES_NONE;
    static const struct {
        const char* word;
        Attributes value;
    } words[] = {{"loopback", ATTRIBUTES_LOOPBACK},
                 {"ipv4", ATTRIBUTES_IPV4},
                 {"ipv6", ATTRIBUTES_IPV6},
                 {"multicast", ATTRIBUTES_MULTICAST},
                 {"any", ATTRIBUTES_ANY}};
    for (const auto& w : words)
        if (std::strcmp(text, w.word) == 0)
            return w.value;
    return ATTRIBUTES_NONE;
}

} // namespace Velorin
