#include "VelorinGetopt.h"

#include <cstring>

namespace VelorinTools {

int optind = 1;
char* optarg = nullptr;

namespace {
// Position inside the option group being read; null when none is open.
char* s_position = nullptr;
} // namespace

void resetGetopt()
{
    optind = 1;
    optarg = nullptr;
    s_position = nullptr;
}

int getopt(int argc, char** argv, const char* options)
{
    if (!options)
        options = "";
    if (s_position && *++s_position == '\0')
        s_position = nullptr;

    if (!s_position) {
        if (optind < 1)
            optind = 1;
        if (optind >= argc || !argv || !argv[optind])
            return -1;
        char* arg = argv[optind];
        if (arg[0] != '-' && arg[0] != '/') {
            // Not an option: left for the caller.
            optarg = nullptr;
            return -1;
        }
        ++optind;
        if (std::strcmp(arg, "-") == 0 || std::strcmp(arg, "--") == 0) {
            optarg = nullptr;
            return -1;
        }
        s_position = arg + 1;
    }

    const char c = *s_position;
    if (c == ':') {
        s_position = nullptr;
        return '?';
    }
    // A group that ends right after its '/' or '-' holds no option character.
    const char* spec = c == '\0' ? nullptr : std::strchr(options, c);
    if (!spec) {
        optarg = nullptr;
        s_position = nullptr;
        return '?';
    }
    if (spec[1] != ':') {
        optarg = nullptr;
        return static_cast<unsigned char>(c);
    }
    if (s_position[1] != '\0') {
        optarg = s_position + 1;
        s_position = nullptr;
        return static_cast<unsigned char>(c);
    }
    s_position = nullptr;
    if (optind < argc && argv[optind]) {
        optarg = argv[optind++];
        return static_cast<unsigned char>(c);
    }
    optarg = nullptr;
    return '?';
}

} // namespace VelorinTools
