// A discovery datagram as the discovery client handles it: taken only when
// whole, then parsed, its description read, and completed with the sender's
// address (loop-back addresses dropped from a remote server's, default port
// and database). A whole datagram always parses, and its description has a
// version; the completed description must always name a port and a
// database.
#include "CoMsg.h"
#include "CoNetwork.h"
#include "VelorinDaemonInfo.h"
#include "VelorinMulticastClient.h"
#include "VelorinMulticastProtocol.h"
#include "VelorinRecordCheck.h"
#include "rcAttrStream.h"
#include "fuzzCheck.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Velorin;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CoMsg::setFilterLevel(CoMsg::LEVEL_UNKNOWN);
    // Locality compares with the host name, which needs networking (left
    // running: its monitor thread is reported at exit, which is harmless).
    CoNetwork::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string why;
    if (!velorinWholeDatagram(text.data(), text.size(), why))
        return 0;
    VelorinMulticastProtocol::RequestType type = VelorinMulticastProtocol::REQUEST_INVALID;
    rcAttrStream stream;
    check(VelorinMulticastProtocol::parse(text.c_str(), type, stream));
    if (type < VelorinMulticastProtocol::REQUEST_DISCOVER_SERVERS ||
        type > VelorinMulticastProtocol::REQUEST_REMOVE_SERVER)
        return 0;
    check(velorinWholeDescription(stream.getStreamStr(), why));
    VelorinDaemonInfo info(stream);
    check(info.getVersionMajorNumber() >= 1);
    VelorinMulticastClient::fixVelorinDaemonInfo(info, (size & 1) ? "10.1.2.3" : "::ffff:127.0.0.1");
    check(info.getNodePort() != 0);
    check(*info.getDatabase() != '\0');
    const VelorinServerId id = info.getServerId();
    check(id.isValid());
    return 0;
}
