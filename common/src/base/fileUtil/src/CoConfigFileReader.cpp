/*
 * Parses INI-style text into sections and variables, answers typed lookups and writes the whole
 * set back to a file. Both read() calls lead to read_(), which takes lines from readLine() and
 * adds entries through getSection() and getVariable(). Maps serve lookup by name, while lists of
 * pointers into them keep the order of first appearance for format(). Comment lines travel with
 * the section or variable that follows them. write() formats everything in memory, fills a
 * temporary file beside the target and renames it over the target.
 */
#include "CoConfigFileReader.h"

#include "CoMsg.h"
#include "macros.h"
#include "stringUtil.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace Velorin {

namespace {

enum LineResult { LINE_READ, LINE_END, LINE_ERROR };

// Reads one line: characters up to a line feed or a carriage return (each
// ends a line) or the end of input, at most MAX_LINE_LENGTH characters.
LineResult readLine(std::istream& in, std::string& line)
{
    line.clear();
    for (;;) {
        if (line.size() == static_cast<size_t>(CoConfigFileReader::MAX_LINE_LENGTH)) {
            // A line ender right after a full line still belongs to it.
            int next = in.peek();
            if (next == '\n' || next == '\r')
                in.get();
            else if (in.bad())
                return LINE_ERROR;
            // The rest of a longer line comes back as the next line.
            return LINE_READ;
        }
        char c;
        if (!in.get(c)) {
            if (in.bad())
                return LINE_ERROR;
            // Input that stops without a line ender still yields its last line; the next call then
            // reports LINE_END.
            return line.empty() ? LINE_END : LINE_READ;
        }
        if (c == '\n' || c == '\r')
            return LINE_READ;
        line.push_back(c);
    }
}

bool isBlank(char c)
{
    // The cast matters: std::isspace is undefined for negative values, which a plain char above
    // 127 can have.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

void trimRight(std::string& s)
{
    size_t end = s.size();
    while (end > 0 && isBlank(s[end - 1]))
        --end;
    s.erase(end);
}

// Returns s.size() when the string is empty or all blank; read_() relies on that to recognise
// blank lines.
size_t firstNonBlank(const std::string& s)
{
    size_t pos = 0;
    while (pos < s.size() && isBlank(s[pos]))
        ++pos;
    return pos;
}

// Resolves the file that writing to 'filename' must replace: a symbolic link
// is written through to the file that it names, as an in-place write would.
std::string writeTarget(const char* filename)
{
#ifdef _WIN32
    // No symbolic links are followed on Windows.
    return filename;
#else
    struct stat st;
    // A name that does not exist yet, or is no link, is used as it stands.
    if (::lstat(filename, &st) != 0 || !S_ISLNK(st.st_mode))
        return filename;
    // With a null buffer realpath allocates the result, so it must be freed here.
    if (char* real = ::realpath(filename, 0)) {
        std::string target(real);
        std::free(real);
        return target;
    }
    // A dangling link: the file it names is about to be created.
    char buf[PATH_MAX];
    // readlink adds no terminating zero, so the returned length marks the end of the text.
    ssize_t len = ::readlink(filename, buf, sizeof(buf) - 1);
    if (len <= 0)
        return filename;
    std::string link(buf, static_cast<size_t>(len));
    if (link[0] == '/')
        return link;
    // A relative link counts from the directory that holds it: "/etc/app/a.conf" linking to
    // "../b.conf" gives "/etc/app/../b.conf".
    const char* slash = std::strrchr(filename, '/');
    if (!slash)
        return link;
    return std::string(filename, static_cast<size_t>(slash - filename) + 1) + link;
#endif
}

#ifdef _WIN32
// Replaces an existing target too (rename alone refuses to).
int replaceFile(const char* from, const char* to)
{
    return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : EACCES;
}
#else
int replaceFile(const char* from, const char* to)
{
    return ::rename(from, to) == 0 ? 0 : errno;
}
#endif

// Returns 0 or an errno value. write() may take fewer bytes than asked, so the loop goes on from
// where it stopped, and a call interrupted by a signal is repeated.
int writeAll(int fd, const std::string& text)
{
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

CoConfigFileReader::CoConfigFileReader(const char* filename)
    : errno_(0)
{
    // A constructor has no return value, so the outcome of the read is kept in errno_.
    errno_ = read(filename, 0);
}

CoConfigFileReader::~CoConfigFileReader()
{
}

// The list holds pointers into the map, so the two must be emptied together.
void CoConfigFileReader::clear()
{
    sectionList_.clear();
    sectionMap_.clear();
}

// Returns 0 or an errno value. Without APPEND the old sections go first, even if the file then
// cannot be opened. A null or empty name counts as success and reads nothing.
int CoConfigFileReader::read(const char* filename, int flags)
{
    if (!(flags & APPEND))
        clear();
    if (!filename || !*filename)
        return 0;
    // Cleared so that a stale value is not taken for the reason; EIO stands in when the stream
    // sets none.
    errno = 0;
    std::ifstream in(filename, std::ios::in | std::ios::binary);
    if (!in.is_open())
        return errno ? errno : EIO;
    return read_(in, filename, flags);
}

int CoConfigFileReader::read(std::istream& stream, int flags)
{
    // Without a file name the warnings give just the line number.
    return read_(stream, 0, flags);
}

// Handles one line per round. Malformed lines are reported and skipped, and do not make the read
// fail. After a stream error, the entries read so far stay.
int CoConfigFileReader::read_(std::istream& stream, const char* filename, int flags)
{
    // Blank and comment lines not yet attached to anything. The next accepted section or variable
    // takes them; what is left at the end of the input becomes finalComments_.
    std::string pending;
    // Null until this input's first section header. With APPEND too, variables above that header
    // are rejected and do not land in a section from an earlier read.
    TSection* current = 0;
    int lineNumber = 0;
    std::string line;

    const char* of = filename ? " of '" : "";
    const char* name = filename ? filename : "";
    const char* close = filename ? "'" : "";

    for (;;) {
        errno = 0;
        LineResult r = readLine(stream, line);
        if (r == LINE_ERROR)
            return errno ? errno : EIO;
        if (r == LINE_END) {
            finalComments_ = pending;
            return 0;
        }
        ++lineNumber;
        trimRight(line);
        size_t start = firstNonBlank(line);
        if (start == line.size() || line[start] == '#' || line[start] == ';') {
            // Copies from the first non-blank character, so indentation is dropped; a blank line
            // adds just the line feed.
            pending.append(line, start, std::string::npos);
            pending.push_back('\n');
            continue;
        }
        if (line[start] == '[') {
            // The closing ']' is expected as the last character; it is not
            // checked, whatever stands there is dropped.
            size_t len = line.size() - start;
            // "[main]" has length 6, so 4 characters from after the bracket give "main". A lone
            // "[" gives the empty name.
            std::string sectionName = len >= 2 ? line.substr(start + 1, len - 2) : std::string();
            // A header that appears again reopens the existing section, and its variables are
            // added there.
            current = &getSection(sectionName);
            if (!pending.empty()) {
                current->comments.swap(pending);
                pending.clear();
            }
            continue;
        }
        if (!current) {
            CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)(
                "Invalid syntax: Not in section. Ignoring line %d%s%s%s", lineNumber, of, name, close);
            continue;
        }
        // The first '=' splits the line, so "path=a=b" has the value "a=b". For "  key = a b  "
        // the right end is already trimmed: start is 2 and eq is 6, giving "key" and "a b".
        size_t eq = line.find('=', start);
        if (eq == std::string::npos) {
            CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)(
                "Invalid syntax: No variable value. Ignoring line %d%s%s%s", lineNumber, of, name, close);
            continue;
        }
        std::string varName = line.substr(start, eq - start);
        trimRight(varName);
        if (varName.empty()) {
            CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)(
                "Invalid syntax: No variable name. Ignoring line %d%s%s%s", lineNumber, of, name, close);
            continue;
        }
        // This also covers repeats within one input: with NO_OVERWRITE the first value stays,
        // without it the last one wins.
        if ((flags & NO_OVERWRITE) && current->variableMap.count(varName))
            continue;
        std::string value = line.substr(eq + 1);
        value.erase(0, firstNonBlank(value));
        TVariable& var = getVariable(*current, varName);
        var.value.swap(value);
        // An overwritten variable keeps its earlier comments unless new ones stand above it.
        if (!pending.empty()) {
            var.comments.swap(pending);
            pending.clear();
        }
    }
}

