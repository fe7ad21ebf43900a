// Decodes arbitrary bytes as a URI into a buffer of exactly the documented
// size: the input's length plus one.
#include "CoURI.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string uri(reinterpret_cast<const char*>(data), size);
    std::vector<char> out(size + 1);
    CoURI::decode(uri, out.data());
    // The decoded text is never longer than the input.
    if (std::strlen(out.data()) > size)
        __builtin_trap();
    return 0;
}
