// Request lines from a peer: the parser must take any bytes, and every parsed
// request must write a line that parses back to the same fields. The value of
// each request also goes through the parameter-list tokenizer.

#include "CoMsg.h"
#include "rcCommand.h"
#include "rcParam.h"
#include "fuzzCheck.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Velorin;

namespace {

const rcParam::Info kThree[] = {{&rcParamString::getType(), "a"},
                                {&rcParamInt::getType(), "b"},
                                {&rcParamFloat::getType(), "c"},
                                {nullptr, nullptr}};

void roundTrip(const rcCommand& parsed)
{
    const std::string line = parsed.escapedCommand();
    check(!line.empty() && line.find('\n') == line.size() - 1);
    rcCommand back;
    for (size_t i = 0; i < line.size(); ++i)
        check(back.appendChar(line[i]) == (i + 1 == line.size()));
    check(back.type() == parsed.type());
    check(strcmp(back.object(), parsed.object()) == 0);
    check(strcmp(back.method(), parsed.method()) == 0);
    check(strcmp(back.value(), parsed.value()) == 0);
    check(back.escapedCommand() == line);

    rcParam::Array params(kThree, parsed.value());
    check(params.size() == 3);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CoMsg::setFilterLevel(CoMsg::LEVEL_UNKNOWN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rcCommand parser;
    for (size_t i = 0; i < size; ++i) {
        if (parser.appendChar(static_cast<char>(data[i]))) {
            roundTrip(parser);
            parser.reset();
        }
    }
    // The unfinished rest of the stream is a request without its LF.
    roundTrip(parser);
    return 0;
}
