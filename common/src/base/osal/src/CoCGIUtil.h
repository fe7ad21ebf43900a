// Helpers for programs that run as CGI programs under a web server.
//
// CmdLine gathers named variables from the command line (name=value
// arguments) and from the CGI request (the query string of a GET or HEAD
// request, or the form-encoded body of a POST request) into one map ordered
// by name. A name seen more than once keeps its values joined by ':' in the
// order seen. Values are %-decoded; names are kept as written.
//
// applyWebServerLogin() switches the process to the user that the web server
// authenticated (REMOTE_USER).
#ifndef VELORIN_CO_CGI_UTIL_H
#define VELORIN_CO_CGI_UTIL_H

#include <map>
#include <string>

namespace Velorin {
namespace CoCGIUtil {

typedef std::map<std::string, std::string> VariableMap;

class CmdLine {
public:
    CmdLine();
    // The command line's pairs first, then the request's.
    CmdLine(int argc, char** argv);
    ~CmdLine();

    // Append "&name=value" to the built text, unescaped.
    void add(const char* name, const char* value);
    void add(const char* name, int value);
    void add(const char* name, double value);
    // The text built by add.
    const std::string& getText() const { return text_; }

    // The value of name, or "" when there is none.
    std::string getValue(const char* name) const;
    // Whether name is known (also with an empty value).
    bool isDefined(const char* name) const;
    const VariableMap& getVariables() const { return variables_; }

    // Adds the name=value arguments of a command line (index 0 included);
    // arguments without '=' are skipped. '+' is kept.
    static void makePairs(VariableMap& variables, int argc, char** argv);
    // Adds the variables of the CGI request described by the environment.
    // A refused or unreadable request adds nothing and writes the reason to
    // standard error. A body larger than KZ_CGI_MAX_CONTENT_LENGTH bytes
    // (16 MiB by default) is refused before anything is allocated or read.
    static void getVars(VariableMap& variables);

private:
    CmdLine(const CmdLine&) = delete;
    CmdLine& operator=(const CmdLine&) = delete;

    std::string text_;
    VariableMap variables_;
};

// Switches the process to the account named by REMOTE_USER (see
// CoUser::setUser) and returns whether that worked. Only in a CGI context
// (GATEWAY_INTERFACE names a CGI version), and never to root or a system
// account (a user id below the first regular one, UID_MIN of
// /etc/login.defs, 1000 when it says nothing): false otherwise, and when
// REMOTE_USER is unset or names no account.
bool applyWebServerLogin();

} // namespace CoCGIUtil
} // namespace Velorin

#endif
