#include "VelorinToolSplit.h"

namespace VelorinTools {

std::vector<std::string> splitPathLines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

void addHostNames(const char* list, std::set<std::string>& names)
{
    if (!list)
        return;
    std::string name;
    for (const char* p = list;; ++p) {
        const char c = *p;
        if (c == '\0' || c == ',' || c == ' ') {
            if (!name.empty())
                names.insert(name);
            name.clear();
            if (c == '\0')
                break;
        } else {
            name += c;
        }
    }
}

} // namespace VelorinTools
