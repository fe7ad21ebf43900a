/*
 * Drives the CGI request parser and the web server login switch of CoCGIUtil the way a web server
 * would, through environment variables and standard input. The CGITest fixture clears the
 * variables and restores descriptor 0, post() sets up a request, and requestVars() returns the
 * parsed map together with what went to standard error. The body limit is fixed when the program
 * loads, so it is tested in a child process. The login cases fork as well, since they change user
 * ids and mount fixture files over the account database.
 */
#include "CoCGIUtil.h"

#include "../../compile/tests/childProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace Velorin::CoCGIUtil;

namespace {

// clearVariables() unsets exactly these names. A case that sets another variable has to add it
// here, or the value stays for the cases that follow.
const char* const CGI_VARIABLES[] = {"REQUEST_METHOD", "QUERY_STRING", "CONTENT_TYPE",
                                     "CONTENT_LENGTH", "REMOTE_USER",  "GATEWAY_INTERFACE"};

// Starts and ends every case with no CGI variables and the original
// standard input.
class CGITest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearVariables();
        savedStdin_ = dup(STDIN_FILENO);
    }
    void TearDown() override
    {
        // dup2 closes whatever file feedStdin() left on descriptor 0. The saved copy is closed
        // afterwards, so cases that call TearDown() and SetUp() themselves do not pile up
        // descriptors.
        dup2(savedStdin_, STDIN_FILENO);
        close(savedStdin_);
        clearVariables();
    }
    static void clearVariables()
    {
        for (const char* name : CGI_VARIABLES) {
            unsetenv(name);
        }
    }
    // Standard input becomes a file holding body.
    static void feedStdin(const std::string& body)
    {
        FILE* file = tmpfile();
        ASSERT_NE(nullptr, file);
        fwrite(body.data(), 1, body.size(), file);
        // The bytes must leave the stdio buffer before the descriptor is handed over, and the
        // offset must go back to 0: descriptor 0 shares it with this file, so without the rewind
        // the parser would meet the end of input at once.
        fflush(file);
        rewind(file);
        dup2(fileno(file), STDIN_FILENO);
        fclose(file);
    }
    // A null type or length leaves that variable as it is, so callers start from cleared variables
    // to get a request without it.
    static void post(const char* type, const char* length, const std::string& body)
    {
        setenv("REQUEST_METHOD", "POST", 1);
        if (type) {
            setenv("CONTENT_TYPE", type, 1);
        }
        if (length) {
            setenv("CONTENT_LENGTH", length, 1);
        }
        feedStdin(body);
    }
    // The variables of the request, and what was written to standard error.
    static VariableMap requestVars(std::string* errors = nullptr)
    {
        VariableMap vars;
        ::testing::internal::CaptureStderr();
        CmdLine::getVars(vars);
        // Ends the capture, which has to happen even without an errors pointer: Google Test allows
        // one stderr capture at a time.
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (errors) {
            *errors = err;
        }
        return vars;
    }

private:
    int savedStdin_ = -1;
};

