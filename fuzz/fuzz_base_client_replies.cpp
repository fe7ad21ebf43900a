// Replies of the base service from a peer: every reader accepts any bytes,
// never takes more entries than it may, and leaves its outputs as promised.

#include "CoMsg.h"
#include "VelorinBaseClientReplies.h"
#include "fuzzCheck.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// Malformed replies are logged as errors: keep the run quiet.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Velorin::CoMsg::setFilterLevel(Velorin::CoMsg::LEVEL_UNKNOWN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A reply value ends at its first NUL.
    std::string reply(reinterpret_cast<const char*>(data), size);
    reply = reply.c_str();
    std::string error;

    int major = -7, minor = -7;
    if (!VelorinBaseClientReplies::version(reply, major, minor, error))
        check(major == -7 && minor == -7 && !error.empty());

    const unsigned sources = size % 5;
    VelorinStrList paths;
    paths.push_back("kept");
    if (VelorinBaseClientReplies::paths(reply, sources, paths, error))
        check(paths.size() <= sources);
    else
        check(paths.size() == 1);

    std::vector<VelorinPathTranslationGroup> groups(1);
    if (VelorinBaseClientReplies::groups(reply, groups, error))
        check(groups.size() <= reply.size());
    else
        check(groups.empty());

    std::vector<VelorinHostTranslation> hosts(1);
    if (VelorinBaseClientReplies::hostTranslations(reply, hosts, error))
        check(hosts.size() <= reply.size());
    else
        check(hosts.empty());

    std::vector<VelorinOsTypeTranslation> types(1);
    if (VelorinBaseClientReplies::osTypeTranslations(reply, types, error))
        check(types.size() <= reply.size());
    else
        check(types.empty());
    return 0;
}
