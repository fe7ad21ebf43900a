// Recognises arbitrary names as frame files, with small and large buffers,
// and checks that a format rebuilds the name it came from.
#include "CoFileSequence.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace Seq = Velorin::CoFileSequence;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string name = input.c_str();  // up to the first NUL

    std::vector<char> format(2 * name.size() + 32);
    char small[8];
    char partial[32];
    std::vector<char> prefix(name.size() + 1);
    long frame = 0, first = 0, last = 0;
    if (Seq::isSequence(name.c_str(), &frame, format.data(), format.size(), &first, &last,
                        prefix.data(), prefix.size(), partial, sizeof(partial))) {
        if (first < 0 || last < first || static_cast<size_t>(last) >= name.size())
            __builtin_trap();
        // Frames that fit 32 bits rebuild the name exactly.
        if (last - first < 9) {
            std::vector<char> rebuilt(name.size() + 32);
            std::snprintf(rebuilt.data(), rebuilt.size(), format.data(), frame);
            if (name != rebuilt.data())
                __builtin_trap();
        }
    }
    if (Seq::isSequence(name.c_str(), nullptr, small, sizeof(small), nullptr, nullptr, small,
                        sizeof(small), nullptr, 0) && std::strlen(small) >= sizeof(small))
        __builtin_trap();

    // The rest of the input, split at the first NUL, is a second name.
    size_t nul = input.find('\0');
    std::string other = nul == std::string::npos ? name : input.substr(nul + 1).c_str();
    long f1 = 0, f2 = 0;
    Seq::isSameSequence(name.c_str(), other.c_str(), (size & 1) != 0, &f1, &f2);
    std::string seqFormat;
    long begin = 0, end = 0;
    Seq::isSequence(name, other, seqFormat, begin, end);
    Seq::isSequence(std::vector<std::string>{name, other, name}, seqFormat, begin, end);
    return 0;
}
