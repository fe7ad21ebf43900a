// Captures one small stack at load so that the unwinder is already loaded
// (and its locks initialised) by the time a failure report needs it.
#include <execinfo.h>

namespace {

struct UnwinderPreload {
    UnwinderPreload()
    {
        void* frames[10];
        backtrace(frames, 10);
    }
};

UnwinderPreload unwinderPreload;

}  // namespace
