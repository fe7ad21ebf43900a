// Helpers shared by the file-service tests: private scratch directories, the
// text of a thrown CoException and running a check in a child process.
#ifndef VELORIN_FILE_TEST_UTIL_H
#define VELORIN_FILE_TEST_UTIL_H

#include "CoException.h"
#include "scratchDir.h"
#ifndef _WIN32
#include "childProcess.h"
#endif

#include <string>

namespace fileTest {

// A scratch directory unique to this process, removed with its contents.
struct ScratchDir : VelorinTest::ScratchDir {
    ScratchDir() : VelorinTest::ScratchDir("velorin_files") {}
};

using VelorinTest::readFile;
using VelorinTest::writeFile;

// Runs op and returns the text of its CoException as "message|expert data",
// or "no throw".
template <typename Op>
std::string thrown(Op op)
{
    try {
        op();
    } catch (const Velorin::CoException& e) {
        return std::string(e.what()) + "|" + e.expertData();
    }
    return "no throw";
}

#ifndef _WIN32
using VelorinTest::inChild;
#endif

} // namespace fileTest

#endif
