// The frame protocol, the raw data connection and the frame service client
// against the loopback frame service: request bytes from the service's log,
// replies, fast acknowledgement, redirections, the local socket, faults and
// what follows them.
#include "VelorinFrameClientAPI.h"
#include "VelorinFrameInterface.h"

#include "VelorinFrameService.h"
#include "VelorinTestService.h"
#include "clientTestSupport.h"
#include "connectionTestSupport.h"

#include "../../../../../common/src/base/osal/tests/LogCapture.h"

#include "CoException.h"
#include "rcAttrStream.h"

#include <gtest/gtest.h>

#include "CoSocketCompat.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace clientTest;
using VelorinTest::FrameService;

namespace {

// --- environment -------------------------------------------------------------

// Servers known to discovery, found by identity (storage id first).
class KnownServers : public VelorinDiscovery {
public:
    void add(const VelorinDaemonInfo& info)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        list_.push_back(info);
    }
    // Empties both the list of servers and the record of connections. The one instance serves all
    // tests of the process, so a test that counts connections or relies on a server being unknown
    // calls this first.
    void clear()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        list_.clear();
        connected_.clear();
    }
    std::vector<std::string> connected()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return connected_;
    }
    // Walks the list in insertion order and copies out the first entry that isSameServer()
    // accepts. On a miss it returns false and leaves info untouched, which is how the redirection
    // test gets a server that discovery does not know.
    bool resolve(const VelorinServerId& id, VelorinDaemonInfo& info) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const VelorinDaemonInfo& entry : list_) {
            if (entry.isSameServer(id)) {
                info = entry;
                return true;
            }
        }
        return false;
    }
    // Only records the storage id, in call order and with repeats kept, so a test can count how
    // often a connection was reported.
    void connectedTo(const VelorinServerId& id) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        connected_.push_back(id.getStorageId());
    }
    // Removal requests are ignored: a server that the client gives up on stays resolvable until
    // clear() is called.
    void remove(const VelorinServerId&) override {}
    void find(const char*) override {}
    void addObserver(Observer*) override {}
    void removeObserver(Observer*) override {}

private:
    // Guards both containers. connected() returns a copy made under the lock, so its caller can go
    // on reading without holding it.
    std::mutex mutex_;
    std::list<VelorinDaemonInfo> list_;
    std::vector<std::string> connected_;
};

KnownServers& known()
{
    static KnownServers* const k = new KnownServers;  // outlives every connection
    return *k;
}

// Root: the test process gets a mount namespace of its own with a tmpfs on
// the temporary directory, where local sockets go; and networking runs (the
// locality rules need it).
#ifndef _WIN32
bool s_privateTmp = false;
#endif

class FrameEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        VelorinDiscovery::install(&known());
#ifndef _WIN32
        // The order matters: the namespace comes first so that the mounts stay out of the host's,
        // then "/" is made private so that nothing propagates back, and only then is the tmpfs
        // mounted. A failing step ends the chain and s_privateTmp stays false. The namespace
        // applies to this thread and to threads created later, so this runs before any service is
        // started.
        if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount("tmpfs", "/var/tmp", "tmpfs", 0, "mode=1777") == 0)
            s_privateTmp = true;
#endif
        network_.reset(new NetworkScope);
    }
    void TearDown() override { network_.reset(); }

private:
    std::unique_ptr<NetworkScope> network_;
};

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new FrameEnvironment);

#ifndef _WIN32
// GTEST_SKIP() returns from the enclosing function, so this has to stand directly in a test body,
// before the code that needs the directory. In a helper it would leave only the helper.
#define NEED_PRIVATE_TMP()                                                           \
    do {                                                                             \
        if (!s_privateTmp)                                                           \
            GTEST_SKIP() << "needs root (a private temporary directory)";            \
    } while (0)
#endif

// --- helpers -----------------------------------------------------------------

struct Provider : VelorinDaemonInfoMgr {
    VelorinDaemonInfo info;
    // When false, getDaemonInfo() returns null, and the connection is expected to report the text
    // of lastError() as its reason.
    bool have = true;
    int clears = 0;
    void clearDaemonInfo() override { ++clears; }
    const VelorinDaemonInfo* getDaemonInfo() override { return have ? &info : nullptr; }
    const char* lastError() override { return "no description here"; }
};

#ifdef _WIN32
const char* const NULL_DEVICE = "NUL";
#else
const char* const NULL_DEVICE = "/dev/null";
#endif

// Builds one field of the wire format: the text and its terminating NUL as a real byte of the
// string. n("100") is four bytes long and n("") is a single zero byte.
std::string n(const std::string& s)
{
    return s + '\0';
}

// A description written key by key by the test service's writer, read by
// the client's reader.
std::string describeText(const std::string& address, int framePort, const std::string& database,
                         const std::string& storageId, int major = 2020, int minor = 1, int maint = 0)
{
    // One address fills the metadata, data and legacy entries alike. A framePort of 0 is passed on
    // as it is; the default port test uses that to describe a server without a port.
    VelorinTest::ServiceDescription d;
    d.metadataIPs = {address};
    d.dataIPs = {address};
    d.legacyAddress = address;
    d.database = database;
    d.storageId = storageId;
    d.framePort = framePort;
    d.nodePort = 1;
    d.displayName = "frames-" + database;
    d.version[0] = major;
    d.version[1] = minor;
    d.version[2] = maint;
    d.version[3] = 0;
    return VelorinTest::writeDescription(d);
}

VelorinDaemonInfo describe(const std::string& address, int framePort, const std::string& database,
                           const std::string& storageId, int major = 2020, int minor = 1, int maint = 0)
{
    return VelorinDaemonInfo(
        Velorin::rcAttrStream(describeText(address, framePort, database, storageId, major, minor, maint)));
}

// Joins the tag, the process id and a counter shared by all tags, for example "FS4711_1" and then
// "storage-4711_2". The process id keeps names apart between a test and the child processes it
// starts, which matters for socket files named after the database. The counter is not locked, so
// call this from the test's own thread.
std::string unique(const char* tag)
{
    static int counter = 0;
    return std::string(tag) + std::to_string(clientTest::processId()) + "_" + std::to_string(++counter);
}

// Turns the outcome into a string: the exception's text, or "<no failure>" when f returns
// normally. One comparison with the expected text therefore catches both a missing failure and a
// wrong reason. Anything not derived from std::exception passes through.
std::string failure(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no failure>";
}

bool fileExists(const std::string& path)
{
    return std::ifstream(path, std::ios::binary).is_open();
}

// Byte i is (i * 131 + seed) mod 256; with seed 1 the bytes start 1, 132, 7. As 131 is odd, any
// 256 consecutive bytes are all different, so a byte lost or doubled in a transfer shows up, and
// two different seeds below 256 differ at every position.
std::string pattern(size_t size, unsigned seed)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131 + seed) & 0xff);
    return s;
}

// A frame server with its provider, a raw connection and a frame client.
struct Server {
    // The service has to be built first: the description needs the port it reports, and the
    // connection and the client are then built on that description. The version arguments change
    // only what the description says, which is how a test gets the client's behaviour towards an
    // older server.
    explicit Server(bool localSocket = false, int major = 2020, int minor = 1, int maint = 0,
                    const std::string& address = "127.0.0.1", int port = 0)
        : database(unique("FS")), storageId(unique("storage-"))
    {
        FrameService::Config config;
        config.address = address;
        config.port = port;
        // Without a socketDatabase the service is given no local socket to offer, so the client is
        // left with TCP.
        if (localSocket)
            config.socketDatabase = database;
        service.reset(new FrameService(config));
        provider.info = describe(address, service->port(), database, storageId, major, minor, maint);
        connection.reset(new VelorinRawDataClientConnection(provider));
        client.reset(new VelorinFrameClientAPI(*connection, provider.info));
    }

