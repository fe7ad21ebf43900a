// UUIDs through the RPC run-time library.
#include "CoUUID.h"

#include "CoMsg.h"

#include <windows.h>
#include <rpc.h>

namespace Velorin {
namespace CoUUID {

bool generate(std::string& uuid, std::string& errorText)
{
    UUID raw;
    const RPC_STATUS status = ::UuidCreate(&raw);
    if (status == RPC_S_UUID_NO_ADDRESS) {
        errorText = "Cannot get Ethernet hardware address.";
        return false;
    }
    if (status == RPC_S_UUID_LOCAL_ONLY)
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)("UUID will only be garanteed to be unique locally!");
    RPC_CSTR text = nullptr;
    if (::UuidToStringA(&raw, &text) != RPC_S_OK || !text) {
        if (text)
            ::RpcStringFreeA(&text);
        errorText = "Could not convert UUID to string";
        return false;
    }
    uuid.assign(reinterpret_cast<const char*>(text));
    ::RpcStringFreeA(&text);
    return true;
}

bool validate(const std::string& text)
{
    // The parser works on a terminated text: a string holding a NUL byte
    // must not pass as its shorter prefix.
    if (text.size() != 36)
        return false;
    UUID raw;
    return ::UuidFromStringA(reinterpret_cast<RPC_CSTR>(const_cast<char*>(text.c_str())), &raw) == RPC_S_OK;
}

} // namespace CoUUID
} // namespace Velorin
