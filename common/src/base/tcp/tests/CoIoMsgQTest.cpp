/*
 * Exercises the message queue descriptors over local sockets: a server descriptor binds a path, a
 * client descriptor opens it, and a handler run by an rcAppContext loop collects the connections.
 * The tests cover failed opens, replacement of a stale socket file, the path length limit and
 * socket buffer sizes. Paths lie in a temporary directory declared before the descriptors, so it
 * is destroyed after them. The buffer checks sit in disabled tests that another test starts by
 * name in child processes with a chosen environment.
 */
#include "CoIoMsgQDescriptor.h"
#include "CoIoMsgQServerHandler.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "childProcess.h"
#include "netNamespace.h"
#include "scratchDir.h"
#include "rcAppContext.h"
#include "testSupport.h"

using Velorin::CoIoMsgQDescriptor;
using Velorin::CoIoMsgQServerDescriptor;
using Velorin::CoIoMsgQServerHandler;
using Velorin::rcAppContext;

namespace {

// A private directory, removed with what is left in it.
struct TempDir : VelorinTest::ScratchDir {
    TempDir() : VelorinTest::ScratchDir("velorin-msgq") {}
};

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Leaves a socket file that nobody listens on.
void makeStaleSocketFile(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The address starts zeroed and the copy stops one byte short, so the path stays terminated.
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    // Closing the socket does not unlink its file. The name stays behind and a later connect gets
    // ECONNREFUSED.
    close(fd);
}

class Acceptor : public CoIoMsgQServerHandler {
public:
    explicit Acceptor(CoIoMsgQServerDescriptor* d) : CoIoMsgQServerHandler(d) {}
    // Takes ownership of each descriptor handed in, which keeps the connection open for the test
    // to use after the loop returns.
    bool handleConnection(CoIoMsgQDescriptor* d) override {
        accepted.emplace_back(d);
        return true;
    }
    std::vector<std::unique_ptr<CoIoMsgQDescriptor>> accepted;
};

}  // namespace

TEST(CoIoMsgQTest, OpenFailures) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const struct {
        std::string path;
        int err;
    } cases[] = {
        {dir.path() + "/missing", ENOENT},
        {dir.path() + "/stale", ECONNREFUSED},
        {"", ENOENT},  // never an abstract address
    };
    makeStaleSocketFile(dir.path() + "/stale");
    for (const auto& c : cases) {
        CoIoMsgQDescriptor client;
        EXPECT_FALSE(client.open(c.path)) << c.path;
        // Each row pins the exact errno text, so a missing file and a file without a listener stay
        // distinguishable.
        EXPECT_EQ(strerror(c.err), client.lastError()) << c.path;
        EXPECT_EQ("", client.getPath());
    }
}

TEST(CoIoMsgQTest, ServerReplacesStaleFileAndServesInTheLoop) {
    TempDir dir;
    const std::string path = dir.path() + "/msgq.vn.QUARN.7550";
    makeStaleSocketFile(path);

    auto server = std::make_unique<CoIoMsgQServerDescriptor>(path, 0600);
    ASSERT_TRUE(server->isValid()) << server->lastError();
    EXPECT_EQ(path, server->getPath());
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    rcAppContext ctx;
    Acceptor acceptor(server.get());
    EXPECT_EQ(path, acceptor.getPath());
    ctx.registerIOHandler(&acceptor);

    CoIoMsgQDescriptor client;
    ASSERT_TRUE(client.open(path)) << client.lastError();
    EXPECT_EQ(path, client.getPath());
    // The client's open succeeds as soon as the connection is queued on the listener. The accepted
    // end exists only after the loop has run the handler.
    ASSERT_TRUE(VelorinTest::runUntil(ctx, [&] { return acceptor.accepted.size() == 1; }));

    CoIoMsgQDescriptor& peer = *acceptor.accepted[0];
    std::string ip;
    peer.getPeerIP(ip);
    // Local sockets have no IP address, so both ends are expected to report the IPv4 loopback
    // address.
    EXPECT_EQ("127.0.0.1", ip);
    client.getSocketIP(ip);
    EXPECT_EQ("127.0.0.1", ip);

    EXPECT_TRUE(client.writeStr("frame\n"));
    char line[16];
    // Six bytes were sent, but the newline is dropped and not counted, which leaves 5.
    EXPECT_EQ(5, peer.readLine(line, sizeof line));
    EXPECT_STREQ("frame", line);
    EXPECT_TRUE(peer.writeStr("ok"));
    EXPECT_EQ("ok", VelorinTest::readWithin(client.id(), 2, 5000));

    // The listener goes with its socket file.
    ctx.unregisterIOHandler(&acceptor);
    server.reset();
    EXPECT_FALSE(exists(path));

    // A file already gone is not reported.
    server = std::make_unique<CoIoMsgQServerDescriptor>(path, 0666);
    ASSERT_TRUE(server->isValid());
    ASSERT_EQ(0, unlink(path.c_str()));
    // Capture starts after the unlink, so it covers just the destruction of the server.
    VelorinTest::LogCapture log;
    server.reset();
    EXPECT_FALSE(log.contains("Could not remove"));
}