    // Reads without parameters and without read-aheads. The whole buffer of the requested size is
    // returned, so callers ask for no more than the frame holds when they compare contents. Errors
    // are thrown and are usually caught by failure().
    std::string readFrame(const std::string& id, size_t size, bool fastAck = false)
    {
        std::string buffer(size, '\0');
        client->readFrame(id.c_str(), &buffer[0], size, nullptr, 0, nullptr, nullptr, fastAck);
        return buffer;
    }

    std::string database;
    std::string storageId;
    // The member order is also the order of destruction in reverse: client, connection, provider,
    // service. The connection refers to the provider and the client to the connection, so neither
    // is left with a dangling reference.
    std::unique_ptr<FrameService> service;
    Provider provider;
    std::unique_ptr<VelorinRawDataClientConnection> connection;
    std::unique_ptr<VelorinFrameClientAPI> client;
};

// A loopback listener that accepts and then does what the test says.
struct RawListener {
    RawListener()
    {
#ifdef _WIN32
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 0), &data);
#endif
        fd = Velorin::coSocketId(::socket(AF_INET, SOCK_STREAM | Velorin::CO_SOCK_CLOEXEC, 0));
        // The port stays zero from the initialisation, so bind() lets the system pick a free one.
        // getsockname() then writes the address back into the same structure, and the port is
        // taken from there.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        const Velorin::CoSocket s = static_cast<Velorin::CoSocket>(fd);
        ::bind(s, reinterpret_cast<sockaddr*>(&a), len);
        ::listen(s, 4);
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~RawListener()
    {
        for (int c : accepted)
            Velorin::coCloseSocket(c);
        Velorin::coCloseSocket(fd);
#ifdef _WIN32
        ::WSACleanup();
#endif
    }
    // Blocks until a client connects. The socket is kept open until the destructor runs, so the
    // peer sees a server that is connected but silent, not one that has gone away.
    int accept()
    {
        const int c = Velorin::coSocketId(::accept(static_cast<Velorin::CoSocket>(fd), nullptr, nullptr));
        accepted.push_back(c);
        return c;
    }
    int fd;
    int port;
    std::vector<int> accepted;
};

// --- protocol ----------------------------------------------------------------

TEST(FrameProtocol, MethodNames)
{
    // In the order of the enumeration, because the loop uses the method's number as the index. A
    // method added or moved in the enumeration needs the same change here.
    const char* names[] = {"ReadFrame",       "WriteFrame",      "ReadAhead",          "NoOp",
                           "PullFile",        "PushFile",        "ReadStream",         "ReadFrameNoAck",
                           "ReadFrameParams", "ReadAheadParams", "ReadFrameParamsNoAck", "ReadAheadRedirect",
                           "InvalidateCache"};
    for (int m = 0; m < VelorinFrameInterface::NUM_METHODS; ++m) {
        const auto method = static_cast<VelorinFrameInterface::Method>(m);
        EXPECT_STREQ(names[m], VelorinFrameInterface::methodToStr(method));
        EXPECT_EQ(method, VelorinFrameInterface::strToMethod(names[m]));
    }
    // NUM_METHODS doubles as the answer for "no such method". The lookup is case-sensitive, and an
    // empty or null name is answered in the same way instead of being dereferenced.
    EXPECT_EQ(VelorinFrameInterface::NUM_METHODS, VelorinFrameInterface::strToMethod("readframe"));
    EXPECT_EQ(VelorinFrameInterface::NUM_METHODS, VelorinFrameInterface::strToMethod(""));
    EXPECT_EQ(VelorinFrameInterface::NUM_METHODS, VelorinFrameInterface::strToMethod(nullptr));
    EXPECT_EQ(nullptr, VelorinFrameInterface::methodToStr(VelorinFrameInterface::NUM_METHODS));
    EXPECT_EQ(std::string(VelorinFrameInterface::FAST_ACK_ERROR_PREFIX()),
              "Fetcher la vache! An error occurred while reading a frame from the Velorin server:");
}

TEST(FrameProtocol, SizeFields)
{
    std::string out;
    // Sizes travel as decimal text with a closing NUL, not as binary integers, up to the largest
    // 64-bit value. A null string is written like an empty one, as a lone NUL, so the number of
    // fields stays the same.
    VelorinFrameInterface::appendSize(out, 0);
    VelorinFrameInterface::appendSize(out, 262144);
    VelorinFrameInterface::appendSize(out, UINT64_MAX);
    VelorinFrameInterface::appendString(out, "id");
    VelorinFrameInterface::appendString(out, nullptr);
    EXPECT_EQ(n("0") + n("262144") + n("18446744073709551615") + n("id") + n(""), out);

    // Parsing is narrower than writing: it stops at INT64_MAX, so 9223372036854775808 is refused
    // although appendSize() can write it. Leading zeros are accepted; signs, blanks, trailing
    // letters and empty text are not.
    struct Case {
        const char* text;
        bool ok;
        uint64_t value;
    } cases[] = {{"0", true, 0},
                 {"007", true, 7},
                 {"9223372036854775807", true, INT64_MAX},
                 {"9223372036854775808", false, 0},
                 {"", false, 0},
                 {"-1", false, 0},
                 {"12a", false, 0},
                 {" 1", false, 0}};
    for (const Case& c : cases) {
        // A value that no accepted case expects, so a parser that returns true without storing a
        // result is noticed. After a refusal the value is not checked.
        uint64_t v = 99;
        EXPECT_EQ(c.ok, VelorinFrameInterface::parseSize(c.text, strlen(c.text), v)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.value, v) << c.text;
        }
    }
}

TEST(FrameProtocol, VersionGates)
{
    // Fast acknowledgement starts at 2009.1. Redirection does not follow one simple limit:
    // 2010.1.1 has it, 2010.1.2 does not, and 2010.2.0 and later have it again. A plain "at least"
    // comparison would get 2010.1.2 wrong. Version 2.5.0 has neither.
    struct Case {
        int major, minor, maint;
        bool redirect, fastAck;
    } cases[] = {{2009, 0, 9, false, false},  {2009, 1, 0, false, true}, {2010, 0, 0, false, true},
                 {2010, 1, 0, false, true},   {2010, 1, 1, true, true},  {2010, 1, 2, false, true},
                 {2010, 2, 0, true, true},    {2011, 0, 0, true, true},  {2, 5, 0, false, false}};
    for (const Case& c : cases) {
        const VelorinDaemonInfo info = describe("127.0.0.1", 1, "DB", "s", c.major, c.minor, c.maint);
        EXPECT_EQ(c.redirect, VelorinFrameClientAPI::isRedirectionSupported(info)) << c.major << "." << c.minor
                                                                                   << "." << c.maint;
        EXPECT_EQ(c.fastAck, VelorinFrameClientAPI::isFastAckSupported(info)) << c.major << "." << c.minor;
    }
}

// --- requests and replies ----------------------------------------------------

