// The nine console tools on Windows: each .exe (linked with
// velorinClientAPI.dll) runs as a child process of this test, against
// loopback test services held here. The Windows stage runs in a network
// namespace whose loopback carries multicast; every case gives the tools a
// discovery port of its own through the network configuration file, so
// that cases running side by side do not hear each other. Only
// velorin_remove_server sends to the fixed discovery port.
#include "DiscoveryResponder.h"
#include "VelorinFrameService.h"
#include "VelorinTestNodeTree.h"
#include "VelorinTestService.h"
#include "VelorinTestToolNodes.h"
#include "threadNotices.h"

#include "CoIoTcpDescriptor.h"
#include "CoProcess.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using VelorinTest::DiscoveryDescription;
using VelorinTest::DiscoveryResponder;
using VelorinTest::FrameService;
using VelorinTest::NodeTree;
using VelorinTest::ServiceDescription;
using VelorinTest::TestService;
using VelorinTest::ToolNodes;

namespace {

// --- running a tool ----------------------------------------------------------

struct ToolResult {
    // Stays -1 as well when the pipes cannot be made or the process cannot be started; err then
    // tells which.
    int status = -1;   // the exit code; -1 when it did not end in time
    std::string out;   // standard output, carriage returns dropped
    std::string err;   // standard error, likewise
    std::string describe() const { return "status " + std::to_string(status) + "\n--- out\n" + out + "\n--- err\n" + err; }
};

std::string directoryOfThisProgram()
{
    // The name is cut after its last separator, so the result ends in one and a file name can be
    // appended directly. Without a separator npos + 1 wraps to 0 and the result is empty, which
    // leaves names relative.
    char self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameA(nullptr, self, sizeof self);
    const std::string path(self, n);
    return path.substr(0, path.find_last_of("\\/") + 1);
}

std::string toolPath(const std::string& name)
{
    return directoryOfThisProgram() + name + ".exe";
}

// Every argument quoted; quotes and the backslashes before them escaped.
std::string quoted(const std::string& arg)
{
    std::string out = "\"";
    size_t backslashes = 0;
    // Backslashes are held back until the next character shows what they mean: Windows argument
    // parsing takes them literally unless a quote follows. M:\x keeps its one backslash.
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote each backslash is doubled and one more escapes the quote itself: one
        // backslash and a quote become 1 * 2 + 1 = 3 backslashes and the quote.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Trailing backslashes would otherwise escape the closing quote, so they are doubled: an
    // argument ending in one backslash ends in two before the quote.
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

// Lets the cases compare with plain "\n" line ends. Every carriage return goes, including one that
// stands alone in the middle of a line.
std::string withoutCarriageReturns(const std::string& s)
{
    std::string out;
    for (char c : s)
        if (c != '\r')
            out += c;
    return out;
}

// Drains one pipe on a thread of its own until the writer closes it.
class PipeReader {
public:
    // The thread starts reading during construction, so the pipe is being emptied from here on.
    // The reader takes over the handle and closes it in its destructor.
    explicit PipeReader(HANDLE pipe) : pipe_(pipe), thread_([this] { run(); }) {}
    ~PipeReader()
    {
        // A reader whose text was never taken is still joined, since destroying a joinable
        // std::thread ends the program. The join comes before the handle is closed, as run() is
        // still reading from it.
        if (thread_.joinable())
            thread_.join();
        ::CloseHandle(pipe_);
    }
    // Waits for the end of the pipe, after which the reading thread no longer touches text_ and no
    // lock is needed. Call it once at most: a second join on the same thread throws.
    std::string take()
    {
        thread_.join();
        return withoutCarriageReturns(text_);
    }

private:
    void run()
    {
        char buffer[4096];
        DWORD got = 0;
        // ReadFile fails once the last write handle of the pipe is closed, and that is how the
        // loop normally ends. The parent's own copy of the write end must therefore be closed too.
        while (::ReadFile(pipe_, buffer, sizeof buffer, &got, nullptr) && got > 0)
            text_.append(buffer, got);
    }
    HANDLE pipe_;
    std::string text_;
    // Declared last on purpose: members are built in declaration order, and the thread uses pipe_
    // and text_ as soon as it exists.
    std::thread thread_;
};

// Runs a tool with the given standard input (then its end) and waits for
// it, 60 s at most.
ToolResult runTool(const std::string& name, const std::vector<std::string>& args, const std::string& input = "")
{
    ToolResult result;
    const std::string program = toolPath(name);
    // The program path is quoted like an argument because CreateProcessA gets no separate
    // application name below and takes the program from the first token, so a directory with
    // spaces must hold together.
    std::string command = quoted(program);
    for (const std::string& a : args)
        command += " " + quoted(a);

    // Makes both ends of each pipe inheritable; the three ends that this process keeps are then
    // taken out of inheritance. If the tool inherited the write end of its own standard input, it
    // would never see that input end.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr, errRead = nullptr,
           errWrite = nullptr;
    if (!::CreatePipe(&inRead, &inWrite, &inherit, 0) || !::CreatePipe(&outRead, &outWrite, &inherit, 0) ||
        !::CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        result.err = "CreatePipe failed";
        return result;
    }
    ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION info;
    ZeroMemory(&info, sizeof info);
    // Handle inheritance has to be on for the three standard handles to reach the tool. The null
    // environment gives it a copy of this process's own, which carries the variable set in
    // SetUp().
    const BOOL started =
        ::CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    // Read at once, because the calls that follow may overwrite the thread's last error. The
    // tool's ends of the pipes are then closed here, so that the readers see the end when the
    // tool's copies go.
    const DWORD startError = ::GetLastError();
    ::CloseHandle(inRead);
    ::CloseHandle(outWrite);
    ::CloseHandle(errWrite);
    // Both readers run before any input is written. A tool that fills an output pipe while its
    // input is still being fed would otherwise block, and this process with it.
    PipeReader out(outRead);
    PipeReader err(errRead);
    if (started) {
        DWORD written = 0;
        if (!input.empty())
            ::WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    }
    ::CloseHandle(inWrite);
    // Nobody holds the write ends any more, so both readers finish at once. The error text comes
    // from here, and the destructor of err joins its thread.
    if (!started) {
        result.out = out.take();
        result.err = "cannot start " + command + ": " + std::to_string(startError);
        return result;
    }
    // Only a tool that ends in time gets its status recorded. One that is killed keeps -1, not the
    // 99 passed to TerminateProcess, so a case can tell it from a tool's own exit code.
    if (::WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0) {
        DWORD code = 0;
        ::GetExitCodeProcess(info.hProcess, &code);
        // Exit codes are unsigned on Windows; a crash code such as 0xC0000005 shows up as a
        // negative number here.
        result.status = static_cast<int>(code);
    } else {
        ::TerminateProcess(info.hProcess, 99);
        ::WaitForSingleObject(info.hProcess, 5000);
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    // Taken after the process has ended, so each text holds all that was written, also by a tool
    // that had to be killed.
    result.out = out.take();
    result.err = err.take();
    return result;
}

bool has(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}

std::string tempPath(const std::string& name)
{
    char dir[MAX_PATH];
    const DWORD n = ::GetTempPathA(sizeof dir, dir);
    // The directory comes back with its trailing backslash. The process id keeps test processes
    // running side by side apart; within one process the same name gives the same path, so a later
    // file replaces the earlier.
    return std::string(dir, n) + "velorin-tools-" + std::to_string(::GetCurrentProcessId()) + "-" + name;
}

std::string writeFile(const std::string& name, const std::string& bytes)
{
    const std::string path = tempPath(name);
    // Binary mode keeps "\n" as one byte. The temporary stream is closed at the end of this
    // statement, so the file is complete before its path is handed to a tool.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string readFile(const std::string& path)
{
    // A file that cannot be opened reads as empty, so a tool that wrote nothing shows up in the
    // comparison of the contents.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --- the services ------------------------------------------------------------

// Every case: a discovery port of its own, written into the network
// configuration file that the tools read (they inherit the variable).
class ToolsWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        Velorin::CoIoTcpDescriptor::init();
        // Gives a port from 20000 to 39999: process 45236 gets 20000 + 5236 = 25236. Two processes
        // share a port only if their ids differ by a multiple of 20000; cases within one process
        // run in turn and use the same one.
        discoveryPort_ = 20000 + static_cast<unsigned>(::GetCurrentProcessId() % 20000);
        config_ = writeFile("network.cfg", "[SelfDiscovery]\nPort=" + std::to_string(discoveryPort_) + "\n");
        ::SetEnvironmentVariableA("KZ_NETWORK_CFG_FILE", config_.c_str());
    }
    void TearDown() override
    {
        ::DeleteFileA(config_.c_str());
        // Runs after the test body, whose local services and responders are already destroyed by
        // then.
        Velorin::CoIoTcpDescriptor::uninit();
    }

    // Answers the tools' finds with the service's description, so that
    // their discovery resolves it at once.
    std::unique_ptr<DiscoveryResponder> respondFor(const TestService& t, const std::string& name = std::string())
    {
        const ServiceDescription d = t.description();
        DiscoveryDescription a;
        // Loopback is the one address offered for both metadata and data; the resolver case
        // expects exactly these lists in the tool's output.
        a.metadataIPs = {"127.0.0.1"};
        a.dataIPs = {"127.0.0.1"};
        a.hostName = d.hostName;
        a.displayName = name.empty() ? d.displayName : name;
        a.database = d.database;
        a.nodePort = d.nodePort;
        a.framePort = d.framePort;
        a.storageId = d.storageId;
        a.productMajor = d.productVersion[0];
        a.productMinor = d.productVersion[1];
        DiscoveryResponder::Options o;
        // Has to be the port written into the configuration file, or the tools' finds would not
        // arrive here.
        o.port = discoveryPort_;
        o.interfaceAddress = "127.0.0.1";
        std::unique_ptr<DiscoveryResponder> r(new DiscoveryResponder(a, o));
        // An ASSERT cannot stand in a function that returns a value, so a failure is only recorded
        // and the case goes on. The caller keeps the returned responder in a local for as long as
        // the tool runs.
        EXPECT_TRUE(r->ok()) << r->error();
        return r;
    }

    unsigned discoveryPort_ = 0;
    std::string config_;
};

// A service with its node tree, the tool nodes and frames on TCP.
struct Server {
    explicit Server(TestService::Config config = TestService::Config())
    {
        // Frames are switched on whatever the caller's configuration says, since frames()
        // dereferences the frame service. The tree is then built on the service and the tool nodes
        // on both, so this order is fixed.
        config.frames = true;
        service.reset(new TestService(config));
        tree.reset(new NodeTree(*service));
        nodes.reset(new ToolNodes(*service, *tree));
    }
    // Ends the service first, while the tree and the tool nodes that were built on it still exist.
    ~Server() { service.reset(); }
    std::string id() const { return service->idText(); }
    FrameService& frames() const { return *service->frames(); }

    std::unique_ptr<NodeTree> tree;
    std::unique_ptr<ToolNodes> nodes;
    std::unique_ptr<TestService> service;
};

// --- every tool: it starts from the DLL and refuses a bad option -------------

TEST_F(ToolsWindows, EveryToolPrintsItsUsageAndEndsWithStatusOneOnABadOption)
{
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        const char* usageLine;  // a line of its usage, after "Usage: <program>"
    };
    // Not every row has an unknown option: velorin_remove_server gets an address without a
    // database, and velorin_translate_path gets both -p and -f, which its usage line excludes. No
    // service is started for any of them.
    const Case cases[] = {
        {"velorin_server_dump", {"-x"}, "  [-d <database filter>] default = none\n"},
        {"velorin_ip_resolver", {"-x", "-H", "a"}, "  -S <Storage ID>\n"},
        {"velorin_network_tool", {"-x"}, " -g <gateway IP>  : Multicast/Unicast target ( default = broadcast )\n"},
        {"velorin_remove_server", {"-i", "10.0.0.7"}, "  -d <database/server type>\n"},
        {"velorin_transfer_perf", {"-q"}, "  -f <number of frames to create> (default = 100)\n"},
        {"velorin_read_stream", {"-s", "S", "-n", "4", "-x"}, "  -c <chunk size in bytes> (default 256kB)\n"},
        {"velorin_submit_qv_job", {"-V", "1"}, "  -s <comma-separated list of servers>\n"},
        {"velorin_translate_path", {"-p", "/a", "-f", "b"}, "  Either -p or -f must be specified, but not both.\n"},
        {"velorin_set_tintara_path", {"-p", "/x", "-z"}, "  [-a <all> apply to all servers (default=false)]\n"},
    };
    for (const Case& c : cases) {
        const ToolResult r = runTool(c.tool, c.args);
        EXPECT_EQ(1, r.status) << c.tool << "\n" << r.describe();
        // The usage is looked for on standard output, and the program name in it is the full path
        // with .exe, as runTool() put it on the command line.
        EXPECT_TRUE(has(r.out, "Usage: " + toolPath(c.tool))) << c.tool << "\n" << r.out;
        EXPECT_TRUE(has(r.out, c.usageLine)) << c.tool << "\n" << r.out;
    }
}

// --- the discovery tools -----------------------------------------------------

TEST_F(ToolsWindows, ServerDumpListsWhatAGatewayKnows)
{
    TestService service;
    ASSERT_TRUE(service.valid());
    service.setDisplayName("listed");
    // The gateway's address is given on the command line, so this case needs no responder.
    const ToolResult r = runTool("velorin_server_dump", {"-g", service.idText(), "-p"});
    EXPECT_EQ(0, r.status) << r.describe();
    // Position 0 means that nothing may be printed before the heading. The 15 letters of "Velorin
    // Servers" and 16 spaces put "Port" at column 31.
    EXPECT_EQ(0u, r.out.find("Velorin Servers" + std::string(16, ' ') + "Port   ")) << r.out;
    EXPECT_TRUE(has(r.out, std::string(86, '-') + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, "listed ")) << r.out;
    EXPECT_TRUE(has(r.out, "(" + std::to_string(service.port()) + ") " + service.storageId())) << r.out;
    EXPECT_EQ(1u, service.lines("GetDaemonList").size());
}

TEST_F(ToolsWindows, IpResolverResolvesAndProbesTheAddresses)
{
    TestService::Config config;
    config.frames = true;
    TestService service(config);
    ASSERT_TRUE(service.valid());
    service.setDisplayName("resolved");
    const auto responder = respondFor(service);
    const ToolResult r = runTool("velorin_ip_resolver", {"-H", "127.0.0.1", "-S", service.storageId()});
    EXPECT_EQ(0, r.status) << r.describe();
    // The whole output is compared, so an extra line or address fails too.
    EXPECT_EQ("Name: resolved [" + service.database() + "]\nHost: localhost []\nServer Metadata IPs:\n 0: 127.0.0.1\n" +
                  "Client available Metadata IPs:\n 0: 127.0.0.1\nServer Data IPs:\n 0: 127.0.0.1\n" +
                  "Client available Data IPs:\n 0: 127.0.0.1\n",
              r.out);
    // Shows that the answer came by way of discovery. How often the tool asks is left open, hence
    // "at least".
    EXPECT_GE(responder->findsAnswered(), 1);
}

TEST_F(ToolsWindows, NetworkToolWalksTheLists)
{
    TestService service;
    ASSERT_TRUE(service.valid());
    service.setDisplayName("walked");
    const ToolResult r = runTool("velorin_network_tool", {"-g", service.idText()});
    EXPECT_EQ(0, r.status) << r.describe();
    // (The progress line's carriage return is dropped with those of the
    // console's line ends.)
    const std::string db = service.database();
    EXPECT_TRUE(has(r.out, "Contacting walked:" + db + " [127.0.0.1:" + db + "/" + service.idText() + "]")) << r.out;
    EXPECT_TRUE(has(r.out, "\n1 server on the network.\n")) << r.out;
    // The top list, the server's own list once, and the closing count.
    EXPECT_EQ(3u, service.lines("GetDaemonList").size());
}

TEST_F(ToolsWindows, RemoveServerMulticastsOneRemoval)
{
    // The fixed discovery port: a database of this case's own tells its
    // datagram from others.
    const std::string database = "RM" + std::to_string(::GetCurrentProcessId());
    // The description can stay empty because answerFinds is off: this responder only listens. Its
    // port is left at the default, not set to the case's own as in respondFor().
    DiscoveryDescription none;
    DiscoveryResponder::Options o;
    o.interfaceAddress = "127.0.0.1";
    o.answerFinds = false;
    DiscoveryResponder listener(none, o);
    ASSERT_TRUE(listener.ok()) << listener.error();
    const ToolResult r = runTool("velorin_remove_server", {"-i", "127.0.0.9", "-d", database});
    EXPECT_EQ(0, r.status) << r.describe();
    // Success is silent, so even a stray notice on standard output would fail here.
    EXPECT_EQ("", r.out);
    std::string ip0;
    // The conditions run from left to right and stop at the first that fails, so ip0 is only
    // filled from a removal that names this case's database.
    EXPECT_TRUE(listener.waitFor([&](const DiscoveryResponder::Datagram& d) {
        std::string db;
        return d.type == VelorinTest::REMOVE_SERVER && VelorinTest::findAttribute(d.data, "Database", db) &&
               db == database && VelorinTest::findAttribute(d.data, "IP0", ip0);
    }));
    EXPECT_EQ("127.0.0.9", ip0);
}

// --- the server tools ----------------------------------------------------------

TEST_F(ToolsWindows, TransferPerfCopiesAClipAndCleansUp)
{
    Server s;
    const auto responder = respondFor(*s.service);
    // The same server is source and destination, so the counts below cover both clips. A frame is
    // 8 * 4 pixels of 24 bits, which is 768 bits or the 96 bytes expected in the output.
    const ToolResult r =
        runTool("velorin_transfer_perf", {"-h", s.id(), "-H", s.id(), "-f", "3", "-x", "8", "-y", "4", "-b", "24"});
    ASSERT_EQ(0, r.status) << r.describe();
    // These lines must follow each other directly, so thread notices are taken out first. The
    // percentages are rounded down: 1 of 3 is 33, 2 of 3 is 66.
    EXPECT_TRUE(has(VelorinTest::withoutThreadNotices(r.out),
                    "Allocating frame buffer of size: 96 bytes.\nProcessing 3 frames.\n"
                    "Percent complete: 33\nPercent complete: 66\nPercent complete: 100\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "Performance Statistics Dump\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Write Frame  ")) << r.out;
    // Six nodes made and removed; three frames written to each clip.
    EXPECT_EQ(6u, s.service->lines("CreateNodeEx").size());
    EXPECT_EQ(6u, s.nodes->destroyed().size());
    EXPECT_TRUE(s.nodes->children("/braskfs").empty());
    size_t writes = 0;
    // Adds one for each request that is a WriteFrame; 3 frames to each of 2 clips make 6.
    for (const FrameService::Request& q : s.frames().requests())
        writes += q.method == "WriteFrame";
    EXPECT_EQ(6u, writes);
}

TEST_F(ToolsWindows, ReadStreamWritesTheItemsToAFile)
{
    Server s;
    const auto responder = respondFor(*s.service);
    const std::string out = tempPath("stream");
    // Ten items of 4 bytes make the 40 bytes expected in the file. In chunks of 16 they take
    // requests for 16, 16 and 8 bytes, which are the three counted below.
    const ToolResult r =
        runTool("velorin_read_stream", {"-h", s.id(), "-s", "S9", "-n", "10", "-c", "16", "-b", "4", "-f", out});
    ASSERT_EQ(0, r.status) << r.describe();
    std::string expected;
    for (uint64_t k = 0; k < 40; ++k)
        expected += FrameService::streamByte(k);
    EXPECT_EQ(expected, readFile(out));
    // The line must come first among the tool's own, which only holds once the thread notices are
    // removed.
    EXPECT_EQ(0u, VelorinTest::withoutThreadNotices(r.out).find("Reading 'S9' stream.\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Stream S9 successfully read.\n")) << r.out;
    EXPECT_EQ(3u, s.frames().requestBytes("ReadStream").size());
    ::DeleteFileA(out.c_str());
}

TEST_F(ToolsWindows, TranslatePathAsksTheServer)
{
    Server s;
    const auto responder = respondFor(*s.service);
    s.service->setTranslations({{"/mnt/media", "M:\\media"}});
    // The empty line in the middle must be skipped, and the last path must be read although no
    // line end follows it: the second request below holds just two paths.
    const std::string file = writeFile("paths", "/mnt/media/a\n\nb");
    ToolResult r = runTool("velorin_translate_path", {"-h", s.id(), "-p", "/mnt/media/a b", "-H", "dst", "-O", "WindowsNT"});
    EXPECT_EQ(0, r.status) << r.describe();
    // Only the mapped prefix changes; the rest keeps its forward slash and its space. In the
    // second run "b" matches no mapping and comes back as it was.
    EXPECT_EQ("M:\\media/a b\n", r.out);
    r = runTool("velorin_translate_path", {"-h", s.id(), "-f", file, "-H", "dst"});
    EXPECT_EQ(0, r.status) << r.describe();
    EXPECT_EQ("M:\\media/a\nb\n", r.out);
    const std::vector<std::string> lines = s.service->lines("TranslatePaths");
    ASSERT_EQ(2u, lines.size());
    // The number after the host follows the -O option: 3 for WindowsNT here, 0 in the second run,
    // which leaves the option out.
    EXPECT_TRUE(has(lines[0], " \"dst\" 3 \"/mnt/media/a b\"\n")) << lines[0];
    EXPECT_TRUE(has(lines[1], " \"dst\" 0 \"/mnt/media/a\",\"b\"\n")) << lines[1];
    ::DeleteFileA(file.c_str());
}

TEST_F(ToolsWindows, SubmitJobCreatesAWaitingJob)
{
    TestService::Config config;
    config.database = "Orvantis";
    Server m(config);
    const auto responder = respondFor(*m.service);
    const std::string details = writeFile("details.xml", "<job/>\n");
    const ToolResult r = runTool("velorin_submit_qv_job", {"-h", "127.0.0.1", "-n", "job1", "-d", "a", "-D", details, "-x"});
    ASSERT_EQ(0, r.status) << r.describe();
    // Has to be an ASSERT, as the next line takes the first child and would read past an empty
    // list.
    ASSERT_EQ(1u, m.nodes->children("/jobs").size());
    const std::string job = m.nodes->children("/jobs")[0];
    EXPECT_EQ("Successfully submitted job " + job + "\n", r.out);
    std::vector<std::string> streams;
    // The writes are compared in order. The state comes last, so a job is marked as waiting only
    // when its description and details are already in place.
    for (const ToolNodes::MetaWrite& w : m.nodes->metadataWrites(job))
        streams.push_back(w.stream + "=" + w.value);
    EXPECT_EQ((std::vector<std::string>{"info=<description>a</description>\n", "xmlDetails=<job/>\n", "state=waiting"}),
              streams);
    ::DeleteFileA(details.c_str());
}

TEST_F(ToolsWindows, SetTintaraPathWritesEveryServer)
{
    TestService::Config config;
    config.database = "QUARN";
    Server s(config);
    s.service->setDisplayName("srvW");
    s.service->setProductVersion(2017, 1, 0);
    const ToolResult r = runTool("velorin_set_tintara_path", {"-g", s.id(), "-p", "/cm/path", "-a"});
    EXPECT_EQ(0, r.status) << r.describe();
    EXPECT_EQ("Applied path to server 'srvW'\n", r.out);
    // The list must hold exactly one entry, so a second write to the same server would fail the
    // case.
    EXPECT_EQ(std::vector<std::string>{"<Tintara><SharedTransformPath>/cm/path</SharedTransformPath></Tintara>"},
              s.nodes->tintaraWrites());
}

} // namespace
