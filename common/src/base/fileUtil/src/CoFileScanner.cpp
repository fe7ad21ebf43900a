// The scanner's filters, the collecting scanner, its sorters and the
// case-insensitive existence search of CoFilePath.
#include "CoFileScanner.h"

#include "CoMsg.h"
#include "envVar.h"
#include "macros.h"
#include "stringUtil.h"

#include <algorithm>
#include <cstring>
#include <cxxabi.h>
#include <cstdlib>
#include <exception>
#include <strings.h>
#include <typeinfo>

namespace Velorin {

namespace {

// The walk sources read the same variable, so one setting turns on the messages of the walk and of
// the filters.
EnvVar<bool> s_scannerDebug = makeEnvVar<bool>("KZ_CO_FILE_SCANNER_DEBUG", false);
RegEnvVar<bool> s_regScannerDebug(__FILE__, s_scannerDebug);

// The unqualified class name of a filter, for the debug messages.
std::string className(const CoAbstractFileScanner::Filter& filter)
{
    const char* mangled = typeid(filter).name();
    int status = 0;
    // The demangled text is a malloc'd buffer, or null on failure. It is copied into name before
    // the free, and the mangled text stands in when demangling fails.
    char* demangled = abi::__cxa_demangle(mangled, 0, 0, &status);
    std::string name = (status == 0 && demangled) ? demangled : mangled;
    std::free(demangled);
    size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

// The kind of a path, through the public queries (a symbolic link counts as
// what it points to).
CoFilePath::Type kindOf(const CoFilePath& path)
{
    if (path.isFile())
        return CoFilePath::REGULAR_FILE;
    if (path.isDirectory())
        return CoFilePath::DIRECTORY;
    return CoFilePath::UNKNOWN;
}

std::vector<std::string> extensionList(const char** extensions, size_t nbExtensions)
{
    KZ_ASSERT(extensions);
    std::vector<std::string> list;
    for (size_t i = 0; i < nbExtensions; ++i) {
        KZ_ASSERT(extensions[ i ]);
        list.push_back(extensions[i]);
    }
    return list;
}

std::vector<std::string> singleExtension(const char* extension)
{
    KZ_ASSERT(extension);
    return std::vector<std::string>(1, extension);
}

// The second pair decides when the first one ties, so the sorters choose the leading key by the
// order of their arguments. With natural, "f2" sorts before "f10"; byte by byte "f10" comes first,
// because '1' is less than '2'.
int compareKeys(const std::string& lhs1, const std::string& rhs1, const std::string& lhs2, const std::string& rhs2,
                bool natural)
{
    int c = natural ? StringUtil::alphaNumCompare(lhs1, rhs1, false) : std::strcmp(lhs1.c_str(), rhs1.c_str());
    if (c != 0)
        return c;
    return natural ? StringUtil::alphaNumCompare(lhs2, rhs2, false) : std::strcmp(lhs2.c_str(), rhs2.c_str());
}

} // namespace

// --- Filters ------------------------------------------------------------------

bool CoAbstractFileScanner::TypeFilter::filter(const CoFilePath& path) const
{
    // A match is kept under INCLUDE and dropped under EXCLUDE, a mismatch the reverse. Directories
    // get no exemption here: including REGULAR_FILE rejects them, and the walk does not descend
    // into a rejected directory.
    if (kindOf(path) == _type)
        return _matchType == INCLUDE;
    return _matchType == EXCLUDE;
}

CoAbstractFileScanner::ExtensionFilter::ExtensionFilter(const char* extension, MatchType matchType)
    : _extensions(singleExtension(extension)), _matchType(matchType)
{
}

CoAbstractFileScanner::ExtensionFilter::ExtensionFilter(const char** extensions, size_t nbExtensions,
                                                        MatchType matchType)
    : _extensions(extensionList(extensions, nbExtensions)), _matchType(matchType)
{
}

CoAbstractFileScanner::ExtensionFilter::ExtensionFilter(const std::vector<std::string>& extensions,
                                                        MatchType matchType)
    : _extensions(extensions), _matchType(matchType)
{
}

bool CoAbstractFileScanner::ExtensionFilter::filter(const CoFilePath& path) const
{
    // Directories pass so that the walk can reach the files below them.
    if (path.isDirectory())
        return true;
    const char* ext = path.extension();
    // The first hit settles the result. An empty list matches nothing, so INCLUDE then drops every
    // file and EXCLUDE keeps every file.
    for (const std::string& candidate : _extensions)
        if (strcasecmp(ext, candidate.c_str()) == 0)
            return _matchType == INCLUDE;
    return _matchType == EXCLUDE;
}

#ifdef _WIN32
namespace {
const char* strcasestr(const char* haystack, const char* needle)
{
    const size_t n = std::strlen(needle);
    // The comparison comes before the end test, so an empty needle matches even an empty haystack.
    for (const char* p = haystack;; ++p) {
        if (strncasecmp(p, needle, n) == 0)
            return p;
        if (!*p)
            return nullptr;
    }
}
} // namespace
#endif

bool CoAbstractFileScanner::FileNameFilter::filter(const CoFilePath& path) const
{
    if (path.isDirectory())
        return true;
    // "shot.00" is looked for in the whole base name and finds "MyShot.0012.exr". "exr" has no
    // dot, so it may also match as the extension, which must then be equal and not just contain
    // it.
    if (_name.find('.') != std::string::npos)
        return strcasestr(path.baseName().c_str(), _name.c_str()) != 0;
    return strcasestr(path.name().c_str(), _name.c_str()) != 0 || strcasecmp(path.extension(), _name.c_str()) == 0;
}

// --- CoAbstractFileScanner ----------------------------------------------------

CoAbstractFileScanner::~CoAbstractFileScanner()
{
    // These are the clones made by addFilter; the scanner owns them.
    for (Filter* f : _filters)
        delete f;
}

void CoAbstractFileScanner::addFilter(const Filter& filter)
{
    _filters.push_back(filter.clone());
}

void CoAbstractFileScanner::scan(const CoFilePath& file, const Options& options)
{
    // The start directory is its own root, and the relative path begins empty and grows by one
    // name per level.
    scanDir(file, file, CoFilePath(), options);
}

// A path has to pass each filter, asked in the order they were added. The first rejection ends the
// loop, and without filters nothing is skipped.
bool CoAbstractFileScanner::filterSkipFile(const CoFilePath& absPath)
{
    const bool debug = s_scannerDebug.getValue();
    if (debug)
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postUser)("Checking '%s'", absPath.path());
    for (const Filter* f : _filters) {
        if (!f->filter(absPath)) {
            if (debug)
                CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postUser)("Filter '%s' rejected '%s'",
                                                                          className(*f).c_str(), absPath.path());
            return true;
        }
    }
    return false;
}