TEST(CoIoMsgQTest, PathsTooLongAreRefusedNotCut) {
    TempDir dir;
    // The longest path a socket address holds, 107 characters.
    std::string longest = dir.path() + "/";
    // Pads to exactly 107: a directory path of 20 characters plus the slash gives 21, so 86 are
    // added. The 108th byte of sun_path is left for the terminating zero.
    longest += std::string(107 - longest.size(), 'p');
    ASSERT_EQ(107u, longest.size());
    CoIoMsgQServerDescriptor server(longest, 0600);
    ASSERT_TRUE(server.isValid()) << server.lastError();
    CoIoMsgQDescriptor fits;
    EXPECT_TRUE(fits.open(longest)) << fits.lastError();

    // One more character: cut, it would name the file above.
    const std::string tooLong = longest + "x";
    CoIoMsgQDescriptor client;
    EXPECT_FALSE(client.open(tooLong));
    EXPECT_EQ(strerror(ENAMETOOLONG), client.lastError());

    CoIoMsgQServerDescriptor other(tooLong, 0600);
    EXPECT_FALSE(other.isValid());
    EXPECT_EQ(strerror(ENAMETOOLONG), other.lastError());
    EXPECT_EQ("", other.getPath());
    // The listener on the 107-character path was left alone.
    CoIoMsgQDescriptor again;
    // Had the refused server cut its path and replaced or removed that file, this open would fail.
    EXPECT_TRUE(again.open(longest)) << again.lastError();
}

namespace {

// The buffer size a fresh local socket reports after asking for `bytes`
// (0: the system's default).
int expectedBuffer(int option, int bytes) {
    // Linux doubles a requested size and caps it by a system limit, so the expected value is asked
    // of a real socket instead of computed. Without a cap in the way, 262144 bytes would read back
    // as 524288.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (bytes)
        setsockopt(fd, SOL_SOCKET, option, &bytes, sizeof bytes);
    int value = 0;
    socklen_t len = sizeof value;
    getsockopt(fd, SOL_SOCKET, option, &value, &len);
    close(fd);
    return value;
}

void checkBuffers(int bytes) {
    TempDir dir;
    CoIoMsgQServerDescriptor server(dir.path() + "/s", 0600);
    ASSERT_TRUE(server.isValid());
    CoIoMsgQDescriptor client;
    ASSERT_TRUE(client.open(server.getPath()));
    // Checks the listening socket and the connecting one, each in both directions.
    for (int fd : {server.id(), client.id()}) {
        for (int option : {SO_SNDBUF, SO_RCVBUF}) {
            int value = 0;
            socklen_t len = sizeof value;
            ASSERT_EQ(0, getsockopt(fd, SOL_SOCKET, option, &value, &len));
            EXPECT_EQ(expectedBuffer(option, bytes), value) << option;
        }
    }
}

}  // namespace

// KZ_MSGQ_BUFSIZE is read at load: each case runs in a child process.
TEST(DISABLED_MsgQBufferChild, Sized) {
    // The matching environment value is 256, so the variable counts units of 1024 bytes.
    checkBuffers(256 * 1024);
}

TEST(DISABLED_MsgQBufferChild, SystemDefault) {
    checkBuffers(0);
}

TEST(CoIoMsgQTest, BufferSizesFromTheEnvironment) {
    const struct {
        const char* child;
        VelorinTest::ChildEnv env;
    } cases[] = {
        {"Sized", {{"KZ_MSGQ_BUFSIZE", "256"}}},
        {"SystemDefault", {}},
    };
    for (const auto& c : cases) {
        VelorinTest::ChildResult r =
            VelorinTest::runChild(std::string("DISABLED_MsgQBufferChild.") + c.child, c.env, {"KZ_MSGQ_BUFSIZE"});
        EXPECT_TRUE(r.exitedWith(0)) << c.child << "\n" << r.output;
        // A filter that matches no test also exits with 0, so the output must show that one test
        // really ran and passed.
        EXPECT_NE(std::string::npos, r.output.find("[  PASSED  ] 1 test")) << c.child << "\n" << r.output;
    }
}
