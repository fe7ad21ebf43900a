// A program that ends the way real programs end, one way per row:
//
//     velorin_exit_program <row> <server id>
//
// Each row starts the library, starts discovery, opens a handle on the
// server and subscribes to node events of its root, then ends as the row
// says. VelorinExitTest runs it once per row and checks that it exits with
// the status it chose, never by a signal. A check that fails prints its
// reason and exits with 10.
#include "VelorinClientAPI.h"
#include "VelorinServerList.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const NOT_STARTED = "The Velorin client library is not initialized (VelorinClientInit)";

const char* s_server = "";

struct Handler : VelorinNodeEvent::Handler {
    void operator()(const VelorinNodeEvent&) override {}
};

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "velorin_exit_program: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(10);
}

void check(bool ok, const std::string& what, const char* lastError)
{
    if (!ok)
        fail(what + ": " + (lastError ? lastError : "(no last error)"));
}

// Discovery started (the list of servers asks it), the root node reached
// and its events subscribed.
void startEverything(VelorinServerHandle& server, VelorinNodeHandle& root, Handler& handler)
{
    VelorinServerList list;
    int servers = 0;
    check(list.getNumNodes(servers), "the list of servers", list.lastError());
    check(server.getRootNode(root), "getRootNode", server.lastError());
    check(server.registerEventHandler(root.getNodeId(), &handler, nullptr, nullptr), "registerEventHandler",
          server.lastError());
}

// A handle on the server, its root node and a handler of the root's events,
// destroyed in the reverse order.
struct Handles {
    VelorinServerHandle server{VelorinServerId(s_server)};
    VelorinNodeHandle root;
    Handler handler;

    void start() { startEverything(server, root, handler); }
};

// Fails unless the call on server failed with the library's not-started
// text. The call's result is taken before its last error is read.
void expectNotStarted(bool result, const char* what, VelorinServerHandle& server)
{
    if (result)
        fail(std::string(what) + " succeeded with the library stopped");
    const char* text = server.lastError();
    if (!text || std::strcmp(text, NOT_STARTED) != 0)
        fail(std::string(what) + ": last error '" + (text ? text : "(null)") + "'");
}

// Handles that outlive main: destroyed by the static destructors, after the
// library's stop at exit.
Handler s_staticHandler;
std::unique_ptr<VelorinServerHandle> s_staticServer;
std::unique_ptr<VelorinNodeHandle> s_staticRoot;

int returnWithoutUninit()
{
    check(VelorinClientInit(), "VelorinClientInit", nullptr);
    s_staticServer.reset(new VelorinServerHandle(VelorinServerId(s_server)));
    s_staticRoot.reset(new VelorinNodeHandle);
    startEverything(*s_staticServer, *s_staticRoot, s_staticHandler);
    // A second handle, left to the end of main.
    Handles handles;
    handles.start();
    return 7;
}

int uninitThenRelease()
{
    check(VelorinClientInit(), "VelorinClientInit", nullptr);
    std::unique_ptr<VelorinServerHandle> server(new VelorinServerHandle(VelorinServerId(s_server)));
    std::unique_ptr<VelorinNodeHandle> root(new VelorinNodeHandle);
    Handler handler;
    startEverything(*server, *root, handler);
    check(VelorinClientUninit(), "VelorinClientUninit", nullptr);
    root.reset();
    server.reset();
    return 0;
}

int uninitThenUse()
{
    check(VelorinClientInit(), "VelorinClientInit", nullptr);
    Handles handles;
    handles.start();
    check(VelorinClientUninit(), "VelorinClientUninit", nullptr);

    VelorinServerHandle& server = handles.server;
    VelorinNodeHandle again;
    expectNotStarted(server.getRootNode(again), "getRootNode", server);
    expectNotStarted(server.ping(1000), "ping", server);
    unsigned children = 0;
    expectNotStarted(handles.root.getNumChildren(children), "getNumChildren", server);
    expectNotStarted(server.getHostName() != nullptr, "getHostName", server);
    if (server.isConnected())
        fail("isConnected with the library stopped");
    // Ended with the library: nothing left to remove.
    check(server.unregisterEventHandler(handles.root.getNodeId(), &handles.handler), "unregisterEventHandler",
          server.lastError());
    return 0;
}

