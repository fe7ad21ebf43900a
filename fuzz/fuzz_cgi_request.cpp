// Parses arbitrary bytes as a CGI query string, as a form-encoded POST body
// read from standard input, and as command-line pairs.
#include "CoCGIUtil.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using Velorin::CoCGIUtil::CmdLine;
using Velorin::CoCGIUtil::VariableMap;

namespace {

// Every stored value must come from the input: never longer than it.
void check(const VariableMap& vars, size_t size)
{
    for (const auto& kv : vars) {
        if (kv.first.size() > size || kv.second.size() > size)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The environment holds C strings: stop at the first NUL.
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();

    VariableMap vars;
    setenv("REQUEST_METHOD", "GET", 1);
    setenv("QUERY_STRING", text.c_str(), 1);
    CmdLine::getVars(vars);
    check(vars, text.size());

    // The same bytes as a POST body on standard input.
    FILE* body = tmpfile();
    if (body) {
        fwrite(data, 1, size, body);
        fflush(body);
        rewind(body);
        const int saved = dup(STDIN_FILENO);
        dup2(fileno(body), STDIN_FILENO);
        fclose(body);
        setenv("REQUEST_METHOD", "POST", 1);
        setenv("CONTENT_TYPE", "application/x-www-form-urlencoded", 1);
        setenv("CONTENT_LENGTH", std::to_string(size).c_str(), 1);
        VariableMap posted;
        CmdLine::getVars(posted);
        dup2(saved, STDIN_FILENO);
        close(saved);
    }

    char prog[] = "prog";
    std::string arg = text;
    char* argv[] = {prog, &arg[0]};
    VariableMap pairs;
    CmdLine::makePairs(pairs, 2, argv);
    check(pairs, text.size());
    return 0;
}
