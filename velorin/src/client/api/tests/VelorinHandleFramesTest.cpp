// Frames through the handles, against the loopback test service with its
// frame service: the read-ahead window of a forward read, the fast-ack,
// parameter, redirection, stream and cache gates (from the frame service's
// request log), frames by index, a stop during a read, and 100 frames of
// mixed sizes written, read back and compared over TCP and the local socket.
#include "VelorinClientAPI.h"
#include "VelorinServerImp.h"

#include "VelorinTestNodeTree.h"
#include "VelorinTestService.h"
#include "clientTestSupport.h"
#include "connectionTestSupport.h"

#include <gtest/gtest.h>

#include "CoSocketCompat.h"

#ifndef _WIN32
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using VelorinTest::FrameService;
using VelorinTest::NodeTree;
using VelorinTest::TestService;

namespace {

// Root: a mount namespace of its own with a tmpfs on the temporary
// directory, where local frame sockets go (not on Windows, which has no
// local frame sockets).
#ifndef _WIN32
bool s_privateTmp = false;
#endif

// Process-wide setup that gtest runs once before the first test and undoes after the last. The
// mount attempt leaves its result in s_privateTmp, which the local socket test reads to decide
// whether to skip.
class Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        VelorinDiscovery::install(&clientTest::discovery());
#ifndef _WIN32
        // The order matters: the process first gets its own mount namespace, then all mounts in it
        // are made private, and only then is the tmpfs mounted. Without the private step the new
        // mount could propagate to the host's namespace. If any step fails the flag stays false
        // and the other tests still run.
        if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount("tmpfs", "/var/tmp", "tmpfs", 0, "mode=1777") == 0)
            s_privateTmp = true;
#endif
        network_.reset(new clientTest::NetworkScope);
    }
    // Releasing the scope here ends it while gtest is still running, not during the destruction of
    // static objects.
    void TearDown() override { network_.reset(); }

private:
    std::unique_ptr<clientTest::NetworkScope> network_;
};

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new Environment);

// Makes reproducible contents that differ by position and seed. With seed 1, byte 0 is 7 and byte
// 1 is 131 + 7 = 138. Without the i >> 9 term the data would repeat every 256 bytes; the term
// shifts the values every 512 bytes, so exchanged blocks show up. Seeds that differ by a multiple
// of 256 give the same data.
std::string pattern(size_t size, unsigned seed)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xff);
    return s;
}

TestService::Config framesConfig(bool localSocket)
{
    TestService::Config c;
    c.frames = true;
    c.frameSocket = localSocket;
    return c;
}

// Fixture that owns a loopback service, its node tree and the handles under test. Tests usually
// call makeClip, then rememberIds, then read or write, and compare frameLog with strings built by
// at().
class HandleFrames : public ::testing::Test {
protected:
    explicit HandleFrames(bool localSocket = false) : service(framesConfig(localSocket)), tree(service) {}

    void SetUp() override
    {
        ASSERT_TRUE(service.valid());
        ASSERT_NE(nullptr, service.frames());
        // The shared connection state is set up before the first handle and taken down in TearDown
        // after the last one is gone.
        VelorinClientConnection::Shared::init();
        tree.addNode(NodeTree::rootId(), "Library", 0, "LIBRARY", "lib");
        open();
    }
    void TearDown() override
    {
        // The clip was obtained through the server handle, so it is released first, and both go
        // before the shared state is shut down.
        clip.reset();
        server.reset();
        VelorinClientConnection::Shared::uninit();
    }

    void open()
    {
        clip.reset();
        server.reset(new VelorinServerHandle(VelorinServerId(service.idText().c_str())));
        VelorinStr name;
        // A first request right after creating the handle makes a connection problem fail here,
        // with the server's text, and not in the middle of a test.
        ASSERT_TRUE(server->getDisplayName(name)) << server->lastError();
    }
    // Changes the version the service reports and reconnects. Both handles are dropped first so
    // that their connections count as unused and can be released; open() then starts anew and
    // meets the new version. The clip is gone afterwards, so makeClip has to be called again.
    void atVersion(int major, int minor, int maint, int build)
    {
        clip.reset();
        server.reset();
        VelorinClientConnection::Shared::releaseUnusedConnections(true);
        service.setVersion(major, minor, maint, build);
        open();
    }

