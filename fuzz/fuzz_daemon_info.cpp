// Server descriptions from a peer (datagram data, list entries, the reply of
// "GetDaemonInfo"). Reading never fails and stays inside the text; a record
// written and read back twice settles, and its identity and order helpers
// work on whatever was read.

#include "CoMsg.h"
#include "VelorinDaemonInfo.h"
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
    const std::string text(reinterpret_cast<const char*>(data), size);
    const VelorinDaemonInfo info{Velorin::rcAttrStream(text)};
    for (unsigned i = 0; i <= VelorinDaemonInfo::MAX_IPS; ++i) {
        check(info.getMetadataIP(i) != nullptr);
        check(info.getDataIP(i) != nullptr);
    }
    check(*info.getMetadataIP(VelorinDaemonInfo::MAX_IPS) == '\0');

    const VelorinDaemonInfo once(info.toAttrStream());
    const VelorinDaemonInfo twice(once.toAttrStream());
    check(twice == once);
    check(!(once < twice) && !(twice < once));

    const VelorinServerId id = info.getServerId();
    check(id.getId() != nullptr);
    check(std::string(id.getStorageId()) == info.getStorageId());
    return 0;
}