int holderWithLiveHandle()
{
    // Declared before the holder: destroyed after it, so the library stops
    // while the handles are alive.
    Handles handles;
    VelorinClient client;
    check(client.init(), "VelorinClient::init", nullptr);
    handles.start();
    return 0;
}

void throwWithHandles()
{
    check(VelorinClientInit(), "VelorinClientInit", nullptr);
    Handles handles;
    handles.start();
    throw std::runtime_error("thrown with the library started");
}

int exceptionCaughtInMain()
{
    try {
        throwWithHandles();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "caught: %s\n", e.what());
        return 3;
    }
    return 0;
}

int exitWithHandlesOnTheStack()
{
    VelorinClient client;
    check(client.init(), "VelorinClient::init", nullptr);
    Handles handles;
    handles.start();
    // Nothing on this stack is destroyed: the library is still started at
    // exit, with live handles.
    std::exit(5);
}

int uncaughtException()
{
    // The terminate handler chooses the status; the handles on the stack
    // are never destroyed.
    std::set_terminate([] {
        std::fprintf(stderr, "terminate: uncaught exception\n");
        std::exit(4);
    });
    VelorinClient client;
    check(client.init(), "VelorinClient::init", nullptr);
    Handles handles;
    handles.start();
    throw std::runtime_error("nobody catches this");
}

#if defined(__SANITIZE_ADDRESS__)
// Set in the forked child of the row below.
bool s_forkedChild = false;
#endif

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// The leak checker's pass at exit locks every lock of the allocator. This
// runtime takes none of them around a fork, so in a child forked while one
// of the parent's threads was allocating it waits for ever on a lock that
// no thread of the child will release. What it would say about a copy of a
// threaded process is left out anyway: the forked child skips it.
extern "C" int __lsan_is_turned_off()
{
    return s_forkedChild ? 1 : 0;
}
#endif

namespace {

// A child forked with the library started (its threads stay in the parent)
// ends with exit(): it must not wait for the parent's threads, and the
// parent's library goes on. (What the thread manager says in the child
// about threads it does not have is left out: its output is dropped.)
int forkedChildExits()
{
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's runtime can hang in the forked child of a threaded
    // process on its own locks: this row runs in the other builds.
    return 0;
#endif
    VelorinClient client;
    check(client.init(), "VelorinClient::init", nullptr);
    Handles handles;
    handles.start();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        fail("fork failed");
    if (pid == 0) {
#if defined(__SANITIZE_ADDRESS__)
        s_forkedChild = true;
#endif
        std::freopen("/dev/null", "w", stderr);
        std::exit(6);
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 3000 && (done = ::waitpid(pid, &status, WNOHANG)) == 0; ++i)
        ::usleep(10000);
    if (done != pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        fail("the forked child did not end within 30 s");
    }
    if (!WIFEXITED(status))
        fail("the forked child ended with status " + std::to_string(status));
    // The parent's library still works.
    check(handles.server.ping(5000), "ping after the child", handles.server.lastError());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <row> <server id>\n", argv[0]);
        return 2;
    }
    const std::string row = argv[1];
    s_server = argv[2];
    const struct {
        const char* name;
        int (*run)();
    } rows[] = {
        {"return-without-uninit", returnWithoutUninit},
        {"uninit-then-release", uninitThenRelease},
        {"uninit-then-use", uninitThenUse},
        {"holder-with-live-handle", holderWithLiveHandle},
        {"exception-caught-in-main", exceptionCaughtInMain},
        {"exit-with-handles-on-the-stack", exitWithHandlesOnTheStack},
        {"uncaught-exception", uncaughtException},
        {"forked-child-exits", forkedChildExits},
    };
    for (const auto& r : rows)
        if (row == r.name)
            return r.run();
    std::fprintf(stderr, "unknown row '%s'\n", row.c_str());
    return 2;
}