TEST(FrameClient, RequestBytesOfEveryMethod)
{
    Server s;  // 2020.1: redirections asked for
    // 2010.1.2 has fast acknowledgement but no redirection, so read-aheads to this server take the
    // plain form.
    Server old(false, 2010, 1, 2);
    const std::string frame = pattern(5000, 1);
    s.service->putFrame("F1", frame);
    old.service->putFrame("F1", frame);
    // The NUL in the middle shows that parameters are sent by their length. Treated as a C string,
    // they would end after the 'p'.
    const char params[] = {'p', '\0', 'q'};

    EXPECT_EQ(frame.substr(0, 100), s.readFrame("F1", 100));
    std::string b(5000, '\0');
    s.client->readFrame("F1", &b[0], b.size(), params, 3, nullptr, nullptr, false);
    s.client->readFrame("F1", &b[0], b.size(), nullptr, 0, nullptr, nullptr, true);
    EXPECT_EQ(frame, b);
    s.client->readFrame("F1", &b[0], b.size(), params, 3, nullptr, nullptr, true);
    // Starts as true so that the check after the call proves that readAhead() stored false, and
    // did not just leave the variable alone.
    bool redirected = true;
    VelorinDaemonInfo d;
    s.client->readAhead(VelorinFrameId("F2"), nullptr, 0, 4096, redirected, d);
    EXPECT_FALSE(redirected);
    s.client->readAhead(VelorinFrameId("F2"), params, 3, 4096, redirected, d);
    s.client->writeFrame("W1", "abc", 3);
    // Three items of four bytes fill the 12-byte buffer exactly. Reading starts at item 5, so the
    // first byte expected is stream byte 20.
    size_t count = 3;
    char items[12];
    s.client->readStream("S1", items, sizeof items, 5, 4, count);
    s.client->invalidateCache();
    s.client->noOp();
    // The log is written on the service's side, so the test waits until all ten requests have
    // arrived before it compares them.
    ASSERT_TRUE(s.service->waitForRequests(10));

    // Each text or number field ends with a NUL, while parameters and frame data follow their
    // length as raw bytes with no terminator. ReadAheadRedirect carries the parameter length even
    // when it is 0, whereas the frame reads use a method name of their own when there are
    // parameters.
    const std::vector<std::string> expected = {
        n("ReadFrame") + n("F1") + n("100"),
        n("ReadFrameParams") + n("F1") + n("5000") + n("3") + std::string(params, 3),
        n("ReadFrameNoAck") + n("F1") + n("5000"),
        n("ReadFrameParamsNoAck") + n("F1") + n("5000") + n("3") + std::string(params, 3),
        n("ReadAheadRedirect") + n("F2") + n("4096") + n("0"),
        n("ReadAheadRedirect") + n("F2") + n("4096") + n("3") + std::string(params, 3),
        n("WriteFrame") + n("W1") + n("3") + "abc",
        n("ReadStream") + n("S1") + n("12") + n("5") + n("4") + n("3"),
        n("InvalidateCache"),
        n("NoOp"),
    };
    EXPECT_EQ(expected, s.service->requestBytes());
    std::string written;
    ASSERT_TRUE(s.service->getFrame("W1", written));
    EXPECT_EQ("abc", written);
    EXPECT_EQ(1, s.service->invalidations());
    for (size_t i = 0; i < sizeof items; ++i)
        EXPECT_EQ(FrameService::streamByte(5 * 4 + i), items[i]) << i;
    EXPECT_EQ(1u, s.service->connectionsAccepted());  // one connection carried everything

    // Older servers: plain read-aheads, no reply read (the frame read that
    // follows on the same connection still gets its own reply).
    old.client->readFrame("F1", &b[0], 100, nullptr, 0, "A1", nullptr, false);
    // Two read-ahead ids give two separate requests, both sent before the frame request and with
    // the same size and parameters as the frame.
    old.client->readFrame("F1", &b[0], 100, params, 3, "A1", "A2", false);
    EXPECT_EQ(frame.substr(0, 100), b.substr(0, 100));
    ASSERT_TRUE(old.service->waitForRequests(5));
    EXPECT_EQ((std::vector<std::string>{
                  n("ReadAhead") + n("A1") + n("100"), n("ReadFrame") + n("F1") + n("100"),
                  n("ReadAheadParams") + n("A1") + n("100") + n("3") + std::string(params, 3),
                  n("ReadAheadParams") + n("A2") + n("100") + n("3") + std::string(params, 3),
                  n("ReadFrameParams") + n("F1") + n("100") + n("3") + std::string(params, 3)}),
              old.service->requestBytes());
    // Nothing but read-aheads without a frame id, a buffer or a size.
    old.service->clearLog();
    old.client->readFrame("", &b[0], 100, nullptr, 0, "A3", "", false);
    // Without a buffer, or with a size of zero as in the next call, no request goes out at all,
    // not even a failing one.
    old.client->readFrame("F1", nullptr, 100, nullptr, 0, nullptr, nullptr, false);
    old.client->readFrame("F1", &b[0], 0, nullptr, 0, nullptr, nullptr, false);
    // Works as an end marker. Requests share one connection and arrive in order, so once NoOp is
    // logged right after the single read-ahead, the calls in between are known to have sent
    // nothing.
    old.client->noOp();
    ASSERT_TRUE(old.service->waitForRequests(2));
    EXPECT_EQ((std::vector<std::string>{n("ReadAhead") + n("A3") + n("100"), n("NoOp")}),
              old.service->requestBytes());
}

TEST(FrameClient, FastAcknowledgement)
{
    Server s;
    const std::string frame = pattern(8192, 2);
    s.service->putFrame("F", frame);
    // 4095 bytes read the status; 4096 do not.
    EXPECT_EQ(frame.substr(0, 4095), s.readFrame("F", 4095, true));
    EXPECT_EQ(frame.substr(0, 4096), s.readFrame("F", 4096, true));
    // The size decides, not only the flag: below 4096 bytes the client falls back to ReadFrame
    // although fast acknowledgement was asked for.
    EXPECT_EQ((std::vector<std::string>{n("ReadFrame") + n("F") + n("4095"), n("ReadFrameNoAck") + n("F") + n("4096")}),
              s.service->requestBytes());

    // An error inside the buffer; the connection stays usable.
    EXPECT_EQ("Frame not found: G", failure([&] { s.readFrame("G", 4096, true); }));
    // Armed for one request. Without a status to read, the service's error text arrives in the
    // frame buffer behind the prefix, and the client has to recognise it there and throw only the
    // text.
    s.service->setFault("ReadFrameNoAck", FrameService::FAULT_ERROR_STATUS, 1, "disk on fire");
    EXPECT_EQ("disk on fire", failure([&] { s.readFrame("F", 8192, true); }));
    // A frame that merely starts like the prefix is data.
    std::string almost = std::string(VelorinFrameInterface::FAST_ACK_ERROR_PREFIX()).substr(0, 40) + "xyz";
    // Filled up to 4096 bytes so that the read takes the path without a status, the only one where
    // the buffer is searched for the prefix.
    almost.resize(4096, 'z');
    s.service->putFrame("A", almost);
    EXPECT_EQ(almost, s.readFrame("A", 4096, true));
    // The prefix and no NUL up to the end of the buffer: the text stops there.
    std::string unterminated = VelorinFrameInterface::FAST_ACK_ERROR_PREFIX();
    // All bytes after the prefix are 'e' and none is a NUL. The message can therefore be at most
    // 4096 minus the length of the prefix; a longer one, or one with another character, would mean
    // reading past the buffer.
    unterminated.resize(4096, 'e');
    s.service->putFrame("U", unterminated);
    const std::string cut = failure([&] { s.readFrame("U", 4096, true); });
    EXPECT_FALSE(cut.empty());
    EXPECT_LE(cut.size(), 4096 - strlen(VelorinFrameInterface::FAST_ACK_ERROR_PREFIX()));
    EXPECT_EQ(std::string::npos, cut.find_first_not_of('e'));
    // An ordinary read at the end shows that none of the error replies left bytes behind for the
    // next request.
    EXPECT_EQ(frame, s.readFrame("F", 8192, true));
}