    // A clip of n frames of size bytes each, written through the handle; the
    // read-ahead count as given.
    void makeClip(int n, size_t size, int readAheads = 3)
    {
        VelorinNodeHandle lib(*server, "lib");
        clip.reset(new VelorinNodeHandle);
        const VelorinClipFormat f(64, 64, 8, 1, size, 25.0f, 1.0f, VelorinClipFormat::SCAN_FORMAT_PROGRESSIVE,
                                  "mono", "", "");
        ASSERT_TRUE(lib.createClipNode("Clip", f, "CLIP", *clip)) << lib.lastError();
        // Set on the service before any frame is read, so that it is in place when the client asks
        // for the count.
        tree.setReadAheads(clip->getNodeId().id(), readAheads);
        // The number of frames comes before the writes, because writeFrame refuses an index
        // outside the clip.
        ASSERT_TRUE(clip->setNumFrames(static_cast<unsigned>(n))) << clip->lastError();
        for (int i = 0; i < n; ++i) {
            // The frame's index is its seed, so a read that returns another frame's data fails the
            // comparison.
            const std::string bytes = pattern(size, static_cast<unsigned>(i));
            ASSERT_TRUE(clip->writeFrame(i, bytes.data(), bytes.size())) << clip->lastError();
        }
        // Both logs are emptied so that tests count only the requests they cause themselves.
        service.frames()->clearLog();
        service.clearLog();
    }

    // Uses EXPECT_TRUE because the ASSERT macros return without a value and do not compile in a
    // function that returns a string.
    std::string frameId(int i)
    {
        VelorinStr id;
        EXPECT_TRUE(clip->getFrameId(i, id));
        return id.c_str();
    }

    // The frame service's requests as "method:frame id".
    std::vector<std::string> frameLog()
    {
        // The frame id is recovered by searching the raw request for each remembered id. An
        // unknown frame leaves it empty, giving for example "ReadFrame:".
        std::vector<std::string> out;
        for (const FrameService::Request& r : service.frames()->requests()) {
            std::string id;
            for (const std::string& candidate : ids_) {
                // The id is matched with a zero byte on both sides, so an id that is the beginning
                // of a longer one does not match the longer one.
                if (r.bytes.find(std::string(1, '\0') + candidate + '\0') != std::string::npos)
                    id = candidate;
            }
            out.push_back(r.method + ":" + id);
        }
        return out;
    }
    // Needs the clip from makeClip, and has to run before at() or frameLog() are used, since both
    // work from this list.
    void rememberIds(int n)
    {
        ids_.clear();
        for (int i = 0; i < n; ++i)
            ids_.push_back(frameId(i));
    }
    // The index is not checked; it has to be below the count given to rememberIds.
    std::string at(const char* method, int i) { return std::string(method) + ":" + ids_[i]; }

    // The service is declared before the tree because the tree is constructed from it; destruction
    // runs in the reverse order.
    TestService service;
    NodeTree tree;
    std::unique_ptr<VelorinServerHandle> server;
    std::unique_ptr<VelorinNodeHandle> clip;
    std::vector<std::string> ids_;
};

