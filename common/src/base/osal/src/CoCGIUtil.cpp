/*
 * Collects the variables of a CGI request from the program's arguments and from the query string
 * or POST body, and can switch the process to the user whom the web server logged in. Arguments
 * and request pieces go through the same splitting, decoding and storing, so a name given twice
 * ends up with joined values. Refused requests are explained on stderr and leave the variables
 * gathered so far in place. The login switch stands apart from the parsing and relies on
 * environment variables set by the web server.
 */
#include "CoCGIUtil.h"

#include "CoMsg.h"
#include "CoUser.h"
#include "envVar.h"
#include "osEnv.h"
#include "stringUtil.h"

#include <boost/tokenizer.hpp>

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>

namespace Velorin {
namespace CoCGIUtil {

namespace {

const int DEFAULT_MAX_CONTENT_LENGTH = 16 * 1024 * 1024;
EnvVar<int> s_maxContentLength =
    makeEnvVar<int>("KZ_CGI_MAX_CONTENT_LENGTH", DEFAULT_MAX_CONTENT_LENGTH);
RegEnvVar<int> s_regMaxContentLength(__FILE__, s_maxContentLength);

const int DEFAULT_FIRST_REGULAR_UID = 1000;
const char* const LOGIN_DEFS = "/etc/login.defs";

// Written without a line end and flushed at once, so the text is out even if the program ends
// abruptly.
void writeError(const char* text)
{
    std::fputs(text, stderr);
    std::fflush(stderr);
}

// "%" and two hexadecimal digits stand for one byte; any other "%" is kept.
std::string decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%41" becomes "A", while "100%" and "a%4" are kept
        // as they are.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexDigitValue(text[i + 1]);
            const int low = hexDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                // Skips the two digits; the loop's own step passes the "%".
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Joins repeated names with a colon: a=1 followed by a=2 gives "1:2". An empty earlier value is
// replaced, so a= followed by a=2 gives "2" and not ":2".
void store(VariableMap& variables, const std::string& name, const std::string& value)
{
    auto it = variables.find(name);
    if (it != variables.end() && !it->second.empty()) {
        it->second += ":" + value;
    } else {
        variables[name] = value;
    }
}

// Stores a "name=value" text; a text without '=' is skipped.
void storePair(VariableMap& variables, const std::string& pair)
{
    // Splits at the first '=', so "a=b=c" stores "b=c" under a. Only the value is decoded; the
    // name is stored as it came.
    const size_t equals = pair.find('=');
    if (equals == std::string::npos) {
        return;
    }
    store(variables, pair.substr(0, equals), decode(pair.substr(equals + 1)));
}

// Reads the POST body into input; false (after writing why) when the
// request is refused or cannot be read.
bool readPostBody(std::string& input)
{
    const char* type = OsEnv::getVariable("CONTENT_TYPE");
    if (!type || ::strcasecmp(type, "application/x-www-form-urlencoded") != 0) {
        writeError("Unsupported content type.");
        return false;
    }
    const char* lengthText = OsEnv::getVariable("CONTENT_LENGTH");
    // A missing length, a text that is no number, zero and a negative number all end in the same
    // refusal below.
    const long long length = lengthText ? std::strtoll(lengthText, nullptr, 10) : 0;
    if (length <= 0) {
        writeError("No content length was sent with the POST request");
        return false;
    }
    int limit = s_maxContentLength.getValue();
    // A limit of zero or less does not mean unlimited; it brings back the default of 16 MiB.
    if (limit <= 0) {
        limit = DEFAULT_MAX_CONTENT_LENGTH;
    }
    // Checked before memory is reserved, since the length is whatever the client sent. The
    // comparison is made in long long, so a huge length is not cut down to an int first.
    if (length > limit) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "The request body of %lld bytes is larger than the limit of %d bytes.",
                      length, limit);
        writeError(text);
        return false;
    }
    try {
        input.reserve(static_cast<size_t>(length) + 1);
        input.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        writeError("Out of memory");
        return false;
    }
    size_t got = 0;
    // read() may deliver less than was asked for, so it is repeated until the announced length has
    // arrived. An interrupted call is retried; a result of 0 means that the input ended too early
    // and the request is refused.
    while (got < input.size()) {
        const ssize_t n = ::read(STDIN_FILENO, &input[got], input.size() - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        char text[256];
        std::snprintf(text, sizeof text, "Unable to read CGI input: %s.",
                      n < 0 ? std::strerror(errno) : "unexpected end of input");
        writeError(text);
        return false;
    }
    return true;
}

// UID_MIN of the login definitions, or 1000.
int firstRegularUserId()
{
    std::ifstream defs(LOGIN_DEFS);
    std::string line;
    while (std::getline(defs, line)) {
        std::istringstream words(line);
        std::string key;
        long value = 0;
        // The first line with UID_MIN as its first word and a positive number wins. A
        // commented-out "#UID_MIN 500" is a different word and is passed over; a missing file
        // gives no lines and so the default.
        if (words >> key && key == "UID_MIN" && words >> value && value > 0) {
            return static_cast<int>(value);
        }
    }
    return DEFAULT_FIRST_REGULAR_UID;
}

} // namespace

// ---------------------------------------------------------------- CmdLine

CmdLine::CmdLine()
{
}

CmdLine::CmdLine(int argc, char** argv)
{
    // Arguments come before the request, so with a=1 as an argument and a=2 in the query the value
    // is "1:2".
    makePairs(variables_, argc, argv);
    getVars(variables_);
}

CmdLine::~CmdLine()
{
}

// Builds up text_ only; getValue() and isDefined() look in variables_ and do not see what is added
// here. Every pair starts with "&", the first one included, and a null name or value counts as
// empty.
void CmdLine::add(const char* name, const char* value)
{
    text_ += "&";
    text_ += name ? name : "";
    text_ += "=";
    text_ += value ? value : "";
}

void CmdLine::add(const char* name, int value)
{
    char text[256];
    std::snprintf(text, sizeof text, "&%s=%d", name ? name : "", value);
    text_ += text;
}

void CmdLine::add(const char* name, double value)
{
    char text[256];
    // %g keeps six significant digits: 1234567.0 is written as 1.23457e+06.
    std::snprintf(text, sizeof text, "&%s=%g", name ? name : "", value);
    text_ += text;
}

// An unknown name, a null name and a variable with an empty value all give an empty text;
// isDefined() tells an empty variable from an absent one.
std::string CmdLine::getValue(const char* name) const
{
    if (!name) {
        return std::string();
    }
    auto it = variables_.find(name);
    return it == variables_.end() ? std::string() : it->second;
}

bool CmdLine::isDefined(const char* name) const
{
    return name && variables_.count(name) != 0;
}

void CmdLine::makePairs(VariableMap& variables, int argc, char** argv)
{
    // Starts at the program name, which storePair() skips as long as it contains no '='.
    for (int i = 0; argv && i < argc; ++i) {
        if (argv[i]) {
            storePair(variables, argv[i]);
        }
    }
}

void CmdLine::getVars(VariableMap& variables)
{
    const char* method = OsEnv::getVariable("REQUEST_METHOD");
    // Without a request method there is no request to read, and the variables from the arguments
    // stand alone.
    if (!method) {
        return;
    }
    std::string input;
    if (std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0) {
        const char* query = OsEnv::getVariable("QUERY_STRING");
        input = query ? query : "";
    } else if (std::strcmp(method, "POST") == 0) {
        if (!readPostBody(input)) {
            return;
        }
    } else {
        writeError("Unsupported request method.");
        return;
    }

    // Done before the decoding in storePair(), so that an encoded plus survives: "a%2Bb+c" ends up
    // as "a+b c".
    for (char& c : input) {
        if (c == '+') {
            c = ' ';
        }
    }
    // Runs of separators count as one; empty pieces are skipped.
    boost::char_separator<char> separators("&;");
    boost::tokenizer<boost::char_separator<char>> pieces(input, separators);
    for (const std::string& piece : pieces) {
        storePair(variables, piece);
    }
}

// --------------------------------------------------------------- login

bool applyWebServerLogin()
{
    const char* gateway = OsEnv::getVariable("GATEWAY_INTERFACE");
    // Compares the first four characters only, so the CGI version after the slash does not matter.
    if (!gateway || std::strncmp(gateway, "CGI/", 4) != 0) {
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)(
            "Not running as a CGI program: the web server login is not applied");
        return false;
    }
    const char* user = OsEnv::getVariable("REMOTE_USER");
    // No user was logged in by the web server; this is a normal case and ends without a message.
    if (!user) {
        return false;
    }
    const int uid = CoUser::userNameToId(user);
    if (uid < 0) {
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)(
            "Web server user '%s' has no account", user);
        return false;
    }
    const int firstRegular = firstRegularUserId();
    // The first regular id itself is accepted: with a limit of 1000, user 1000 passes and 999 is
    // refused, as is root with id 0.
    if (uid < firstRegular) {
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)(
            "Refusing to switch to the web server user '%s': user id %d is below %d (root or a "
            "system account)",
            user, uid, firstRegular);
        return false;
    }
    // The two-id switch of CoUser::setUser(name), made with the id that was
    // checked rather than a second look-up of the name.
    return CoUser::setUser(0, uid);
}

} // namespace CoCGIUtil
} // namespace Velorin
