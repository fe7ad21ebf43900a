// Parses arbitrary bytes as a key/value configuration file and reads every
// variable back through the typed getters.
#include "CoConfigFileReader.h"
#include "CoMsg.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace {

// Feeds the input to one reader, then walks the same text again line by line to pick section and
// variable names to look up, so the lookups tend to hit what was just parsed. Messages posted
// meanwhile are dropped.
class SilentRouter : public Velorin::CoMsg::Router {
public:
    void post(const Velorin::CoMsg::Msg&) const override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, so the registered pointer stays valid between runs.
    static SilentRouter silent;
    Velorin::CoMsg::setRouter(&silent);

    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    Velorin::CoConfigFileReader reader(0);
    reader.read(in, Velorin::CoConfigFileReader::NO_OVERWRITE);

    // Probe a few names taken from the input itself.
    std::istringstream lines(text);
    std::string line, section;
    int probes = 0;
    // Section lines use up probes too: at most 64 lines are handled.
    while (std::getline(lines, line) && probes++ < 64) {
        if (!line.empty() && line[0] == '[') {
            // Drops the first and last characters unchecked: "[ab]" gives "ab", a lone "[" gives
            // "".
            section = line.substr(1, line.size() > 1 ? line.size() - 2 : 0);
            continue;
        }
        // Without '=', find returns npos and the whole line is the name.
        std::string name = line.substr(0, line.find('='));
        int i;
        unsigned u;
        bool b;
        double d;
        std::string s;
        reader.get(section.c_str(), name.c_str(), i, 0);
        reader.get(section.c_str(), name.c_str(), u, 0u);
        reader.get(section.c_str(), name.c_str(), b, false);
        reader.get(section.c_str(), name.c_str(), d, 0.0);
        reader.get(section.c_str(), name.c_str(), s, "");
        // Runs after the getters, so it can only affect later probes.
        reader.put(section.c_str(), name.c_str(), s.c_str(), 0);
    }
    return 0;
}