TEST_F(HandleFrames, ReadAheadWindow)
{
    makeClip(10, 64);
    rememberIds(10);
    std::string buf(64, '\0');
    int count = -1;
    ASSERT_TRUE(clip->getNbReadAheads(count));
    // Before the first read the handle reports 0, although the service already holds 3. The real
    // count shows up only after the reads below.
    EXPECT_EQ(0, count);
    for (int i : {0, 1, 2}) {
        ASSERT_TRUE(clip->readFrame(i, &buf[0], buf.size(), false)) << clip->lastError();
        EXPECT_EQ(pattern(64, i), buf);
    }
    // Frame 0 alone; then from frame i the three frames i, i+1, i+2.
    const std::vector<std::string> expected = {
        at("ReadFrame", 0),
        at("ReadAheadRedirect", 1), at("ReadAheadRedirect", 2), at("ReadAheadRedirect", 3), at("ReadFrame", 1),
        at("ReadAheadRedirect", 2), at("ReadAheadRedirect", 3), at("ReadAheadRedirect", 4), at("ReadFrame", 2),
    };
    // Announcements are not remembered between reads: frame 2 is announced for the read of frame 1
    // and again for its own.
    EXPECT_EQ(expected, frameLog());
    ASSERT_TRUE(clip->getNbReadAheads(count));
    EXPECT_EQ(3, count);
    // Three reads and two queries of the count led to a single request for it, so the handle keeps
    // the answer.
    EXPECT_EQ(1u, service.lines("GetNbReadAheads").size());

    // Clipped at the clip's end.
    service.frames()->clearLog();
    // The window of three from frame 8 would be 8, 9 and 10; the clip ends at 9, so two
    // announcements remain.
    ASSERT_TRUE(clip->readFrame(8, &buf[0], buf.size(), false));
    EXPECT_EQ((std::vector<std::string>{at("ReadAheadRedirect", 8), at("ReadAheadRedirect", 9), at("ReadFrame", 8)}),
              frameLog());

    // Backward, no read-ahead: the frame alone.
    service.frames()->clearLog();
    ASSERT_TRUE(clip->readFrame(5, nullptr, 0, &buf[0], buf.size(), VelorinNodeHandle::READING_BACKWARD));
    ASSERT_TRUE(clip->readFrame(6, nullptr, 0, &buf[0], buf.size(), VelorinNodeHandle::NO_READ_AHEAD));
    // With true as the last argument the short form of readFrame sends no announcements, like the
    // two explicit modes above.
    ASSERT_TRUE(clip->readFrame(7, &buf[0], buf.size(), true));
    EXPECT_EQ((std::vector<std::string>{at("ReadFrame", 5), at("ReadFrame", 6), at("ReadFrame", 7)}), frameLog());
    EXPECT_EQ(pattern(64, 7), buf);

    // Indexes outside the clip send nothing.
    service.frames()->clearLog();
    // The clip has frames 0 to 9, so these are the nearest invalid indexes on either side.
    for (int bad : {-1, 10}) {
        EXPECT_FALSE(clip->readFrame(bad, &buf[0], buf.size(), true));
        EXPECT_STREQ("Frame index out of range", clip->lastError());
        // The error text is cleared so that the check after writeFrame cannot pass on the text
        // left by the failed read.
        server->imp().setLastError("");
        EXPECT_FALSE(clip->writeFrame(bad, buf.data(), buf.size()));
        EXPECT_STREQ("Frame index out of range", clip->lastError());
    }
    EXPECT_TRUE(frameLog().empty());
}

