// Server lists ("GetDaemonList" replies) from a peer. Decoding must end after
// at most one lookup per record of the text, whatever the count says; the
// records it yields are whole descriptions (with a version) that have a node
// port and, written and read twice, settle.

#include "CoMsg.h"
#include "VelorinMulticastProtocol.h"
#include "fuzzCheck.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

VelorinDaemonInfoList roundTrip(const VelorinDaemonInfoList& list)
{
    std::string text;
    VelorinMulticastProtocol::encode(list, text);
    VelorinDaemonInfoList back;
    VelorinMulticastProtocol::decode(text, back, nullptr);
    return back;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Velorin::CoMsg::setFilterLevel(Velorin::CoMsg::LEVEL_UNKNOWN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks the database filter.
    const char* filters[] = {nullptr, "", "QUARN", "ZZ"};
    const char* filter = size > 0 ? filters[data[0] % 4] : nullptr;
    const std::string text(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);

    VelorinDaemonInfoList list;
    VelorinMulticastProtocol::decode(text, list, filter);
    check(list.size() <= Velorin::rcAttrStream::ConstIterator(Velorin::rcAttrStream(text)).getSize());
    for (const VelorinDaemonInfo& info : list) {
        check(info.getNodePort() != 0);
        check(info.getVersionMajorNumber() >= 1);
        if (filter && *filter)
            check(std::string(filter) == info.getDatabase());
    }

    const VelorinDaemonInfoList once = roundTrip(list);
    check(once.size() == list.size());
    const VelorinDaemonInfoList twice = roundTrip(once);
    check(twice == once);
    return 0;
}
