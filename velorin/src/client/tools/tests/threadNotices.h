// The library's threads post "Registered thread '<name>' [ <id> ]" at notice
// level when they first run, which is whenever the system gets round to
// them: a tool that shows notices prints these lines anywhere among its
// own. Checks of where a tool's own lines stand look at the output without
// them.
#pragma once

#include <string>

namespace VelorinTest {

inline bool isThreadNotice(const std::string& line)
{
    static const std::string head = "Registered thread '";
    return line.compare(0, head.size(), head) == 0 && line.size() > head.size() + 2 &&
           line.compare(line.size() - 2, 2, " ]") == 0;
}

inline std::string withoutThreadNotices(const std::string& out)
{
    std::string kept;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        end = end == std::string::npos ? out.size() : end + 1;
        const std::string line = out.substr(start, end - start);
        const size_t text = line.size() - (line.back() == '\n' ? 1 : 0);
        if (!isThreadNotice(line.substr(0, text)))
            kept += line;
        start = end;
    }
    return kept;
}

} // namespace VelorinTest
