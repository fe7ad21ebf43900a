// The directory walk of the scanner on Windows: the C run-time's _findfirst
// family.
#include "CoFileScanner.h"

#include "CoException.h"
#include "CoMsg.h"
#include "envVar.h"
#include "macros.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include <io.h>

namespace Velorin {

namespace {

EnvVar<bool> s_walkDebug = makeEnvVar<bool>("KZ_CO_FILE_SCANNER_DEBUG", false);
RegEnvVar<bool> s_regWalkDebug(__FILE__, s_walkDebug);

// Closes the search on every way out of the walk, exceptions included.
class SearchCloser {
public:
    explicit SearchCloser(intptr_t handle) : handle_(handle) {}
    ~SearchCloser() { ::_findclose(handle_); }
    SearchCloser(const SearchCloser&) = delete;
    SearchCloser& operator=(const SearchCloser&) = delete;

private:
    intptr_t handle_;
};

// The next entry; false at the end of the listing. Any other failure is
// not the end of a complete listing: that throws.
bool nextEntry(intptr_t handle, struct __finddata64_t& entry, const CoFilePath& dir)
{
    // Cleared so that an old value cannot pass for the ENOENT with which _findnext64 marks the end
    // of the listing.
    errno = 0;
    if (::_findnext64(handle, &entry) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    CoException(__LINE__, __FILE__).fire("Cannot read directory.", "'%s'", dir.path());
}

} // namespace

void CoAbstractFileScanner::scanDir(const CoFilePath& dir, const CoFilePath& root, const CoFilePath& relPath,
                                    const Options& options)
{
    CoFilePath pattern(dir);
    // The pattern "*.*" matches names without a dot as well.
    pattern.concatenate("*.*");
    if (s_walkDebug.getValue())
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)("Scanning for files in '%s'", pattern.path());

    struct __finddata64_t entry;
    // The search delivers its first entry together with the handle, so the loop below deals with
    // entry first and calls nextEntry afterwards.
    const intptr_t handle = ::_findfirst64(pattern.path(), &entry);
    if (handle == -1)
        CoException(__LINE__, __FILE__).fire("Invalid path", "'%s'", pattern.path());
    SearchCloser closer(handle);

    if (options.includeDirectories) {
        KZ_DEV_ASSERT(dir.isDirectory());
        if (!filterSkipFile(dir))
            scanFile(dir, root, relPath);
    }

    for (;;) {
        if (checkAbort())
            return;
        const char* name = entry.name;
        // "." and ".." are dropped whatever the options say, since walking them would list this
        // directory again or climb to its parent. A name such as ".cache" is dropped when
        // ignoreDotFiles is set.
        const bool skipped = (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            || (name[0] == '.' && options.ignoreDotFiles);
        if (skipped) {
            // Each way back to the head of the loop has to advance the search first, or the same
            // entry would come round for ever.
            if (!nextEntry(handle, entry, dir))
                return;
            continue;
        }

        CoFilePath absPath(dir);
        absPath.concatenate(name);
        CoFilePath entryRelPath(relPath);
        entryRelPath.concatenate(name);
        if (filterSkipFile(absPath)) {
            if (!nextEntry(handle, entry, dir))
                return;
            continue;
        }
        // A directory with depth left is walked; at depth 0 it goes to scanFile as a file does.
        // The inner call has its own handle and entry, so the position at this level is kept.
        if ((entry.attrib & _A_SUBDIR) && options.recurseDepth > 0) {
            // The listing has already told the kind; storing it lets getType answer without asking
            // the system.
            absPath.type_ = CoFilePath::DIRECTORY;
            entryRelPath.type_ = CoFilePath::DIRECTORY;
            Options deeper = options;
            --deeper.recurseDepth;
            scanDir(absPath, root, entryRelPath, deeper);
        } else {
            scanFile(absPath, root, entryRelPath);
        }
        if (nextEntry(handle, entry, dir) == false)
            return;
    }
}

} // namespace Velorin
