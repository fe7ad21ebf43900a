// The text operations of CoFilePath; they never touch the file system.
#include "CoFilePath.h"

#include <cstring>
#include <strings.h>
#include <utility>

namespace Velorin {

namespace {

// Stands for "computed, but no extension". Being non-null, it keeps extension() from searching
// again, and as a static text it outlives changes to path_.
const char kEmpty[] = "";

// Index of the last separator in s[0, len), or npos.
size_t findLastPathSepChar(const char* s, size_t len)
{
    // Decrementing inside the loop keeps the unsigned index from wrapping; a length of 0 goes
    // straight to npos.
    while (len > 0) {
        --len;
        if (CoFilePath::isPathSeparator(s[len]))
            return len;
    }
    return std::string::npos;
}

// Index of the first character of the extension of s[0, len), or npos. The
// comparison with "pxz" runs to the end of the whole text, so only the last
// extension can widen, and only once.
size_t findExtension(const char* s, size_t len)
{
    // A trailing dot starts no extension. The test for zero length also protects the subtraction
    // below.
    if (len == 0 || s[len - 1] == '.')
        return std::string::npos;
    size_t dot = len - 1;
    for (;;) {
        if (CoFilePath::isPathSeparator(s[dot]))
            return std::string::npos;
        if (s[dot] == '.')
            break;
        if (dot == 0)
            return std::string::npos;
        --dot;
    }
    // A dot that begins a name marks a hidden file, not an extension: ".profile" and
    // "dir/.profile" have none.
    if (dot == 0 || CoFilePath::isPathSeparator(s[dot - 1]))
        return std::string::npos;
    size_t start = dot + 1;
    if (strcasecmp(s + start, "pxz") == 0) {
        // The character before the dot always belongs to the inner extension.
        size_t inner = findExtension(s, dot - 1);
        if (inner != std::string::npos)
            return inner;
    }
    // Also reached for "pxz" with nothing to widen to: "clip.pxz" gives 5, the index of "pxz".
    return start;
}

// Finds the next run of separator elements at or after pos: a separator
// followed by further separators or by "./" elements. Returns false when
// there is none.
bool findSeparatorSequence(const std::string& src, size_t pos, size_t& seqPos, size_t& seqLen)
{
    const size_t n = src.size();
    for (size_t i = pos; i < n; ++i) {
        if (!CoFilePath::isPathSeparator(src[i]))
            continue;
        // For "a/.//./b" i is 1; j steps over "./", "/" and "./" to 7, so seqPos is 1 and seqLen
        // is 6. A ".." stops the scan because its first dot is not followed by a separator.
        size_t j = i + 1;
        for (;;) {
            if (j < n && CoFilePath::isPathSeparator(src[j]))
                ++j;
            else if (j + 1 < n && src[j] == '.' && CoFilePath::isPathSeparator(src[j + 1]))
                j += 2;
            else
                break;
        }
        // A single separator needs no change, so the search moves on to the next one.
        if (j > i + 1) {
            seqPos = i;
            seqLen = j - i;
            return true;
        }
    }
    return false;
}

} // namespace

CoFilePath::CoFilePath(const char* p0, const char* p1, const char* p2)
    : extension_(0), type_(UNKNOWN)
{
    concatenate(p0);
    concatenate(p1);
    concatenate(p2);
}

// The text is taken as it stands; nothing is cleaned or expanded.
CoFilePath::CoFilePath(const std::string& path)
    : path_(path), extension_(0), type_(UNKNOWN)
{
}

// Copies never take the extension cache: it points into the source's text.
CoFilePath::CoFilePath(const CoFilePath& other)
    : path_(other.path_), extension_(0), type_(other.type_)
{
}

// The extension pointer is not taken over: moving a short string may copy its characters, and the
// pointer would still refer to the source's buffer. The source's caches are reset because they no
// longer match its text.
CoFilePath::CoFilePath(CoFilePath&& other) noexcept
    : path_(std::move(other.path_)), extension_(0), type_(other.type_)
{
    other.resetCaches();
}

CoFilePath& CoFilePath::operator=(const CoFilePath& other)
{
    if (this != &other) {
        path_ = other.path_;
        extension_ = 0;
        type_ = other.type_;
    }
    return *this;
}

CoFilePath& CoFilePath::operator=(CoFilePath&& other) noexcept
{
    if (this != &other) {
        path_ = std::move(other.path_);
        extension_ = 0;
        type_ = other.type_;
        other.resetCaches();
    }
    return *this;
}

CoFilePath::~CoFilePath()
{
}

void CoFilePath::resetCaches()
{
    extension_ = 0;
    type_ = UNKNOWN;
}

// A position at or past the end counts as no extension. The pointer stored otherwise is valid only
// while path_ keeps its buffer, so a method that changes path_ must reset or recompute it.
void CoFilePath::setExtensionCache(size_t pos) const
{
    extension_ = pos == std::string::npos || pos >= path_.size() ? kEmpty : path_.c_str() + pos;
}

void CoFilePath::setPath(const std::string& path)
{
    path_ = path;
    resetCaches();
}

CoFilePath& CoFilePath::operator+=(const char* text)
{
    if (text)
        path_ += text;
    resetCaches();
    return *this;
}

CoFilePath& CoFilePath::concatenate(const char* path, size_t pathLen)
{
    if (!path || !*path)
        return *this;
    if (pathLen == 0)
        pathLen = std::strlen(path);
    resetCaches();
    // The first component keeps its leading separator, so joining "/a" to an empty path stays
    // absolute.
    if (path_.empty()) {
        path_ = path;
        return *this;
    }
    path_.reserve(path_.size() + pathLen + 1);
    // Both texts are non-empty here, so the indexing is valid. "a" with "b" gains a separator,
    // "a/" with "/b" loses one, and "a/" with "b" is joined as it is.
    bool endsWithSep = isPathSeparator(path_[path_.size() - 1]);
    bool startsWithSep = isPathSeparator(path[0]);
    if (endsWithSep && startsWithSep)
        ++path;
    else if (!endsWithSep && !startsWithSep)
        path_ += pathSeparator();
    path_ += path;
    return *this;
}

// Searches on the first call and then answers from the cache. The returned pointer may lie inside
// path_, so callers must not keep it across a change of the path.
const char* CoFilePath::extension() const
{
    if (!extension_)
        setExtensionCache(findExtension(path_.c_str(), path_.size()));
    return extension_;
}

CoFilePath& CoFilePath::pruneExtension()
{
    // The position is that of the first character after the dot, so erasing from pos - 1 removes
    // the dot too.
    size_t pos = findExtension(path_.c_str(), path_.size());
    if (pos != std::string::npos)
        path_.erase(pos - 1);
    type_ = UNKNOWN;
    extension_ = kEmpty;
    return *this;
}

CoFilePath& CoFilePath::appendExtension(const char* ext)
{
    if (!ext)
        return *this;
    // One leading dot is skipped, so "dpx" and ".dpx" have the same effect.
    if (*ext == '.')
        ++ext;
    path_ += '.';
    size_t pos = path_.size();
    path_ += ext;
    type_ = UNKNOWN;
    setExtensionCache(pos);
    return *this;
}

CoFilePath& CoFilePath::appendToBase(const char* suffix)
{
    if (!suffix || !*suffix)
        return *this;
    size_t pos = findExtension(path_.c_str(), path_.size());
    type_ = UNKNOWN;
    if (pos == std::string::npos) {
        path_ += suffix;
        extension_ = kEmpty;
    } else {
        size_t len = std::strlen(suffix);
        // Inserts in front of the dot: "clip.dpx" with "_v2" has pos 5, gets the suffix at index 4
        // and becomes "clip_v2.dpx", with the extension now at 5 + 3 = 8.
        path_.insert(pos - 1, suffix, len);
        setExtensionCache(pos + len);
    }
    return *this;
}

std::string CoFilePath::baseName() const
{
    const char* s = path_.c_str();
    size_t len = path_.size();
    size_t last = findLastPathSepChar(s, len);
    if (last == std::string::npos)
        return path_;
    // The path is a lone separator, which has no base name.
    if (len == 1)
        return std::string();
    // One trailing separator is ignored: "a/b/" is searched again as "a/b" and gives "b"; "a/"
    // gives "a".
    if (last == len - 1) {
        --len;
        size_t prev = findLastPathSepChar(s, len);
        if (prev == std::string::npos)
            return std::string(s, len);
        return std::string(s + prev + 1, len - prev - 1);
    }
    return std::string(s + last + 1, len - last - 1);
}

std::string CoFilePath::name() const
{
    // Starting from the base name drops a trailing separator first, so "dir/clip.dpx/" gives
    // "clip".
    std::string base = baseName();
    size_t pos = findExtension(base.c_str(), base.size());
    if (pos != std::string::npos)
        base.erase(pos - 1);
    return base;
}

// Never returns an empty text: "a/b" and "a/b/" give "a", "/a" gives "/", and a bare "a" gives
// ".". Since "/" and "." give themselves, callers that climb the tree can stop when the result
// equals the path.
std::string CoFilePath::directoryName() const
{
    const char* s = path_.c_str();
    size_t len = path_.size();
    if (len == 0 || path_ == "." || path_ == "..")
        return ".";
    size_t last = findLastPathSepChar(s, len);
    if (last == std::string::npos)
        return ".";
    if (last == 0)
        return std::string(1, pathSeparator());
    if (last != len - 1)
        return std::string(s, last);
    last = findLastPathSepChar(s, len - 1);
    if (last == std::string::npos)
        return ".";
    if (last == 0)
        return std::string(1, pathSeparator());
    return std::string(s, last);
}

// The returned pointer belongs to out and lasts only as long as out is neither changed nor
// destroyed.
const char* CoFilePath::genericPath(std::string& out) const
{
    out = path_;
    for (char& c : out) {
        if (c == '\\')
            c = '/';
    }
    return out.c_str();
}

CoFilePath& CoFilePath::setGenericPath(const CoFilePath& other)
{
    // Working on a copy lets other be this same object.
    std::string text = other.path_;
    for (char& c : text) {
        if (c == '\\' || c == '/')
            c = pathSeparator();
    }
    path_.swap(text);
    resetCaches();
    return *this;
}

CoFilePath& CoFilePath::clean()
{
    size_t pos = 0, seqPos = 0, seqLen = 0;
    std::string out;
    bool changed = false;
    while (findSeparatorSequence(path_, pos, seqPos, seqLen)) {
        if (!changed) {
            out.reserve(path_.size());
            changed = true;
        }
        // Copies the text before the run, then one separator for the whole run. "a/.//./b" yields
        // "a", "/" and, after the loop, the remaining "b".
        out.append(path_, pos, seqPos - pos);
        out += pathSeparator();
        pos = seqPos + seqLen;
    }
    if (changed) {
        out.append(path_, pos, std::string::npos);
        path_.swap(out);
    }
    // Done even when the text was already clean: expand() swaps in new text and relies on this
    // reset.
    resetCaches();
    return *this;
}

bool CoFilePath::isAbsolute() const
{
    return !path_.empty() && isPathSeparator(path_[0]);
}

const char* CoFilePath::invalidChars()
{
    return "*?,;<>";
}

bool CoFilePath::pathContainsInvalidChars() const
{
    return path_.find_first_of(invalidChars()) != std::string::npos;
}

} // namespace Velorin
