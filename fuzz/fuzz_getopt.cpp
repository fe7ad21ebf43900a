// The console programs' option parser on arbitrary argument vectors and
// option strings, and the gateway split on arbitrary text. The input is cut
// at NUL bytes: the first piece is the option string, the rest are the
// arguments. Every argument lives in a buffer of its own exact size, so a
// read past an argument's end is caught.
#include "VelorinGetopt.h"
#include "VelorinToolText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            pieces.emplace_back();
        else
            pieces.back().push_back(static_cast<char>(data[i]));
    }
    if (pieces.size() > 64)
        pieces.resize(64);

    std::vector<char*> argv;
    argv.push_back(strdup("prog"));
    for (size_t i = 1; i < pieces.size(); ++i)
        argv.push_back(strdup(pieces[i].c_str()));
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    char* options = strdup(pieces[0].c_str());

    VelorinTools::resetGetopt();
    // Each call takes at least one character of an argument or ends, so the
    // loop is bounded by the bytes of the vector.
    const size_t limit = size + 2 * static_cast<size_t>(argc) + 4;
    size_t calls = 0;
    for (;;) {
        const int c = VelorinTools::getopt(argc, argv.data(), options);
        if (++calls > limit)
            abort();
        if (VelorinTools::optind < 1 || VelorinTools::optind > argc)
            abort();
        if (VelorinTools::optarg)
            (void)strlen(VelorinTools::optarg);
        if (c == -1)
            break;
    }

    for (const std::string& piece : pieces) {
        std::string host;
        int port = 0;
        VelorinTools::splitGateway(piece.c_str(), host, port);
        if (host.size() > piece.size())
            abort();
        const std::string shown = VelorinTools::printable(piece.c_str());
        if (shown.size() != piece.size())
            abort();
    }

    free(options);
    for (char* a : argv)
        free(a);
    return 0;
}
