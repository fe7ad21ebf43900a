// Discovery datagrams from the network. Parsing must stay inside the text and
// end; an accepted datagram has a type of the valid range and, written again,
// parses to the same type and data.

#include "CoMsg.h"
#include "VelorinMulticastProtocol.h"
#include "fuzzCheck.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Velorin::CoMsg::setFilterLevel(Velorin::CoMsg::LEVEL_UNKNOWN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A receiver hands the datagram on as a C string.
    const std::string text(reinterpret_cast<const char*>(data), size);
    VelorinMulticastProtocol::RequestType type = VelorinMulticastProtocol::REQUEST_INVALID;
    Velorin::rcAttrStream inner;
    if (!VelorinMulticastProtocol::parse(text.c_str(), type, inner))
        return 0;
    check(type >= VelorinMulticastProtocol::REQUEST_START_OF_SERVICES &&
          type <= VelorinMulticastProtocol::REQUEST_END_OF_SERVICES);
    check(VelorinMulticastProtocol::getRequestTypeStr(type) != nullptr);

    const std::string again = VelorinMulticastProtocol::create(type, inner);
    VelorinMulticastProtocol::RequestType type2 = VelorinMulticastProtocol::REQUEST_INVALID;
    Velorin::rcAttrStream inner2;
    check(VelorinMulticastProtocol::parse(again.c_str(), type2, inner2));
    check(type2 == type);
    check(inner2.getStreamStr() == inner.getStreamStr() || inner.getStreamStr().find('\0') != std::string::npos);
    return 0;
}
