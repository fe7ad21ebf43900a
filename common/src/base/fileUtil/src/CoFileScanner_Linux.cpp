// The directory walk of the scanner on Linux.
#include "CoFileScanner.h"

#include "CoException.h"
#include "CoMsg.h"
#include "dirListing.h"
#include "envVar.h"
#include "macros.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include <dirent.h>

namespace Velorin {

namespace {

EnvVar<bool> s_walkDebug = makeEnvVar<bool>("KZ_CO_FILE_SCANNER_DEBUG", false);
RegEnvVar<bool> s_regWalkDebug(__FILE__, s_walkDebug);

// Ties the directory handle to a scope, so that each return and each exception in the walk closes
// it.
class DirCloser {
public:
    explicit DirCloser(DIR* dir) : dir_(dir) {}
    ~DirCloser() { ::closedir(dir_); }

private:
    DIR* dir_;
};

} // namespace

// Each level opens its own handle. An entry that passes the filters goes to scanFile or, if it is
// a directory and depth is left, to a deeper call. With recurseDepth 1, root/a is walked while
// root/a/b is reported as an entry.
void CoAbstractFileScanner::scanDir(const CoFilePath& dir, const CoFilePath& root, const CoFilePath& relPath,
                                    const Options& options)
{
    if (s_walkDebug.getValue())
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postUser)("Scanning for files in '%s'", dir.path());

    DIR* handle;
    do {
        handle = ::opendir(dir.path());
    } while (!handle && errno == EINTR);
    if (!handle) {
        int err = errno;
        // This return comes before the includeDirectories report, so a directory skipped here is
        // not reported either.
        if (err == EACCES && options.ignoreAccessDenied) {
            CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)("Skipping '%s': %s", dir.path(),
                                                                       std::strerror(err));
            return;
        }
        CoException(__LINE__, __FILE__).fire(std::strerror(err), 0);
    }
    DirCloser closer(handle);

    if (options.includeDirectories) {
        KZ_DEV_ASSERT(dir.isDirectory());
        // A rejection here withholds the report alone; the contents are still walked.
        if (!filterSkipFile(dir))
            scanFile(dir, root, relPath);
    }

    try {
        for (;;) {
            // This ends one level. The enclosing loops stop because they ask again, so checkAbort
            // has to go on returning true.
            if (checkAbort())
                break;
            struct dirent* entry = nextDirEntry(handle);
            if (!entry)
                break;
            const char* name = entry->d_name;
            if (name[0] == '.' && options.ignoreDotFiles)
                continue;

            CoFilePath absPath(dir);
            absPath.concatenate(name);
            CoFilePath entryRelPath(relPath);
            entryRelPath.concatenate(name);
            // Taking the kind from the listing can spare a query of the file system. Symbolic
            // links, and file systems that give no type, leave UNKNOWN, and getType below then has
            // to find out.
            const CoFilePath::Type kind = entry->d_type == DT_DIR ? CoFilePath::DIRECTORY
                : entry->d_type == DT_REG                         ? CoFilePath::REGULAR_FILE
                                                                  : CoFilePath::UNKNOWN;
            absPath.type_ = kind;
            entryRelPath.type_ = kind;

            // Tested before descending, so rejecting a directory drops everything below it.
            if (filterSkipFile(absPath))
                continue;
            if (options.recurseDepth < 1 || absPath.getType() != CoFilePath::DIRECTORY) {
                scanFile(absPath, root, entryRelPath);
            } else {
                Options deeper = options;
                --deeper.recurseDepth;
                scanDir(absPath, root, entryRelPath, deeper);
            }
        }
    } catch (const std::exception& e) {
        // Each enclosing level catches, posts and rethrows, so a failure deep in the tree produces
        // one message per level.
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)("Could not scan '%s': %s", dir.path(), e.what());
        throw;
    } catch (...) {
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)("Caught unhandled exception.");
        throw;
    }
}

} // namespace Velorin