TEST_F(HandleFrames, ReadGatesByVersion)
{
    // Each version: the method of a forward read of frame 1 with parameters
    // (its announcement and its read), and the read-ahead count.
    struct Case {
        // Major, minor, maintenance and build number, in the order atVersion takes them.
        int v[4];
        const char* ahead;
        const char* read;
        int readAheads;
    };
    // The rows run from newest to oldest and sit on both sides of each change. The announcement
    // method does not follow the version in one direction: 2010.1.2 uses ReadAheadParams, while
    // 2010.1.1 and 2010.2 use ReadAheadRedirect. The count is 3 from 2010.1.1 on and 2 before.
    const Case cases[] = {
        {{2010, 2, 0, 0}, "ReadAheadRedirect", "ReadFrameParamsNoAck", 3},
        {{2010, 1, 2, 0}, "ReadAheadParams", "ReadFrameParamsNoAck", 3},
        {{2010, 1, 1, 0}, "ReadAheadRedirect", "ReadFrameParamsNoAck", 3},
        {{2010, 1, 0, 99}, "ReadAheadParams", "ReadFrameParamsNoAck", 2},
        {{2010, 0, 0, 0}, "ReadAheadParams", "ReadFrameParamsNoAck", 2},
        // Below 2010.0 the parameters go with size 0.
        {{2009, 99, 0, 0}, "ReadAhead", "ReadFrameNoAck", 2},
        {{2009, 1, 0, 0}, "ReadAhead", "ReadFrameNoAck", 2},
        // Below 2009.1 no fast acknowledgement.
        {{2009, 0, 99, 99}, "ReadAhead", "ReadFrame", 2},
    };
    const char params[] = "scale=half";
    for (const Case& c : cases) {
        atVersion(c.v[0], c.v[1], c.v[2], c.v[3]);
        // The service is set to a count of 3 for every version, so a result of 2 cannot have come
        // from it.
        makeClip(3, 8192);
        rememberIds(3);
        std::string buf(8192, '\0');
        // sizeof includes the terminating zero, so 11 bytes of parameters are passed.
        ASSERT_TRUE(clip->readFrame(1, params, sizeof params, &buf[0], buf.size(),
                                    VelorinNodeHandle::READING_FORWARD))
            << clip->lastError();
        EXPECT_EQ(pattern(8192, 1), buf);
        std::vector<std::string> expected;
        // Both counts give the same announcements here. With 3 the window would be frames 1 to 3,
        // cut to 1 and 2 by the clip's end; with 2 it is frames 1 and 2 anyway. The counts are
        // told apart by the checks below.
        for (int i = 1; i < std::min(3, 1 + c.readAheads); ++i)
            expected.push_back(at(c.ahead, i));
        expected.push_back(at(c.read, 1));
        EXPECT_EQ(expected, frameLog()) << c.v[0] << "." << c.v[1] << "." << c.v[2] << "." << c.v[3];
        int n = 0;
        ASSERT_TRUE(clip->getNbReadAheads(n));
        EXPECT_EQ(c.readAheads, n);
        // For the older versions the count of 2 is used without asking the service; the newer ones
        // ask once.
        EXPECT_EQ(c.readAheads == 2 ? 0u : 1u, service.lines("GetNbReadAheads").size());
        // The read itself is the last request, after its announcements. Its bytes contain the
        // parameter text exactly when the method's name says so.
        const std::string bytes = service.frames()->requests().back().bytes;
        EXPECT_EQ(std::string(c.read).find("Params") != std::string::npos,
                  bytes.find(params) != std::string::npos);
    }
}

TEST_F(HandleFrames, StreamAndCacheGates)
{
    // One build below the limit the call still reports success, but nothing is sent and no frame
    // connection is opened.
    atVersion(2012, 0, 0, 5119);
    EXPECT_TRUE(server->invalidateCache()) << server->lastError();
    EXPECT_EQ(0, service.frames()->invalidations());
    EXPECT_EQ(0u, service.frames()->connectionsAccepted());
    atVersion(2012, 0, 0, 5120);
    EXPECT_TRUE(server->invalidateCache()) << server->lastError();
    EXPECT_EQ(1, service.frames()->invalidations());

    clientTest::Scratch dir("velorin_handle_frames");
    const std::string local = dir / "local.bin";
    const std::string back = dir / "back.bin";
    clientTest::writeFile(local, pattern(300000, 3));

    // The highest version tried below 2007.1, where streams are refused with the system's text for
    // EACCES. The connection count is taken first to show that the refusal happens without
    // contacting the frame service.
    atVersion(2007, 0, 99, 99999);
    const unsigned before = service.frames()->connectionsAccepted();
    char buf[64];
    size_t items = 8;
    EXPECT_FALSE(server->readStream("s", buf, sizeof buf, 0, 8, items));
    EXPECT_STREQ(strerror(EACCES), server->lastError());
    EXPECT_FALSE(server->pushStream("s", local.c_str()));
    EXPECT_FALSE(server->pullStream("s", back.c_str()));
    EXPECT_STREQ(strerror(EACCES), server->lastError());
    EXPECT_EQ(before, service.frames()->connectionsAccepted());
    // Starts with a value so that the empty result proves the call has overwritten it. Unlike the
    // transfers, asking for the id succeeds.
    VelorinStr streamId("x");
    EXPECT_TRUE(VelorinNodeHandle(*server, "lib").getStreamId(streamId));
    EXPECT_STREQ("", streamId);

    atVersion(2007, 1, 0, 0);
    items = 8;
    // Reads 8 items of 8 bytes starting at item 2, so the first byte in the buffer is byte 2 * 8 =
    // 16 of the stream.
    ASSERT_TRUE(server->readStream("s", buf, sizeof buf, 2, 8, items)) << server->lastError();
    EXPECT_EQ(8u, items);
    for (size_t i = 0; i < 64; ++i)
        ASSERT_EQ(FrameService::streamByte(16 + i), buf[i]) << i;
    ASSERT_TRUE(server->pushStream("pushed", local.c_str())) << server->lastError();
    std::string stored;
    // The stored file is inspected on the service's side first, so an error in pushing is not
    // mistaken for one in pulling.
    ASSERT_TRUE(service.frames()->getFile("pushed", stored));
    EXPECT_EQ(pattern(300000, 3), stored);
    ASSERT_TRUE(server->pullStream("pushed", back.c_str())) << server->lastError();
    EXPECT_EQ(pattern(300000, 3), clientTest::readFile(back));

    // A transfer error is the frame service's text; the next one works.
    service.frames()->setFault("ReadStream", FrameService::FAULT_ERROR_STATUS, 1, "no such stream");
    items = 1;
    EXPECT_FALSE(server->readStream("s", buf, sizeof buf, 0, 8, items));
    EXPECT_NE(nullptr, strstr(server->lastError(), "no such stream")) << server->lastError();
    items = 1;
    EXPECT_TRUE(server->readStream("s", buf, sizeof buf, 0, 8, items)) << server->lastError();
}