// Finds or creates the section. A new one also goes into sectionList_, by address, so the map must
// not move its elements. An existing one keeps its place in the order.
CoConfigFileReader::TSection& CoConfigFileReader::getSection(const std::string& name)
{
    std::pair<TSectionMap::iterator, bool> r = sectionMap_.insert(std::make_pair(name, TSection()));
    TSection& section = r.first->second;
    if (r.second) {
        section.name = name;
        sectionList_.push_back(&section);
    }
    return section;
}

// Works like getSection(), within one section: a new variable is added at the end of variableList,
// an existing one keeps its place.
CoConfigFileReader::TVariable& CoConfigFileReader::getVariable(TSection& section, const std::string& name)
{
    std::pair<TVariableMap::iterator, bool> r = section.variableMap.insert(std::make_pair(name, TVariable()));
    TVariable& var = r.first->second;
    if (r.second) {
        var.name = name;
        section.variableList.push_back(&var);
    }
    return var;
}

// Null when the section or the variable is missing. A null argument is looked up as the empty
// name, as put() stores it.
const CoConfigFileReader::TVariable* CoConfigFileReader::findVariable(const char* section, const char* name) const
{
    TSectionMap::const_iterator s = sectionMap_.find(section ? section : "");
    if (s == sectionMap_.end())
        return 0;
    TVariableMap::const_iterator v = s->second.variableMap.find(name ? name : "");
    if (v == s->second.variableMap.end())
        return 0;
    return &v->second;
}

