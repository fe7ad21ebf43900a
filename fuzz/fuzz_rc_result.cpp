// Reply lines from a peer: any bytes parse, and a parsed reply writes a line
// that parses back to the same code and value.

#include "rcResult.h"
#include "fuzzCheck.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Velorin;

namespace {

void roundTrip(const rcResult& parsed)
{
    const std::string line = parsed.escapedCommand();
    check(!line.empty() && line.find('\n') == line.size() - 1);
    rcResult back;
    for (size_t i = 0; i < line.size(); ++i)
        check(back.appendChar(line[i]) == (i + 1 == line.size()));
    check(back.code() == parsed.code());
    check(back.value() == parsed.value());
    check(back.escapedCommand() == line);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rcResult parser;
    for (size_t i = 0; i < size; ++i) {
        if (parser.appendChar(static_cast<char>(data[i]))) {
            roundTrip(parser);
            parser.reset();
        }
    }
    roundTrip(parser);
    return 0;
}
