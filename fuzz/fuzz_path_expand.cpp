// Path expansion's '$' scanning: any text, with both separator sets, against
// a small table of variables. A result must never exceed what the input and
// the values can make, and a refused name must be longer than the limit.
#include "CoPathExpand.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool windowsSeparators = data[0] & 1;
    const size_t limit = 1 + (data[0] >> 1); // 1 to 128
    const std::string in(reinterpret_cast<const char*>(data + 1), size - 1);
    auto separator = [windowsSeparators](char c) { return c == '/' || (windowsSeparators && c == '\\'); };
    auto lookup = [](const std::string& name) -> const char* {
        if (name == "TEMP")
            return "D:\\work";
        if (name == "HOME")
            return "/home/user";
        if (name == "EMPTY")
            return "";
        return nullptr;
    };
    std::string out;
    const Velorin::PathExpandResult r = Velorin::expandPathVariables(in, out, separator, lookup, limit);
    if (r.status == Velorin::PathExpandResult::OK && out.size() > in.size() * 11)
        std::abort();
    if (r.status == Velorin::PathExpandResult::NAME_TOO_LONG && r.variable.size() != limit)
        std::abort();
    return 0;
}