bool CoConfigFileReader::isDefined(const char* section, const char* name) const
{
    return findVariable(section, name) != 0;
}

// Writes entries in list order as "name=value", each below its comments. Blanks that stood around
// '=' are not restored.
std::string CoConfigFileReader::format() const
{
    std::string text;
    for (const TSection* s : sectionList_) {
        text += s->comments;
        text += '[';
        text += s->name;
        text += "]\n";
        for (const TVariable* v : s->variableList) {
            text += v->comments;
            text += v->name;
            text += '=';
            text += v->value;
            text += '\n';
        }
    }
    text += finalComments_;
    return text;
}

// Returns 0 or an errno value. Until the final rename the target is untouched, so a failure before
// it leaves the old content in place.
int CoConfigFileReader::write(const char* filename) const
{
    KZ_ASSERT(filename && *filename);

    const std::string text = format();
    const std::string target = writeTarget(filename);

    // The temporary file lies in the target's directory, so that the final
    // rename stays on one file system and replaces the target atomically.
#ifdef _WIN32
    std::string::size_type slash = target.find_last_of("\\/");
#else
    std::string::size_type slash = target.rfind('/');
#endif
    // For "/app.conf" the slash is at 0, so one character is kept and the directory is "/" rather
    // than empty. A name without a slash uses ".".
    std::string dir = slash == std::string::npos ? std::string(".") : target.substr(0, slash ? slash : 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // Leaves room for the leading dot and the suffix within the usual limit of 255 bytes for a
    // file name.
    if (base.size() > 200)
        base.resize(200);

    // Shared by all threads, so concurrent writes in one process try different names; the process
    // id separates processes.
    static std::atomic<unsigned> counter(0);
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof(suffix), ".%ld.%u.tmp", static_cast<long>(::getpid()),
                      counter.fetch_add(1u, std::memory_order_relaxed));
        tmp = dir + "/." + base + suffix;
        // Created like any new file (0666 less the umask); an existing
        // target's mode is copied below.
#ifdef _WIN32
        fd = ::_open(tmp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
        // Only a name already taken is worth another attempt; other errors, such as a missing
        // directory, would come back each time.
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;

#ifndef _WIN32
    struct stat st;
    // Fails for a new target, which then keeps the mode given at creation.
    if (::stat(target.c_str(), &st) == 0) {
        if (::fchmod(fd, st.st_mode & 07777) != 0) {
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return err;
        }
        struct stat own;
        // A change of owner can clear the set-user-ID and set-group-ID bits, so the mode is set
        // again after it.
        if (::fstat(fd, &own) == 0 && (own.st_uid != st.st_uid || own.st_gid != st.st_gid)) {
            // Best effort: only a privileged process can hand the file back.
            if (::fchown(fd, st.st_uid, st.st_gid) == 0)
                (void)::fchmod(fd, st.st_mode & 07777);
        }
    }
#endif

    int err = writeAll(fd, text);
#ifdef _WIN32
    if (!err && ::_commit(fd) != 0)
        err = errno;
#else
    // The data must reach the disk before the rename; otherwise a crash could leave the new name
    // on an incomplete file.
    if (!err && ::fsync(fd) != 0)
        err = errno;
#endif
    // Closes after a failed write too, but the first error is the one reported.
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err)
        err = replaceFile(tmp.c_str(), target.c_str());
    if (err) {
        ::unlink(tmp.c_str());
        return err;
    }
    // Make the rename itself durable; a failure here loses nothing written.
#ifndef _WIN32
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
#endif
    return 0;
}