TEST_F(CGITest, QueryStringsSplitAndDecode)
{
    // Both & and ; separate pairs, and a piece without = is dropped. A repeated name joins its
    // values with a colon only if the value so far is not empty: a=1&a= gives "1:", but a=&a=2
    // gives "2". In names a + becomes a space while %3D stays as written; in values both are
    // decoded.
    const struct {
        const char* query;
        VariableMap expected;
    } cases[] = {
        {"a=1&b=2;c=3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        {"a=1&a=2", {{"a", "1:2"}}},
        {"a=&a=2", {{"a", "2"}}},
        {"a=1&a=", {{"a", "1:"}}},
        {"v=a+b%2Bc", {{"v", "a b+c"}}},
        {"x%3Dy=1", {{"x%3Dy", "1"}}},
        {"two+words=x", {{"two words", "x"}}},
        {"&&a=1;;&b=2&", {{"a", "1"}, {"b", "2"}}},
        {"alone&k=v", {{"k", "v"}}},
        {"k=a=b", {{"k", "a=b"}}},
        {"e=", {{"e", ""}}},
        // A "%" without two hexadecimal digits stays as written.
        {"p=100%&q=%4&r=%zz&s=%41%6a", {{"p", "100%"}, {"q", "%4"}, {"r", "%zz"}, {"s", "Aj"}}},
        {"n=%00x", {{"n", std::string("\0x", 2)}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        setenv("REQUEST_METHOD", "GET", 1);
        setenv("QUERY_STRING", c.query, 1);
        EXPECT_EQ(c.expected, requestVars()) << c.query;
    }

    setenv("REQUEST_METHOD", "HEAD", 1);
    setenv("QUERY_STRING", "h=1", 1);
    EXPECT_EQ((VariableMap{{"h", "1"}}), requestVars());

    unsetenv("QUERY_STRING");
    EXPECT_TRUE(requestVars().empty());
    unsetenv("REQUEST_METHOD");
    EXPECT_TRUE(requestVars().empty());
}

TEST_F(CGITest, CommandLineComesFirstAndRequestValuesAreJoined)
{
    char prog[] = "prog", mode[] = "mode=fast", file[] = "file=%2Ftmp", plus[] = "p=a+b",
         v[] = "v=1";
    char* argv[] = {prog, mode, file, plus, v};
    setenv("REQUEST_METHOD", "GET", 1);
    setenv("QUERY_STRING", "v=2&w=3", 1);
    // The arguments are parsed before the query string, so v holds 1 from the command line and
    // then 2 from the request: "1:2". On the command line %2F is decoded but + is kept, unlike in
    // a query.
    CmdLine line(5, argv);
    EXPECT_EQ("fast", line.getValue("mode"));
    EXPECT_EQ("/tmp", line.getValue("file"));
    EXPECT_EQ("a+b", line.getValue("p"));
    EXPECT_EQ("1:2", line.getValue("v"));
    EXPECT_EQ("3", line.getValue("w"));
    EXPECT_FALSE(line.isDefined("prog"));
    EXPECT_EQ(5u, line.getVariables().size());
    // An absent name also yields an empty string, so only isDefined() tells it from an empty
    // value.
    EXPECT_EQ("", line.getValue("absent"));
    EXPECT_FALSE(line.isDefined("absent"));
}

TEST_F(CGITest, EmptyValueIsStillDefined)
{
    char prog[] = "prog", empty[] = "e=";
    char* argv[] = {prog, empty};
    CmdLine line(2, argv);
    EXPECT_TRUE(line.isDefined("e"));
    EXPECT_EQ("", line.getValue("e"));
}

TEST_F(CGITest, PostBodyIsRead)
{
    const std::string body = "a=1&b=x+y%21;a=2";
    // The mixed case shows that the content type is compared without regard to case.
    post("Application/X-WWW-Form-URLEncoded", std::to_string(body.size()).c_str(), body);
    std::string errors;
    EXPECT_EQ((VariableMap{{"a", "1:2"}, {"b", "x y!"}}), requestVars(&errors));
    EXPECT_EQ("", errors);

    // Only CONTENT_LENGTH bytes are taken.
    TearDown();
    SetUp();
    post("application/x-www-form-urlencoded", "3", "a=1&b=2");
    EXPECT_EQ((VariableMap{{"a", "1"}}), requestVars());
}

TEST_F(CGITest, RefusedRequestsAddNothing)
{
    const std::string big = std::to_string(16 * 1024 * 1024 + 1);
    // Each error is the complete text expected on standard error. The 20-digit length is reported
    // as 9223372036854775807, the largest signed 64-bit value, so an overflowing length saturates
    // and is refused as too large. Lower-case get is refused because the method is compared with
    // regard to case.
    const struct {
        const char* method;
        const char* type;
        const char* length;
        const char* body;
        const char* error;
    } cases[] = {
        {"POST", "text/plain", "3", "a=1", "Unsupported content type."},
        {"POST", nullptr, "3", "a=1", "Unsupported content type."},
        {"POST", "application/x-www-form-urlencoded", nullptr, "a=1",
         "No content length was sent with the POST request"},
        {"POST", "application/x-www-form-urlencoded", "0", "a=1",
         "No content length was sent with the POST request"},
        {"POST", "application/x-www-form-urlencoded", "-5", "a=1",
         "No content length was sent with the POST request"},
        {"POST", "application/x-www-form-urlencoded", "abc", "a=1",
         "No content length was sent with the POST request"},
        {"POST", "application/x-www-form-urlencoded", "10", "a=1",
         "Unable to read CGI input: unexpected end of input."},
        {"POST", "application/x-www-form-urlencoded", big.c_str(), "a=1",
         "The request body of 16777217 bytes is larger than the limit of 16777216 bytes."},
        {"POST", "application/x-www-form-urlencoded", "99999999999999999999", "a=1",
         "The request body of 9223372036854775807 bytes is larger than the limit of 16777216 bytes."},
        {"PUT", nullptr, nullptr, "", "Unsupported request method."},
        {"get", nullptr, nullptr, "", "Unsupported request method."},
    };
    for (const auto& c : cases) {
        clearVariables();
        // A query string is present every time, so the check below also proves that a refused
        // request does not fall back to it.
        setenv("QUERY_STRING", "q=1", 1);
        post(c.type, c.length, c.body);
        // post() has just set the method to POST, so the case's own method must be set after it.
        setenv("REQUEST_METHOD", c.method, 1);
        VariableMap vars{{"keep", "1"}};
        ::testing::internal::CaptureStderr();
        CmdLine::getVars(vars);
        EXPECT_EQ(c.error, ::testing::internal::GetCapturedStderr()) << c.method << " " << c.length;
        EXPECT_EQ((VariableMap{{"keep", "1"}}), vars) << c.error;
    }
}

TEST_F(CGITest, OversizedBodyIsNotRead)
{
    post("application/x-www-form-urlencoded", "16777217", "a=1");
    requestVars();
    // The offset of descriptor 0 is still at the start: the declared length alone led to the
    // refusal, before a read.
    EXPECT_EQ(0, lseek(STDIN_FILENO, 0, SEEK_CUR));
}

// Runs with KZ_CGI_MAX_CONTENT_LENGTH=10 (read at load).
TEST_F(CGITest, DISABLED_LimitChild)
{
    // The body is exactly 10 bytes, the limit itself, and is accepted; the one below has 11. The @
    // lines are the marks that the parent case looks for in the output.
    post("application/x-www-form-urlencoded", "10", "a=12345678");
    std::string errors;
    const VariableMap accepted = requestVars(&errors);
    std::cout << "@accepted=" << accepted.count("a") << std::endl;
    TearDown();
    SetUp();
    post("application/x-www-form-urlencoded", "11", "a=123456789");
    requestVars(&errors);
    std::cout << "@refused=" << errors << std::endl;
}

TEST_F(CGITest, BodyLimitComesFromTheEnvironment)
{
    VelorinTest::ChildResult child = VelorinTest::runChild("CGITest.DISABLED_LimitChild",
                                                           {{"KZ_CGI_MAX_CONTENT_LENGTH", "10"}});
    ASSERT_TRUE(child.exitedWith(0)) << child.output;
    EXPECT_NE(std::string::npos, child.output.find("@accepted=1")) << child.output;
    EXPECT_NE(std::string::npos,
              child.output.find(
                  "@refused=The request body of 11 bytes is larger than the limit of 10 bytes."))
        << child.output;
}

TEST_F(CGITest, AddBuildsAQueryText)
{
    CmdLine line;
    EXPECT_EQ("", line.getText());
    line.add("n", 5);
    line.add("x", 0.5);
    line.add("s", "a b&c");
    EXPECT_EQ("&n=5&x=0.5&s=a b&c", line.getText());

    CmdLine longName;
    const std::string name(300, 'k');
    longName.add(name.c_str(), 1);
    // The number overload cuts its piece at 255 characters, so the 300-character name fills it.
    // The text overload does not cut: it adds & (1), the name (300) and =v (2), which makes 558.
    EXPECT_EQ(255u, longName.getText().size());
    longName.add(name.c_str(), "v");
    EXPECT_EQ(255u + 1 + 300 + 2, longName.getText().size());
}

// ------------------------------------------------------------------ login

const int SKIP_EXIT = 77;

// Fixture account database and login definitions.
class LoginFiles {
public:
    explicit LoginFiles(int uidMin)
    {
        char tmpl[] = "/tmp/velorin-cgi-test-XXXXXX";
        const char* d = mkdtemp(tmpl);
        dir_ = d ? d : "";
        // Each temporary stream closes at the end of its statement, so the files are complete
        // before they are mounted.
        std::ofstream(path("passwd")) << "root:x:0:0:root:/root:/bin/sh\n"
                                      << "vtdaemon:x:2:2:daemon:/:/bin/sh\n"
                                      << "vtweb:x:4101:4101:web:/:/bin/sh\n";
        std::ofstream(path("group")) << "root:x:0:\nvtdaemon:x:2:\nvtweb:x:4101:\n";
        std::ofstream(path("login.defs")) << "# fixture\nUID_MIN\t\t" << uidMin << "\n";
    }
    ~LoginFiles()
    {
        // rmdir() removes only an empty directory, so the files go first.
        for (const char* f : {"passwd", "group", "login.defs"}) {
            unlink(path(f).c_str());
        }
        rmdir(dir_.c_str());
    }
    std::string path(const char* file) const { return dir_ + "/" + file; }

private:
    std::string dir_;
};

bool bindOver(const std::string& from, const char* to)
{
    return mount(from.c_str(), to, nullptr, MS_BIND, nullptr) == 0;
}

// A null gateway or user leaves that variable unset. switched is both the expected return value
// and whether the ids become vtweb's 4101.
struct LoginCase {
    const char* what;
    const char* gateway;
    const char* user;
    int uidMin;
    bool switched;
};

// Runs applyWebServerLogin in a forked child with fixture accounts in its
// own mount namespace; exit 0 when the result and the ids are as expected.
void runLoginCase(const LoginCase& c)
{
    SCOPED_TRACE(c.what);
    LoginFiles files(c.uidMin);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The order matters: without a namespace of its own and the private remount, the bind
        // mounts could spread to the host and replace its account files.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            !bindOver(files.path("passwd"), "/etc/passwd") ||
            !bindOver(files.path("group"), "/etc/group") ||
            !bindOver(files.path("login.defs"), "/etc/login.defs")) {
            _exit(SKIP_EXIT);
        }
        if (c.gateway) {
            setenv("GATEWAY_INTERFACE", c.gateway, 1);
        }
        if (c.user) {
            setenv("REMOTE_USER", c.user, 1);
        }
        const bool ok = applyWebServerLogin();
        uid_t r, e, s;
        getresuid(&r, &e, &s);
        const uid_t expected = c.switched ? 4101 : 0;
        // _exit() skips the destructor of files, so the parent, which waits for the child, is the
        // one that deletes the fixture.
        _exit(ok == c.switched && r == expected && e == expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    // GTEST_SKIP returns from this function only; the caller's loop goes on with the next case.
    if (WEXITSTATUS(status) == SKIP_EXIT) {
        GTEST_SKIP() << "cannot make a mount namespace";
    }
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(CGITest, WebServerLoginSwitchesOnlyToRegularUsersInACGIContext)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    // A bind mount needs an existing target file.
    if (access("/etc/login.defs", F_OK) != 0) {
        GTEST_SKIP() << "no login definitions to stand in for";
    }
    // With a uidMin of 1000, vtweb (4101) counts as regular and vtdaemon (2) does not; with 5000,
    // vtweb falls below the line too.
    const LoginCase cases[] = {
        {"regular user", "CGI/1.1", "vtweb", 1000, true},
        {"not a CGI program", nullptr, "vtweb", 1000, false},
        {"not a CGI gateway", "FastX/1.0", "vtweb", 1000, false},
        {"no authenticated user", "CGI/1.1", nullptr, 1000, false},
        {"root", "CGI/1.1", "root", 1000, false},
        {"system account", "CGI/1.1", "vtdaemon", 1000, false},
        {"unknown account", "CGI/1.1", "nosuchuser", 1000, false},
        {"below a raised first regular id", "CGI/1.1", "vtweb", 5000, false},
    };
    for (const LoginCase& c : cases) {
        runLoginCase(c);
    }
}

} // namespace