TEST(FrameClient, FilesMoveWholeChunks)
{
    Server s;
    clientTest::Scratch dir("frames");
    const std::string local = dir / "local.bin";
    const std::string content = pattern(262144, 3);
    clientTest::writeFile(local, content);

    s.client->pushFile("remote.bin", local.c_str());
    std::string stored;
    ASSERT_TRUE(s.service->getFile("remote.bin", stored));
    EXPECT_EQ(content, stored);
    // The log keeps the first 64 KiB of a request and counts the rest.
    const std::string head = n("PushFile") + n("remote.bin") + n("262144");
    ASSERT_EQ(1u, s.service->requestBytes("PushFile").size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print 64 KiB of binary data, as
    // EXPECT_EQ would.
    EXPECT_TRUE((head + content).substr(0, 65536) == s.service->requestBytes("PushFile")[0]);
    EXPECT_EQ(head.size() + content.size(), s.service->requests().back().size);

    // 600000 bytes are two blocks of 262144 and a rest of 75712, so the transfer has to go on past
    // the first block and end with a short one. The request below still names 262144, not the size
    // of the file.
    s.service->putFile("big.bin", pattern(600000, 4));
    const std::string pulled = dir / "pulled.bin";
    s.client->pullFile("big.bin", pulled.c_str());
    EXPECT_EQ(pattern(600000, 4), clientTest::readFile(pulled));
    EXPECT_EQ(n("PullFile") + n("big.bin") + n("262144"), s.service->requestBytes("PullFile")[0]);

    // A missing remote file: its status fails the call after an empty file.
    EXPECT_EQ("File not found: none", failure([&] { s.client->pullFile("none", pulled.c_str()); }));
    // A local file that cannot be made: nothing of the data is left behind.
    s.service->putFile("small", "12345");
    EXPECT_NE("<no failure>", failure([&] { s.client->pullFile("small", (dir / "no/such/dir").c_str()); }));
    // A local file that cannot be read: nothing is sent.
    const size_t before = s.service->requests().size();
    EXPECT_NE("<no failure>", failure([&] { s.client->pushFile("x", (dir / "missing").c_str()); }));
    EXPECT_EQ(before, s.service->requests().size());
    // The failed pull of "small" had a reply on its way. A complete and correct transfer
    // afterwards shows that those bytes were not taken for this file's size or data.
    s.client->pullFile("big.bin", pulled.c_str());
    EXPECT_EQ(pattern(600000, 4), clientTest::readFile(pulled));
}

// A fetched file never fills a disk on the server's word and never stays
// half written: a size beyond the free space is refused before the file is
// touched, and any failure after it was opened removes it.
TEST(FrameClient, PulledFilesFitAndNeverStayHalfWritten)
{
    Server s;
    clientTest::Scratch dir("pull");
    const std::string target = dir / "pulled.bin";
    const std::string content = pattern(300000, 10);
    s.service->putFile("file", content);
    // 2 to the power of 62, or 4611686018427387904, the number the refusal has to quote. It is
    // still below INT64_MAX, so it parses as a valid size and is turned down for lack of space,
    // not as a malformed field.
    const uint64_t huge = uint64_t(1) << 62;
    auto pull = [&] { s.client->pullFile("file", target.c_str()); };

    s.service->setFault("PullFile", FrameService::FAULT_LYING_SIZE, 1, "", huge);
    // A result of 0 from find() means that the message starts with this text. The rest is left
    // open because it depends on the machine.
    EXPECT_EQ(0u, failure(pull).find("Not enough free space for " + target + ": 4611686018427387904 bytes announced, "));
    EXPECT_FALSE(fileExists(target));
    // An existing file is left as it was by a refusal.
    clientTest::writeFile(target, "keep");
    s.service->setFault("PullFile", FrameService::FAULT_LYING_SIZE, 1, "", huge);
    EXPECT_NE("<no failure>", failure(pull));
    EXPECT_EQ("keep", clientTest::readFile(target));

    // Failures after the file was opened (and truncated) remove it.
    struct Case {
        FrameService::FaultKind kind;
        std::string error;
    } cases[] = {{FrameService::FAULT_CLOSE_MID, "Connection closed"},
                 {FrameService::FAULT_ERROR_STATUS, "it failed"},
                 {FrameService::FAULT_LONG_STATUS, std::string(1023, 's')}};
    for (const Case& c : cases) {
        // The old file is put back before each case, so its absence afterwards proves that the
        // failed pull removed it, and not that it was never there.
        clientTest::writeFile(target, "old content");
        // The fault's text is left to its default, "it failed". The long status is expected cut to
        // 1023 characters, which bounds what the client keeps of an error reply.
        s.service->setFault("PullFile", c.kind, 1);
        EXPECT_EQ(c.error, failure(pull)) << c.kind;
        EXPECT_FALSE(fileExists(target)) << c.kind;
    }
    EXPECT_EQ("File not found: none", failure([&] { s.client->pullFile("none", target.c_str()); }));
    EXPECT_FALSE(fileExists(target));

    // A device is written to, never removed.
    s.service->setFault("PullFile", FrameService::FAULT_LYING_SIZE, 1, "", 2 * content.size());
    // The service announces 600000 bytes for a file of 300000, so the pull fails in the middle,
    // after the target was opened. That is the point at which an ordinary file would be removed.
    EXPECT_EQ("Connection closed", failure([&] { s.client->pullFile("file", NULL_DEVICE); }));
#ifndef _WIN32
    // lstat() looks at the name itself, so a link or a regular file left in the device's place
    // would not pass for it.
    struct stat st;
    ASSERT_EQ(0, ::lstat(NULL_DEVICE, &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
#endif
    pull();
    EXPECT_EQ(content, clientTest::readFile(target));
}

#ifndef _WIN32
// The free space is that of the file system the file goes to (a small
// tmpfs in the test's own mount namespace).
TEST(FrameClient, PulledFilesMustFitTheirFileSystem)
{
    NEED_PRIVATE_TMP();
    clientTest::Scratch dir("small");
    const std::string mountPoint = dir / "fs";
    ASSERT_EQ(0, ::mkdir(mountPoint.c_str(), 0700));
    // 256 KiB are 262144 bytes: the 1048576 bytes of "big" can never fit, while the 100000 bytes
    // of "small" do. The limit belongs to this mount alone, so a check against the file system of
    // the parent directory would give the wrong answer.
    ASSERT_EQ(0, ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=256k"));
    Server s;
    s.service->putFile("big", pattern(1 << 20, 11));
    s.service->putFile("small", pattern(100000, 12));
    const std::string target = mountPoint + "/pulled.bin";
    const std::string refused = failure([&] { s.client->pullFile("big", target.c_str()); });
    EXPECT_EQ(0u, refused.find("Not enough free space for " + target + ": 1048576 bytes announced, ")) << refused;
    EXPECT_FALSE(fileExists(target));
    s.client->pullFile("small", target.c_str());
    EXPECT_EQ(pattern(100000, 12), clientTest::readFile(target));
    // Replacing it: the blocks of the file that is replaced count as room.
    s.service->putFile("small", pattern(200000, 13));
    // The first 100000 bytes leave about 160000 free, less than the 200000 wanted now. The pull
    // succeeds only if the space of the old file, which is truncated on opening, is added to the
    // free space.
    s.client->pullFile("small", target.c_str());
    EXPECT_EQ(pattern(200000, 13), clientTest::readFile(target));
    ::umount2(mountPoint.c_str(), MNT_DETACH);
}
#endif

TEST(FrameClient, Streams)
{
    Server s;
    s.service->setStreamItems(7);
    char buffer[64];
    // Both input and output: the items wanted go in, the items received come out. The stream has
    // seven items, so from item 2 only five are left, 20 bytes that start at stream byte 8.
    size_t count = 10;
    s.client->readStream("S", buffer, sizeof buffer, 2, 4, count);
    EXPECT_EQ(5u, count);  // items 2 to 6
    for (size_t i = 0; i < 20; ++i)
        EXPECT_EQ(FrameService::streamByte(8 + i), buffer[i]);

    // 10 items of 4 bytes do not fit in 32 bytes.
    s.service->setStreamItems(UINT64_MAX);
    // Set again before the call because the previous one stored 5 in it. Ten items of four bytes
    // need 40 bytes, while the eight asked for further down need exactly the 32 there are.
    count = 10;
    EXPECT_EQ("Buffer too small.", failure([&] { s.client->readStream("S", buffer, 32, 0, 4, count); }));
    EXPECT_EQ("Invalid item size.", failure([&] { s.client->readStream("S", buffer, 32, 0, 0, count); }));
    count = 8;
    s.client->readStream("S", buffer, 32, 0, 4, count);
    EXPECT_EQ(8u, count);
    EXPECT_EQ(FrameService::streamByte(31), buffer[31]);
}

// --- faults ------------------------------------------------------------------

// Each fault fails its call with a reason and leaves the next call clean.
TEST(FrameClient, FaultsLeaveNoStaleBytes)
{
    Server s;
    const std::string frame = pattern(100000, 5);
    s.service->putFrame("F", frame);
    char items[64];

    // value is the size announced by FAULT_LYING_SIZE; the other kinds pass 0. The error is
    // compared in full, so a fault that fails for a different reason is noticed too.
    struct Case {
        const char* method;
        FrameService::FaultKind kind;
        uint64_t value;
        std::function<void()> call;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"ReadFrame", FrameService::FAULT_ERROR_STATUS, 0, [&] { s.readFrame("F", 1000); }, "it failed"},
        {"ReadFrame", FrameService::FAULT_LONG_STATUS, 0, [&] { s.readFrame("F", 1000); }, std::string(1023, 's')},
        {"WriteFrame", FrameService::FAULT_LONG_STATUS, 0, [&] { s.client->writeFrame("W", "x", 1); },
         std::string(1023, 's')},
        {"InvalidateCache", FrameService::FAULT_ERROR_STATUS, 0, [&] { s.client->invalidateCache(); }, "it failed"},
        {"ReadStream", FrameService::FAULT_LONG_SIZE, 0,
         [&] {
             size_t c = 4;
             s.client->readStream("S", items, sizeof items, 0, 4, c);
         },
         "Size field too long."},
        {"ReadStream", FrameService::FAULT_LYING_SIZE, uint64_t(1) << 62,
         [&] {
             size_t c = 4;
             s.client->readStream("S", items, sizeof items, 0, 4, c);
         },
         "Buffer too small."},
        {"ReadAheadRedirect", FrameService::FAULT_LYING_SIZE, 1000000000,
         [&] {
             bool r;
             VelorinDaemonInfo d;
             s.client->readAhead(VelorinFrameId("F"), nullptr, 0, 10, r, d);
         },
         "Redirection reply too long."},
        {"ReadAheadRedirect", FrameService::FAULT_LONG_SIZE, 0,
         [&] {
             bool r;
             VelorinDaemonInfo d;
             s.client->readAhead(VelorinFrameId("F"), nullptr, 0, 10, r, d);
         },
         "Size field too long."},
        {"ReadFrame", FrameService::FAULT_CLOSE_MID, 0, [&] { s.readFrame("F", 100000); }, "Connection closed"},
        {"ReadFrameNoAck", FrameService::FAULT_CLOSE_MID, 0, [&] { s.readFrame("F", 100000, true); },
         "Connection closed"},
        {"PullFile", FrameService::FAULT_LYING_SIZE, 5000,
         [&] { s.client->pullFile("file", NULL_DEVICE); }, "Connection closed"},
    };
    // Ten bytes, while the PullFile case announces 5000, so that the client is still waiting for
    // data when the connection ends.
    s.service->putFile("file", "0123456789");
    for (const Case& c : cases) {
        // Armed for a single request, so the read right after it is served normally. If that read
        // got leftovers of the failed reply, its bytes would not match the pattern.
        s.service->setFault(c.method, c.kind, 1, "it failed", c.value);
        EXPECT_EQ(c.error, failure(c.call)) << c.method << " fault " << c.kind;
        EXPECT_EQ(frame.substr(0, 5000), s.readFrame("F", 5000)) << c.method << " fault " << c.kind;
    }

    // Bytes after a reply that nobody asked for are never read as the next
    // reply: the next request goes over a new connection.
    s.service->setFault("ReadStream", FrameService::FAULT_EXTRA_BYTES, 1);
    size_t count = 2;
    s.client->readStream("S", items, sizeof items, 0, 4, count);
    // Taken after the stream read and used as a base, because the faults above have already caused
    // a number of reconnects that this check does not depend on.
    const unsigned accepted = s.service->connectionsAccepted();
    EXPECT_EQ(frame.substr(0, 5000), s.readFrame("F", 5000));
    EXPECT_EQ(accepted + 1, s.service->connectionsAccepted());
}

TEST(FrameClient, ClosedConnectionReconnectsAndNothingIsRetried)
{
    Server s;
    s.service->putFrame("F", pattern(3000, 6));
    EXPECT_EQ(pattern(3000, 6), s.readFrame("F", 3000));
    // The server closes the idle connection: the next operation connects again.
    s.service->dropConnections();
    // Waits up to a second, in steps of 10 ms, for the client to see that the server closed the
    // connection. The close arrives asynchronously, and a request sent too early could meet the
    // old socket.
    for (int i = 0; i < 100 && s.connection->isConnected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(pattern(3000, 6), s.readFrame("F", 3000));
    EXPECT_EQ(2u, s.service->connectionsAccepted());

    // A transfer that fails is not tried again, and leaves the connection closed.
    s.service->clearLog();
    s.service->setFault("ReadFrame", FrameService::FAULT_CLOSE_MID, 1);
    EXPECT_EQ("Connection closed", failure([&] { s.readFrame("F", 3000); }));
    EXPECT_FALSE(s.connection->isConnected());
    // One logged request for one failed call: the client did not repeat it on its own. The read
    // that follows is a new call and accounts for the third connection.
    EXPECT_EQ(1u, s.service->requests().size());
    EXPECT_GE(s.provider.clears, 1);
    EXPECT_EQ(pattern(3000, 6), s.readFrame("F", 3000));
    EXPECT_EQ(3u, s.service->connectionsAccepted());
}

TEST(FrameClient, ConnectFailures)
{
    // No data address and no local socket.
    Provider empty;
    // Only the database is set, so there is a description but no data address in it. That
    // separates this case from the next one, where there is no description at all.
    empty.info.setDatabase("NOWHERE");
    {
        VelorinRawDataClientConnection c(empty);
        EXPECT_EQ("No data interface found", failure([&] { c.connect(); }));
    }
    // No description: the provider's reason.
    empty.have = false;
    {
        VelorinRawDataClientConnection c(empty);
        EXPECT_EQ("no description here", failure([&] { c.connect(); }));
    }
    // Every data address refuses (addresses nobody listens on, so that
    // flagging them unreachable touches no other test): the last one's
    // reason.
    Provider refused;
    refused.info = describe("127.0.0.5", 9, "DEAD", unique("dead-"));
    // A second data address makes the connection try more than one before it gives up.
    refused.info.setDataIP(1, "127.0.0.6");
    VelorinRawDataClientConnection c(refused);
#ifdef _WIN32
    EXPECT_EQ(Velorin::coSocketErrorText(WSAECONNREFUSED), failure([&] { c.connect(); }));
#else
    EXPECT_EQ(strerror(ECONNREFUSED), failure([&] { c.connect(); }));
#endif
    EXPECT_FALSE(c.isConnected());
}

// Linux only: a network namespace of its own (root), so that port 7550 is free.
#ifndef _WIN32
TEST(FrameClient, DefaultFramePortIs7550)
{
    // The test thread never leaves the new namespace. When this succeeds, later tests in the same
    // process run in it as well and depend on the loopback interface brought up below.
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0)
        GTEST_SKIP() << "needs root (a network namespace of its own)";
    // Loopback up in the new namespace.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    strcpy(ifr.ifr_name, "lo");
    // The flags are read first and IFF_UP is added to them, so the interface keeps the flags it
    // already has.
    ASSERT_EQ(0, ::ioctl(fd, SIOCGIFFLAGS, &ifr));
    ifr.ifr_flags |= IFF_UP;
    ASSERT_EQ(0, ::ioctl(fd, SIOCSIFFLAGS, &ifr));
    ::close(fd);

    known().clear();
    FrameService::Config config;
    config.port = 7550;
    FrameService service(config);
    ASSERT_TRUE(service.valid());
    service.putFrame("F", "seven five five zero");
    Provider p;
    // Port 0 in the description is the case under test: the address is known but the port is not,
    // and the client has to fall back to 7550, where the service listens.
    p.info = describe("127.0.0.1", 0, "PORTLESS", unique("portless-"));
    VelorinRawDataClientConnection c(p);
    VelorinFrameClientAPI client(c, p.info);
    std::string b(20, '\0');
    client.readFrame("F", &b[0], b.size(), nullptr, 0, nullptr, nullptr, false);
    EXPECT_EQ("seven five five zero", b);
    // Shows that a successful connect is reported to discovery exactly once. The clear() at the
    // start keeps connections of earlier tests out of the count.
    EXPECT_EQ(1u, known().connected().size());
}
#endif

// Linux only: local sockets (Windows has no local frame sockets).
#ifndef _WIN32
// --- local socket ------------------------------------------------------------

TEST(FrameClient, LocalSocketFirstThenTcp)
{
    NEED_PRIVATE_TMP();
    Server s(true);
    ASSERT_FALSE(s.service->socketPath().empty());
    // Client and service each work out the socket path for themselves. If the two ever differed,
    // frames would still arrive over TCP, so the paths are compared directly.
    EXPECT_EQ(std::string(s.provider.info.getFrameMsgQ().c_str()), s.service->socketPath());
    s.service->putFrame("F", pattern(70000, 7));
    EXPECT_EQ(pattern(70000, 7), s.readFrame("F", 70000));
    s.client->writeFrame("W", "local", 5);
    auto requests = s.service->requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_TRUE(requests[0].local);
    EXPECT_TRUE(requests[1].local);

    // Without the socket file: TCP.
    Server t(false);
    t.service->putFrame("F", "tcp");
    EXPECT_EQ("tcp", t.readFrame("F", 3));
    // This server has a database name of its own, so the socket file of the first one, which is
    // still there, does not match it.
    ASSERT_EQ(1u, t.service->requests().size());
    EXPECT_FALSE(t.service->requests()[0].local);
}

// A socket file served by another user is not used: frames go over TCP.
TEST(FrameClient, LocalSocketOfAnotherUserIsRefused)
{
    NEED_PRIVATE_TMP();
    Server s(false);
    s.service->putFrame("F", "over tcp");
    // The path where the client will look for this server's socket. The directory is sticky and
    // open to everyone so that the child can create its file there without root rights; chmod()
    // follows mkdir() because the umask may have removed some of the mode bits.
    const std::string path = FrameService::socketPathFor(s.database, s.service->port());
    ::mkdir("/var/tmp/quen", 01777);
    ::chmod("/var/tmp/quen", 01777);
    // Carries one byte from the child once it is listening. Reading a frame earlier could find no
    // socket file and go over TCP for that reason, and the refusal would not be tested.
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls here: a listener owned by nobody.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        const int l = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        // The structure is zeroed, so the copied path is terminated as long as it is shorter than
        // sun_path.
        memcpy(un.sun_path, path.c_str(), path.size());
        if (::bind(l, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0 || ::listen(l, 4) != 0)
            ::_exit(2);
        if (::write(ready[1], "r", 1) != 1)
            ::_exit(3);
        ::sleep(10);  // bounded: the parent kills it sooner
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(1, ::read(ready[0], &byte, 1));
    EXPECT_EQ("over tcp", s.readFrame("F", 8));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(1u, s.service->requests().size());
    EXPECT_FALSE(s.service->requests()[0].local);
}

// A socket directory that anybody may write in without the sticky bit is
// not used (anybody could have put the socket file there): TCP is.
TEST(FrameClient, DISABLED_OpenSocketDirectoryInChild)
{
    // Keeps the test from running outside the child process that runChildWithSetting() starts for
    // it. The same guard opens the other disabled tests here.
    ASSERT_TRUE(settingIs("VELORIN_TEST_OPEN_SOCKET_DIRECTORY", "1"));
    NEED_PRIVATE_TMP();
    // Has to succeed, so the directory must not exist yet, and chmod() then restores the bits that
    // the umask removed. The service is created afterwards and finds the open directory in place.
    ASSERT_EQ(0, ::mkdir("/var/tmp/quen", 0777));
    ASSERT_EQ(0, ::chmod("/var/tmp/quen", 0777));
    Server s(true);
    ASSERT_FALSE(s.service->socketPath().empty());
    s.service->putFrame("F", "over tcp");
    VelorinTest::LogCapture log;
    EXPECT_EQ("over tcp", s.readFrame("F", 8));
    ASSERT_EQ(1u, s.service->requests().size());
    EXPECT_FALSE(s.service->requests()[0].local);
    EXPECT_TRUE(log.has(Velorin::CoMsg::LEVEL_WARN, "Not using the local frame socket directory /var/tmp/quen: "
                                                    "anybody may replace its files (world-writable, not sticky)"));
}

TEST(FrameClient, OpenSocketDirectoryIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (a private temporary directory)";
    // A fresh process gets an empty temporary directory of its own. In this one, /var/tmp/quen may
    // already have been made by an earlier local socket test.
    runChildWithSetting("FrameClient.DISABLED_OpenSocketDirectoryInChild", "VELORIN_TEST_OPEN_SOCKET_DIRECTORY=1");
}

#endif

// --- redirections ------------------------------------------------------------

TEST(FrameClient, RedirectionsAreFollowedPerServer)
{
    known().clear();
    Server own;
    // Two holders on the same frame port, on two loopback addresses.
    FrameService::Config bConfig;
    bConfig.address = "127.0.0.2";
    FrameService b(bConfig);
    ASSERT_TRUE(b.valid());
    FrameService::Config cConfig;
    cConfig.address = "127.0.0.3";
    // The same port as the first holder, so the two differ only in their address. A client that
    // told its connections apart by port alone would send the second frame to the wrong server.
    cConfig.port = b.port();
    FrameService c(cConfig);
    if (!c.valid())
        GTEST_SKIP() << "port " << b.port() << " is taken on 127.0.0.3";
    // Discovery and the redirecting server use the same text, and so the same storage id. That
    // identity is what lets a redirection be matched to a known server.
    const std::string bText = describeText("127.0.0.2", b.port(), "HOLDB", unique("holder-b-"));
    const std::string cText = describeText("127.0.0.3", c.port(), "HOLDC", unique("holder-c-"));
    const VelorinDaemonInfo bInfo{Velorin::rcAttrStream(bText)};
    const VelorinDaemonInfo cInfo{Velorin::rcAttrStream(cText)};
    known().add(bInfo);
    known().add(cInfo);
    b.putFrame("F1", "from b");
    c.putFrame("F2", "from c");
    own.service->putFrame("G", "from own");
    own.service->setRedirect("F1", bText);
    own.service->setRedirect("F2", cText);
    // A server discovery does not know.
    own.service->setRedirect("F3", describeText("127.0.0.4", b.port(), "ROGUE", "rogue"));
    own.service->putFrame("F3", "own copy");

    bool redirected = false;
    VelorinDaemonInfo where;
    own.client->readAhead(VelorinFrameId("F1"), nullptr, 0, 6, redirected, where);
    EXPECT_TRUE(redirected);
    EXPECT_STREQ(bInfo.getStorageId(), where.getStorageId());
    own.client->readAhead(VelorinFrameId("F2"), nullptr, 0, 6, redirected, where);
    EXPECT_TRUE(redirected);
    // The server does redirect this frame, but to a holder that discovery cannot resolve. The
    // redirection is dropped, and the later read gets the copy of the original server.
    own.client->readAhead(VelorinFrameId("F3"), nullptr, 0, 8, redirected, where);
    EXPECT_FALSE(redirected);
    own.client->readAhead(VelorinFrameId("G"), nullptr, 0, 8, redirected, where);
    EXPECT_FALSE(redirected);

    // The read itself asks for no redirection. It uses what the read-aheads above stored in the
    // cache, so without them this request would go to the original server.
    EXPECT_EQ("from b", own.readFrame("F1", 6));
    EXPECT_EQ("from c", own.readFrame("F2", 6));
    EXPECT_EQ("own copy", own.readFrame("F3", 8));
    EXPECT_EQ("from own", own.readFrame("G", 8));
    EXPECT_EQ(2u, own.client->redirections().connections().size());
    // Exactly one request: the first read-ahead was answered by the original server, and only the
    // frame read came here. The read-ahead below finds the cached entry and adds a second one.
    EXPECT_EQ((std::vector<std::string>{n("ReadFrame") + n("F1") + n("6")}), b.requestBytes());
    EXPECT_EQ((std::vector<std::string>{n("ReadFrame") + n("F2") + n("6")}), c.requestBytes());
    // A read-ahead of a redirected frame goes to the server that holds it.
    own.client->readAhead(VelorinFrameId("F1"), nullptr, 0, 6, redirected, where);
    EXPECT_EQ(2u, b.requestBytes().size());
}

TEST(FrameClient, RedirectionCacheKeepsTheRecentOnes)
{
    VelorinRedirectionsCache cache(32);
    const VelorinDaemonInfo a = describe("127.0.0.2", 9000, "A", "sa");
    const VelorinDaemonInfo b = describe("127.0.0.3", 9000, "B", "sb");
    // Fills the cache exactly to its limit with F0 to F31, so the next new key has to push one
    // out.
    for (int i = 0; i < 32; ++i)
        cache.add("F" + std::to_string(i), a);
    Provider provider;
    VelorinRawDataClientConnection own(provider);  // never connected
    // find() returns the connection to use: that of the holder when there is an entry, otherwise
    // the one passed in. It also refreshes the entry, so F1 and not F0 is the oldest when F32 is
    // added.
    EXPECT_NE(&own, cache.find("F0", &own));            // F0 found: now the most recent
    EXPECT_EQ(&own, cache.find("G", &own));
    cache.add("F32", b);
    EXPECT_NE(nullptr, cache.lookup("F0"));
    EXPECT_EQ(nullptr, cache.lookup("F1"));  // the one found or added longest ago
    EXPECT_STREQ("sb", cache.lookup("F32")->getStorageId());
    cache.add("F0", b);  // renewed in place
    EXPECT_STREQ("sb", cache.lookup("F0")->getStorageId());
    // One connection per server and port, whatever the entry.
    EXPECT_EQ(cache.find("F2", &own), cache.find("F3", &own));
    // F2 still points to server a, while F0 was renewed to point to b, so they must not share a
    // connection.
    EXPECT_NE(cache.find("F2", &own), cache.find("F0", &own));

    VelorinRedirectionsCache none(0);
    // With a limit of zero nothing is stored, so every lookup misses and find() falls back to the
    // caller's own connection.
    none.add("F", a);
    EXPECT_EQ(nullptr, none.lookup("F"));
    EXPECT_EQ(&own, none.find("F", &own));
}

TEST(FrameClient, DISABLED_NoRedirectionsInChild)
{
    ASSERT_TRUE(settingIs("KZ_VELORIN_REDIRECTION_CACHE_SIZE", "0"));
    EXPECT_EQ(0u, VelorinRedirectionsCache::defaultSize());
    known().clear();
    Server own;
    FrameService holder;
    const std::string text = describeText("127.0.0.1", holder.port(), "HOLD", unique("holder-"));
    known().add(VelorinDaemonInfo(Velorin::rcAttrStream(text)));
    own.service->setRedirect("F", text);
    own.service->putFrame("F", "own");
    // Both copies are three bytes long and differ in content, so the read shows which server
    // answered. The redirection is valid and the holder is known; only the cache size keeps it
    // from being used.
    holder.putFrame("F", "far");
    bool redirected = false;
    VelorinDaemonInfo where;
    own.client->readAhead(VelorinFrameId("F"), nullptr, 0, 3, redirected, where);
    EXPECT_EQ("own", own.readFrame("F", 3));
    EXPECT_TRUE(holder.requests().empty());
}

TEST(FrameClient, NoRedirectionsWithCacheSizeZero)
{
    runChildWithSetting("FrameClient.DISABLED_NoRedirectionsInChild", "KZ_VELORIN_REDIRECTION_CACHE_SIZE=0");
}

// --- settings, stop, broken pipes ---------------------------------------------

TEST(FrameClient, DISABLED_SmallChunksInChild)
{
    ASSERT_TRUE(getenv("KZ_VELORIN_NETIO_BUF_SIZE"));
    // The same test serves several settings: 7 is taken as given, while the other values it is
    // started with, 0 and -5, must give the default of 1073741824 bytes.
    if (settingIs("KZ_VELORIN_NETIO_BUF_SIZE", "7")) {
        EXPECT_EQ(7u, VelorinRawDataClientConnection::ioChunkSize());
        Server s;
        // 10001 bytes are 1428 pieces of 7 and a rest of 5, so both directions go through many
        // partial transfers and end with a short one.
        const std::string frame = pattern(10001, 8);
        s.client->writeFrame("F", frame.data(), frame.size());
        EXPECT_EQ(frame, s.readFrame("F", frame.size()));
    } else {
        EXPECT_EQ(1073741824u, VelorinRawDataClientConnection::ioChunkSize());
    }
}

TEST(FrameClient, IoChunkSetting)
{
    EXPECT_EQ(1073741824u, VelorinRawDataClientConnection::ioChunkSize());
    runChildWithSetting("FrameClient.DISABLED_SmallChunksInChild", "KZ_VELORIN_NETIO_BUF_SIZE=7");
    runChildWithSetting("FrameClient.DISABLED_SmallChunksInChild", "KZ_VELORIN_NETIO_BUF_SIZE=0");
    runChildWithSetting("FrameClient.DISABLED_SmallChunksInChild", "KZ_VELORIN_NETIO_BUF_SIZE=-5");
}

TEST(FrameClient, DISABLED_TraceInChild)
{
    ASSERT_TRUE(settingIs("KZ_VELORIN_TRACE", "1"));
    Server s;
    s.service->putFrame("F", "abc");
    // Capturing starts after the service is set up and before the first call, so both the
    // "Calling" and the "Finished" lines fall inside it.
    VelorinTest::LogCapture log;
    EXPECT_EQ("abc", s.readFrame("F", 3));
    s.client->noOp();
    EXPECT_TRUE(log.has(Velorin::CoMsg::LEVEL_DEBUG, "Calling ReadFrame(F, 3)"));
    EXPECT_TRUE(log.has(Velorin::CoMsg::LEVEL_DEBUG, "Finished ReadFrame()"));
    EXPECT_TRUE(log.has(Velorin::CoMsg::LEVEL_DEBUG, "Calling NoOp()"));
    EXPECT_TRUE(log.has(Velorin::CoMsg::LEVEL_DEBUG, "Finished NoOp()"));
}

TEST(FrameClient, TraceSetting)
{
    runChildWithSetting("FrameClient.DISABLED_TraceInChild", "KZ_VELORIN_TRACE=1");
}

// stop() from another thread ends a read waiting for a silent server and a
// write to a server that does not read, both with "Operation aborted.".
TEST(FrameClient, StopInterruptsABlockedTransfer)
{
    // 32 MiB are meant to be more than the socket buffers on both sides take in, so that the write
    // blocks when the peer does not read. A small request would vanish into the buffers and
    // succeed.
    const std::string big(32 << 20, 'w');
    for (bool write : {false, true}) {
        RawListener silent;
        Provider p;
        p.info = describe("127.0.0.1", silent.port, "SILENT", unique("silent-"));
        VelorinRawDataClientConnection c(p);
        VelorinFrameClientAPI client(c, p.info);
        // Written by the caller thread and read only after join(), which is what makes the access
        // free of a race.
        std::string error;
        std::thread caller([&] {
            std::string b(100, '\0');
            error = failure([&] {
                if (write)
                    client.writeFrame("F", big.data(), big.size());
                else
                    client.readFrame("F", &b[0], b.size(), nullptr, 0, nullptr, nullptr, false);
            });
        });
        // Returns once the caller has connected, so stop() cannot come before there is a
        // connection. The pause that follows gives the transfer time to start and block.
        silent.accept();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        c.stop();
        caller.join();
        EXPECT_EQ("Operation aborted.", error) << (write ? "write" : "read");
        EXPECT_FALSE(c.isConnected());
    }
}

// A transfer that moves nothing for the stall bound (one second here) fails
// and closes its connection; the next request opens a fresh one. Reads and
// writes, on TCP and on the local socket.
TEST(FrameClient, DISABLED_StallsInChild)
{
    ASSERT_TRUE(settingIs("VELORIN_FRAME_STALL_TIMEOUT_SEC", "1"));
    const std::string readStall = "Cannot read data on socket: Connection stalled: nothing received for 1 s";
    const std::string writeStall = "Connection stalled: nothing sent for 1 s";
    const std::string frame = pattern(1 << 20, 9);
    const std::string big(32 << 20, 'w');
    clientTest::Scratch dir("stall");
    const std::string pulled = dir / "pulled.bin";
    const std::string pushed = dir / "pushed.bin";
    clientTest::writeFile(pushed, big);

    // TCP is always covered. The local socket joins only when the private temporary directory
    // exists, since the socket file goes there.
    std::vector<bool> transports = {false};
#ifndef _WIN32
    if (s_privateTmp)
        transports.push_back(true);
#endif
    for (bool local : transports) {
        Server s(local);
        s.service->putFrame("F", frame);
        s.service->putFile("file", frame);
        // Opens the connection before the first case. Each failing call then uses the open
        // connection, and the count of accepted ones rises by exactly one, for the read that
        // follows.
        EXPECT_EQ(frame.substr(0, 5000), s.readFrame("F", 5000));
        struct Case {
            const char* method;
            FrameService::FaultKind kind;
            std::function<void()> call;
            std::string error;
        };
        const std::vector<Case> cases = {
            {"ReadFrame", FrameService::FAULT_STALL_MID, [&] { s.readFrame("F", frame.size()); }, readStall},
            {"ReadFrameNoAck", FrameService::FAULT_STALL_MID, [&] { s.readFrame("F", frame.size(), true); },
             readStall},
            {"PullFile", FrameService::FAULT_STALL_MID, [&] { s.client->pullFile("file", pulled.c_str()); },
             readStall},
            {"WriteFrame", FrameService::FAULT_STOP_READING,
             [&] { s.client->writeFrame("W", big.data(), big.size()); }, writeStall},
            {"PushFile", FrameService::FAULT_STOP_READING, [&] { s.client->pushFile("remote", pushed.c_str()); },
             writeStall},
        };
        for (const Case& c : cases) {
            const unsigned accepted = s.service->connectionsAccepted();
            s.service->setFault(c.method, c.kind, 1);
            EXPECT_EQ(c.error, failure(c.call)) << c.method << (local ? " (local)" : " (TCP)");
            EXPECT_FALSE(s.connection->isConnected());
            EXPECT_EQ(frame.substr(0, 5000), s.readFrame("F", 5000)) << c.method;
            EXPECT_EQ(accepted + 1, s.service->connectionsAccepted()) << c.method;
        }
        // The stalled pull had already opened its target, so the half-written file has to be gone
        // by now.
        EXPECT_FALSE(fileExists(pulled));
        auto requests = s.service->requests();
        ASSERT_FALSE(requests.empty());
        // Proves that the round used the transport it was meant for. Otherwise a silent fallback
        // from the local socket to TCP would let the local round pass untested.
        EXPECT_EQ(local, requests.back().local);
    }

    // A server that takes the request and never answers.
    RawListener silent;
    Provider p;
    p.info = describe("127.0.0.1", silent.port, "SILENT", unique("silent-"));
    VelorinRawDataClientConnection c(p);
    VelorinFrameClientAPI client(c, p.info);
    std::string b(100, '\0');
    // Nobody calls accept() here. The listen queue completes the connection and the system buffers
    // the request, so connecting and sending succeed and only the wait for the reply runs into the
    // limit.
    EXPECT_EQ(readStall, failure([&] { client.readFrame("F", &b[0], b.size(), nullptr, 0, nullptr, nullptr, false); }));
    EXPECT_FALSE(c.isConnected());
}

TEST(FrameClient, StallBoundSetting)
{
    runChildWithSetting("FrameClient.DISABLED_StallsInChild", "VELORIN_FRAME_STALL_TIMEOUT_SEC=1");
}

// Linux only: SIGPIPE (Windows raises no signal on a broken connection).
#ifndef _WIN32
TEST(FrameClient, WritesToAClosedPeerRaiseNoSignal)
{
    struct sigaction old;
    struct sigaction dfl{};
    // With the default action a SIGPIPE would end the test process, so getting through the failed
    // write is itself the proof that none was raised. An inherited "ignore" would hide it. The
    // previous action is put back at the end.
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, &old);
    RawListener closing;
    Provider p;
    p.info = describe("127.0.0.1", closing.port, "CLOSING", unique("closing-"));
    VelorinRawDataClientConnection c(p);
    VelorinFrameClientAPI client(c, p.info);
    // The peer takes a little of the request, then closes.
    std::thread closer([&] {
        // Calls the system function directly, not RawListener::accept(), because the socket is
        // closed here. In the listener's list it would be closed a second time by the destructor.
        const int fd = ::accept(closing.fd, nullptr, nullptr);
        char some[1024];
        (void)::recv(fd, some, sizeof some, 0);
        ::close(fd);
    });
    const std::string big(8 << 20, 'x');
    // Only the failure is checked, not its text: depending on timing, the system may report a
    // reset connection or a broken pipe.
    EXPECT_NE("<no failure>", failure([&] { client.writeFrame("F", big.data(), big.size()); }));
    closer.join();
    EXPECT_FALSE(c.isConnected());
    ::sigaction(SIGPIPE, &old, nullptr);
}
#endif

} // namespace