// Returns whether the variable exists; if not, value becomes the default, or empty for a null
// default.
bool CoConfigFileReader::get(const char* section, const char* name, std::string& value, const char* defaultValue) const
{
    if (const TVariable* v = findVariable(section, name)) {
        value = v->value;
        return true;
    }
    value = defaultValue ? defaultValue : "";
    return false;
}

bool CoConfigFileReader::get(const char* section, const char* name, int& value, int defaultValue) const
{
    if (const TVariable* v = findVariable(section, name)) {
        // Reads leading digits and ignores the rest: "12ms" gives 12. Text without a number gives
        // 0 and still returns true, not the default.
        value = static_cast<int>(std::strtol(v->value.c_str(), 0, 10));
        return true;
    }
    value = defaultValue;
    return false;
}

bool CoConfigFileReader::get(const char* section, const char* name, unsigned int& value, unsigned int defaultValue) const
{
    if (const TVariable* v = findVariable(section, name)) {
        // The "%u" conversion: optional blanks and sign, then digits.
        const char* text = v->value.c_str();
        char* end = 0;
        errno = 0;
        unsigned long parsed = std::strtoul(text, &end, 10);
        // Unlike the int version, text without digits counts as missing and gives the default. A
        // sign is accepted: "-1" wraps to the largest unsigned value.
        if (end != text) {
            value = static_cast<unsigned int>(parsed);
            return true;
        }
    }
    value = defaultValue;
    return false;
}

bool CoConfigFileReader::get(const char* section, const char* name, bool& value, bool defaultValue) const
{
    if (const TVariable* v = findVariable(section, name)) {
        value = StringUtil::strToBool(v->value.c_str());
        return true;
    }
    value = defaultValue;
    return false;
}

bool CoConfigFileReader::get(const char* section, const char* name, double& value, double defaultValue) const
{
    if (const TVariable* v = findVariable(section, name)) {
        // Like the int version, text that is no number gives 0 and returns true.
        value = std::strtod(v->value.c_str(), 0);
        return true;
    }
    value = defaultValue;
    return false;
}

// The overloads that return the value drop the found flag, so a default cannot be told from a
// stored value equal to it.
std::string CoConfigFileReader::get(const char* section, const char* name, const char* defaultValue) const
{
    std::string value;
    get(section, name, value, defaultValue);
    return value;
}

int CoConfigFileReader::get(const char* section, const char* name, int defaultValue) const
{
    // Needs no initial value: the called overload assigns it on both of its paths.
    int value;
    get(section, name, value, defaultValue);
    return value;
}

bool CoConfigFileReader::get(const char* section, const char* name, bool defaultValue) const
{
    bool value;
    get(section, name, value, defaultValue);
    return value;
}

double CoConfigFileReader::get(const char* section, const char* name, double defaultValue) const
{
    double value;
    get(section, name, value, defaultValue);
    return value;
}

// Creates the section and variable if needed. Null comments leave the existing ones alone.
// format() writes comments as they stand, so they must bring their own '#' or ';' and final line
// feed.
void CoConfigFileReader::put(const char* section, const char* name, const char* value, const char* comments)
{
    TVariable& var = getVariable(getSection(section ? section : ""), name ? name : "");
    var.value = value ? value : "";
    if (comments)
        var.comments = comments;
}

void CoConfigFileReader::put(const char* section, const char* name, int value, const char* comments)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%d", value);
    put(section, name, buf, comments);
}

void CoConfigFileReader::put(const char* section, const char* name, bool value, const char* comments)
{
    // Stored as "1" or "0"; the int argument selects the int overload.
    put(section, name, value ? 1 : 0, comments);
}

void CoConfigFileReader::put(const char* section, const char* name, double value, const char* comments)
{
    std::string text;
    // "%f" keeps six decimals, so 0.1234567 is stored as "0.123457". Large values can need over
    // 300 characters, more than a small fixed buffer holds.
    StringUtil::sprintf(text, "%f", value);
    put(section, name, text.c_str(), comments);
}

} // namespace Velorin
