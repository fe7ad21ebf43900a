// Reads arbitrary text as a time code in every frame code mode (and with
// each default mode, chosen by the first byte), splits it as a time-code
// string, and writes every value back as a time code.
#include "tuTimeUnit.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

using namespace Velorin;

namespace {

const FrameCodeModes kModes[] = {FCM_NOT_DEFINED, FCM_24, FCM_25, FCM_2997_NDF, FCM_50,
                                 FCM_5994_NDF, FCM_2997_DF, FCM_5994_DF, FCM_23976, FCM_30,
                                 FCM_60, static_cast<FrameCodeModes>(7)};
// Unlike kModes, this list leaves out FCM_NOT_DEFINED and the bare value 7, so the default is a
// named rate in every run.
const FrameCodeModes kDefaults[] = {FCM_24, FCM_25, FCM_2997_NDF, FCM_50, FCM_5994_NDF,
                                    FCM_2997_DF, FCM_5994_DF, FCM_23976, FCM_30, FCM_60};

// The terminator has to lie inside the buffer: text of size - 1 characters passes, and a length of
// size or more traps.
void check(const char* text, size_t size)
{
    if (std::strlen(text) >= size)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // Both settings outlive the call, so they are set again for each input and a result depends on
    // that input alone. Byte 0x25 is 37: 37 % 10 picks FCM_23976, and 37 >> 4 gives bump mode 2.
    TimeUnit::setDefaultFcm(kDefaults[data[0] % (sizeof(kDefaults) / sizeof(kDefaults[0]))]);
    TimeUnit::setDfBumpMode(static_cast<DfBumpMode>((data[0] >> 4) % 3));
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    char buffer[TimeUnit::TIME_CODE_SIZE];
    char wide[64];
    char clock[TimeUnit::TIME_SIZE];
    for (FrameCodeModes mode : kModes) {
        const TimeUnit value(text.c_str(), mode);
        value.toTimeCode(buffer, mode);
        check(buffer, sizeof(buffer));
        value.toTimeCode(wide, sizeof(wide), mode);
        check(wide, sizeof(wide));
        value.toTime(clock, mode);
        check(clock, sizeof(clock));
        int h, m, s, f;
        value.toTimeCode(h, m, s, f, mode);
        // The bare value 7 goes through the other conversions but is kept out of this one.
        if (mode != static_cast<FrameCodeModes>(7)) {
            value.getEquivTimeCode(wide, sizeof(wide), mode, FCM_24, TimeUnit(value.getDouble() / 2));
            check(wide, sizeof(wide));
        }
    }

    // Zeros keep the calls below from reading indeterminate values should the parse leave a part
    // unset.
    int h = 0, m = 0, s = 0, f = 0;
    TimeUnit::parseTimeCodeString(text.c_str(), h, m, s, f);
    for (FrameCodeModes mode : kModes) {
        TimeUnit value;
        value.fromTimeCode(h, m, s, f, mode, true, true);
        value.toTimeCode(buffer, mode);
        check(buffer, sizeof(buffer));
        // The answer is ignored, since out-of-range parts are legitimate input here.
        TimeUnit::isValidTimeCode(h, m, s, f, mode);
    }
    return 0;
}