TEST_F(HandleFrames, ServerHandleFramesById)
{
    const std::string bytes = pattern(5000, 9);
    // The frame is addressed by its id through the server handle alone; no clip is involved.
    ASSERT_TRUE(server->writeFrame("by-id", bytes.data(), bytes.size())) << server->lastError();
    std::string got;
    ASSERT_TRUE(service.frames()->getFrame("by-id", got));
    EXPECT_EQ(bytes, got);
    std::string buf(5000, '\0');
    ASSERT_TRUE(server->readFrame("by-id", &buf[0], buf.size(), nullptr, nullptr)) << server->lastError();
    EXPECT_EQ(bytes, buf);
    // An announcement alone reads nothing.
    service.frames()->clearLog();
    // A null buffer with a size and an id turns the call into an announcement: it succeeds, and
    // exactly one request is logged.
    ASSERT_TRUE(server->imp().readFrame(nullptr, nullptr, 0, nullptr, buf.size(), "by-id", nullptr));
    ASSERT_EQ(1u, service.frames()->requests().size());
    EXPECT_EQ("ReadAheadRedirect", service.frames()->requests()[0].method);

    EXPECT_FALSE(server->readFrame("missing", &buf[0], buf.size(), nullptr, nullptr));
    EXPECT_STRNE("", server->lastError());
    // The handle goes on after a failed transfer.
    ASSERT_TRUE(server->readFrame("by-id", &buf[0], buf.size(), nullptr, nullptr)) << server->lastError();
}

TEST_F(HandleFrames, HundredMixedFramesOverTcp)
{
    // The small frames written here are only placeholders; the loop below overwrites each with a
    // different size and a different seed.
    makeClip(100, 16);
    std::vector<std::string> written;
    for (int i = 0; i < 100; ++i) {
        // Spreads the sizes over 1 to 200000 and keeps them above zero. Frame 0 has 1 byte, frame
        // 1 has 7920, and frame 26 wraps around: 205894 - 200000 + 1 = 5895.
        const size_t size = 1 + static_cast<size_t>((i * 7919) % 200000);
        written.push_back(pattern(size, static_cast<unsigned>(i) + 1000));
        ASSERT_TRUE(clip->writeFrame(i, written[i].data(), written[i].size())) << i << ": " << clip->lastError();
    }
    // Reading starts only after all frames are written, so a write that damaged another frame
    // would be noticed.
    for (int i = 0; i < 100; ++i) {
        std::string buf(written[i].size(), '\0');
        ASSERT_TRUE(clip->readFrame(i, &buf[0], buf.size(), true)) << i << ": " << clip->lastError();
        ASSERT_EQ(written[i], buf) << i;
    }
    for (const FrameService::Request& r : service.frames()->requests())
        EXPECT_FALSE(r.local);
}

