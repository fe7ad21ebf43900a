// The lists the server tools split: the lines of a path file and the host
// names of -h. Every piece must be a non-empty slice of the input holding
// no separator, and the pieces must cover every byte that is not one.
#include "VelorinToolSplit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    size_t kept = 0;
    for (const std::string& line : VelorinTools::splitPathLines(text)) {
        if (line.empty() || line.find('\n') != std::string::npos)
            abort();
        kept += line.size();
    }
    size_t newlines = 0;
    for (char c : text)
        newlines += c == '\n';
    if (kept + newlines != text.size())
        abort();

    // The option argument ends at its first NUL, as an argument does.
    std::set<std::string> names;
    VelorinTools::addHostNames(text.c_str(), names);
    for (const std::string& name : names) {
        if (name.empty() || name.find_first_of(", ") != std::string::npos || text.find(name) == std::string::npos)
            abort();
    }
    return 0;
}
