// Request lines from a peer: the parser must take any bytes, and every parsed
// request must write a line that parses back to the same fields. The value of
// each request also goes through the parameter-list tokenizer. The same bytes
// fed in chunks (appendChars, chunk sizes taken from the input) must give the
// same lines as byte by byte.

#include "CoMsg.h"
#include "rcCommand.h"
#include "rcParam.h"
#include "fuzzCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Velorin;

namespace {

const rcParam::Info kThree[] = {{&rcParamString::getType(), "a"},
                                {&rcParamInt::getType(), "b"},
                                {&rcParamFloat::getType(), "c"},
                                {nullptr, nullptr}};

// The parsed fields, as one text.
std::string fields(const rcCommand& c)
{
    std::string out = std::to_string(c.type());
    for (const char* f : {c.object(), c.method(), c.value()}) {
        out += '|';
        out += f;
    }
    return out;
}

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
    std::vector<std::string> lines;
    for (size_t i = 0; i < size; ++i) {
        if (parser.appendChar(static_cast<char>(data[i]))) {
            roundTrip(parser);
            lines.push_back(fields(parser));
            parser.reset();
        }
    }
    // The unfinished rest of the stream is a request without its LF.
    roundTrip(parser);
    const std::string rest = fields(parser);

    rcCommand chunked;
    const char* bytes = reinterpret_cast<const char*>(data);
    size_t line = 0;
    for (size_t pos = 0, k = 0; pos < size; ++k) {
        const size_t chunk = std::min<size_t>(size - pos, 1 + data[k % size] % 40);
        for (const size_t end = pos + chunk; pos < end;) {
            bool complete = false;
            const size_t used = chunked.appendChars(bytes + pos, end - pos, complete);
            check(used > 0 && used <= end - pos);
            check(complete == (bytes[pos + used - 1] == '\n'));
            pos += used;
            if (complete) {
                check(line < lines.size() && fields(chunked) == lines[line++]);
                chunked.reset();
            }
        }
    }
    check(line == lines.size() && fields(chunked) == rest);
    return 0;
}