// Linux only: the local frame socket.
#ifndef _WIN32
class HandleFramesLocal : public HandleFrames {
protected:
    // Same fixture, with the service asked to offer its frame socket as well.
    HandleFramesLocal() : HandleFrames(true) {}
};

TEST_F(HandleFramesLocal, HundredMixedFramesOverTheLocalSocket)
{
    if (!s_privateTmp)
        GTEST_SKIP() << "needs root (a private temporary directory)";
    // Without a socket path the transfers could not be local, so the test stops here before
    // writing.
    ASSERT_FALSE(service.frames()->socketPath().empty());
    makeClip(100, 16);
    std::vector<std::string> written;
    for (int i = 0; i < 100; ++i) {
        // Sizes from 1 to 300000; frame 3 for instance gets 314187 - 300000 + 1 = 14188 bytes.
        const size_t size = 1 + static_cast<size_t>((i * 104729) % 300000);
        written.push_back(pattern(size, static_cast<unsigned>(i) + 2000));
        ASSERT_TRUE(clip->writeFrame(i, written[i].data(), written[i].size())) << i << ": " << clip->lastError();
    }
    for (int i = 0; i < 100; ++i) {
        std::string buf(written[i].size(), '\0');
        ASSERT_TRUE(clip->readFrame(i, &buf[0], buf.size(), true)) << i << ": " << clip->lastError();
        ASSERT_EQ(written[i], buf) << i;
    }
    const std::vector<FrameService::Request> requests = service.frames()->requests();
    // 100 writes and 100 reads. The total is exact because makeClip has cleared the log of its own
    // writes and the reads, with true as last argument, announce nothing.
    ASSERT_EQ(200u, requests.size());
    for (const FrameService::Request& r : requests)
        EXPECT_TRUE(r.local);
}

#endif

// A frame port that accepts and never answers.
class SilentPort {
public:
    // Listens without ever calling accept. The system completes incoming connections up to the
    // backlog by itself, so a client connects, sends its request and then waits for an answer that
    // does not come.
    SilentPort()
    {
#ifdef _WIN32
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 0), &data);
#endif
        const Velorin::CoSocket s = ::socket(AF_INET, SOCK_STREAM | Velorin::CO_SOCK_CLOEXEC, 0);
        fd_ = Velorin::coSocketId(s);
        // Zeroed, so the port is 0 and the system picks a free one; getsockname fills in the
        // chosen number.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(s, reinterpret_cast<sockaddr*>(&a), len);
        ::listen(s, 4);
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~SilentPort()
    {
        Velorin::coCloseSocket(fd_);
#ifdef _WIN32
        ::WSACleanup();
#endif
    }
    int port() const { return port_; }

private:
    int fd_;
    int port_;
};

TEST(HandleFramesStop, StopEndsAFrameRead)
{
    SilentPort silent;
    TestService::Config config;
    // Points the service's frame port at the silent listener, so ordinary requests are answered
    // while frame transfers hang.
    config.framePort = silent.port();
    TestService service(config);
    ASSERT_TRUE(service.valid());
    VelorinClientConnection::Shared::init();
    {
        // The inner block destroys the handle before the shared connection state is shut down.
        VelorinServerHandle server{VelorinServerId(service.idText().c_str())};
        std::string buf(4096, '\0');
        // Shared between the two threads, hence atomic. The plain result is written before done is
        // set and read only after the join.
        std::atomic<bool> done{false};
        bool result = true;
        std::thread reader([&] {
            result = server.readFrame("F", &buf[0], buf.size(), nullptr, nullptr);
            done = true;
        });
        // Gives the reader time to connect and block in its read before the first stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Stopped until the read gives up (a stop before the link is made
        // has nothing to interrupt yet), at most 3 s.
        for (int i = 0; i < 30 && !done; ++i) {
            // Called from this thread while the other is inside readFrame on the same handle; this
            // is what has to wake the blocked read.
            server.stop("stopped");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(done.load());
        reader.join();
        // An interrupted read has to report failure and leave an error text, not return as if the
        // buffer had been filled.
        EXPECT_FALSE(result);
        EXPECT_STRNE("", server.lastError());
    }
    VelorinClientConnection::Shared::uninit();
}

} // namespace