// --- CoFileScanner --------------------------------------------------------------

CoFileScanner::CoFileScanner(const EnumBits<Flags>& flags)
    : flags_(flags)
{
}

void CoFileScanner::scan(const CoFilePath& dir, const Options& options)
{
    // Cleared before the walk, so a scan that throws leaves the entries it found up to then and
    // none from the previous scan.
    pathList_.clear();
    CoAbstractFileScanner::scan(dir, options);
}

void CoFileScanner::scanFile(const CoFilePath& absPath, const CoFilePath&, const CoFilePath& relPath)
{
    pathList_.push_back(flags_.isSet(FLAG_RELATIVE_PATHS) ? relPath : absPath);
}

void CoFileScanner::sort(Sorter sorter)
{
    // std::sort needs a sorter that returns false for equal paths; the ones below get this from
    // testing for less than 0.
    std::sort(pathList_.begin(), pathList_.end(), sorter);
}

bool CoFileScanner::alphabeticalSorter(const CoFilePath& lhs, const CoFilePath& rhs)
{
    return compareKeys(lhs.directoryName(), rhs.directoryName(), lhs.baseName(), rhs.baseName(), false) < 0;
}

bool CoFileScanner::alphabeticalBaseNameSorter(const CoFilePath& lhs, const CoFilePath& rhs)
{
    return compareKeys(lhs.baseName(), rhs.baseName(), lhs.directoryName(), rhs.directoryName(), false) < 0;
}

bool CoFileScanner::naturalSorter(const CoFilePath& lhs, const CoFilePath& rhs)
{
    return compareKeys(lhs.directoryName(), rhs.directoryName(), lhs.baseName(), rhs.baseName(), true) < 0;
}

bool CoFileScanner::naturalBaseNameSorter(const CoFilePath& lhs, const CoFilePath& rhs)
{
    return compareKeys(lhs.baseName(), rhs.baseName(), lhs.directoryName(), rhs.directoryName(), true) < 0;
}

bool CoFileScanner::alphabeticalSorterStr(const std::string& lhs, const std::string& rhs)
{
    return alphabeticalSorter(CoFilePath(lhs), CoFilePath(rhs));
}

bool CoFileScanner::naturalSorterStr(const std::string& lhs, const std::string& rhs)
{
    return naturalSorter(CoFilePath(lhs), CoFilePath(rhs));
}

// --- CoFilePath::exists(closestMatch) ---------------------------------------------

bool CoFilePath::exists(CoFilePath& closestMatch) const
{
    // Settles the parent before the name. For /Data/IMG.png with /data/img.png on disk, the exact
    // test fails, the recursive call finds /data, and listing that directory yields img.png. A
    // std::exception on the way counts as not found.
    try {
        if (exists()) {
            closestMatch = *this;
            return true;
        }
        CoFilePath parent(directoryName());
        // The top of a path is its own parent, and stopping there ends the recursion.
        if (parent == *this)
            return false;
        CoFilePath parentMatch;
        if (!parent.exists(parentMatch))
            return false;

        CoFileScanner scanner;
        // Depth 0 lists one level and reports subdirectories as entries, so directories can match
        // too. Names beginning with '.' are left out, so the exact test above is their one chance.
        const CoAbstractFileScanner::Options options = {true, 0, false, false};
        scanner.scan(parentMatch, options);
        const std::string base = baseName();
        for (const CoFilePath& candidate : scanner.getPaths()) {
            // The first name in listing order that is equal but for case wins. closestMatch is set
            // before the last existence test, so it can change even though the result is false.
            if (strcasecmp(candidate.baseName().c_str(), base.c_str()) == 0) {
                closestMatch = candidate;
                return closestMatch.exists();
            }
        }
    } catch (const std::exception&) {
    }
    return false;
}

} // namespace Velorin
