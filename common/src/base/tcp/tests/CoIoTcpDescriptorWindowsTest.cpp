// The Winsock TCP descriptor, its conversions, the local-socket stubs and
// stopping waits through the cancel socket pair.
#include "CoException.h"
#include "CoIoMsgQDescriptor.h"
#include "CoIoTcpDescriptor.h"
#include "winChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Velorin;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// Gives the descriptor's own wording for an error code, so the tests can compare it with
// lastError() without hard-coding messages. The return copies the stack buffer into a string
// before it goes out of scope.
std::string ioText(CoIoDescriptor::IoError error)
{
    char text[256];
    CoIoDescriptor::getIoError(error, text, sizeof(text));
    return text;
}

// Ties one init() and uninit() pair to a scope. Tests declare it first: locals are destroyed in
// reverse order, so sockets declared later are closed while Winsock is still running.
class WinsockUser {
public:
    WinsockUser() { CoIoTcpDescriptor::init(); }
    ~WinsockUser() { CoIoTcpDescriptor::uninit(); }
};

// A loopback socket on a port of the system's choice (or the given one),
// listening or only bound (then it refuses connections).
struct Endpoint {
    // Each failing step returns early and leaves ok false, so callers must check ok before they
    // use port. A socket created before the failure stays in s for the destructor to close.
    Endpoint(int family, const char* address, bool listening, int port = 0, int backlog = 8)
    {
        s = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET)
            return;
        sockaddr_storage storage;
        std::memset(&storage, 0, sizeof(storage));
        int length = sizeof(storage);
        storage.ss_family = static_cast<ADDRESS_FAMILY>(family);
        // Parses the text of either family and sets length to the size of that family's address,
        // which bind() then receives. The cast is needed because the parameter isn't const.
        if (::WSAStringToAddressA(const_cast<char*>(address), family, nullptr, reinterpret_cast<sockaddr*>(&storage),
                                  &length) != 0)
            return;
        if (family == AF_INET)
            reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(static_cast<u_short>(port));
        else
            reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(static_cast<u_short>(port));
        if (::bind(s, reinterpret_cast<sockaddr*>(&storage), length) != 0)
            return;
        if (listening && ::listen(s, backlog) != 0)
            return;
        // The parse above shrank length to one address. getsockname() reads it as the room
        // available, so it is set back to the whole buffer first.
        length = sizeof(storage);
        ::getsockname(s, reinterpret_cast<sockaddr*>(&storage), &length);
        // With port 0 the real number exists only after bind(), so it is read back from the
        // socket. The parameter hides the member of the same name, hence this->.
        this->port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
        ok = true;
    }
    ~Endpoint()
    {
        if (s != INVALID_SOCKET)
            ::closesocket(s);
    }
    // Blocks until a client connects. The caller owns the returned socket and must close it, since
    // the destructor closes only the listening one.
    SOCKET accept() const { return ::accept(s, nullptr, nullptr); }

    SOCKET s = INVALID_SOCKET;
    int port = 0;
    bool ok = false;
};

} // namespace

TEST(TcpWindows, LoopbackConnectReadsWritesAndAddresses)
{
    WinsockUser winsock;
    Endpoint server(AF_INET, "127.0.0.1", true);
    ASSERT_TRUE(server.ok);
    CoIoTcpDescriptor client("127.0.0.1", server.port, 65536, 65536, 5);
    ASSERT_TRUE(client.isValid()) << client.lastError();
    EXPECT_EQ("", client.lastError());
    const SOCKET peer = server.accept();
    ASSERT_NE(INVALID_SOCKET, peer);

    std::string local, remote;
    client.getSocketIP(local);
    client.getPeerIP(remote);
    EXPECT_EQ("127.0.0.1", local);
    EXPECT_EQ("127.0.0.1", remote);

    char buffer[16] = {};
    // On an open connection 0 means that no data is waiting. The closed connection at the end of
    // this test gives -1 instead.
    EXPECT_EQ(0, client.nonBlockingRead(buffer, sizeof(buffer))); // nothing yet
    EXPECT_EQ(0, client.nonBlockingRead(buffer, 0));
    EXPECT_TRUE(client.writeStr("hello\n"));
    // MSG_WAITALL holds recv() until all six bytes are there, so a stream delivered in pieces
    // can't fail the test.
    ASSERT_EQ(6, ::recv(peer, buffer, 6, MSG_WAITALL));
    EXPECT_EQ(0, std::memcmp(buffer, "hello\n", 6));
    ASSERT_EQ(5, ::send(peer, "line\n", 5, 0));
    char line[16];
    // Five bytes were sent and 4 is returned: the newline ends the line but is neither counted nor
    // stored, and the text is null-terminated.
    EXPECT_EQ(4, client.readLine(line, sizeof(line)));
    EXPECT_STREQ("line", line);

    // The peer's close: -1 and IOE_CONNRESET.
    ::closesocket(peer);
    EXPECT_EQ(-1, client.blockingRead(buffer, 1));
    EXPECT_EQ(ioText(CoIoDescriptor::IOE_CONNRESET), client.lastError());
}

TEST(TcpWindows, RefusedPortAndTimeOut)
{
    WinsockUser winsock;
    {
        // The bound socket keeps the port occupied without listening, so no other program can
        // start a listener there while the refusal is tested.
        Endpoint refusing(AF_INET, "127.0.0.1", false);
        ASSERT_TRUE(refusing.ok);
        CoIoTcpDescriptor client("127.0.0.1", refusing.port, 0, 0, 5);
        EXPECT_FALSE(client.isValid());
        EXPECT_EQ(ioText(CoIoDescriptor::IOE_CONNREFUSED), client.lastError());
    }
    {
        // A listener that never accepts, its backlog filled: a new connect
        // stays pending, and 0 s gives up at once.
        Endpoint full(AF_INET, "127.0.0.1", true, 0, 1);
        ASSERT_TRUE(full.ok);
        std::vector<SOCKET> fillers;
        // Eight attempts against a backlog of 1 are more than the queue is asked to hold. Their
        // results are ignored, because a filler may either connect or stay pending.
        for (int i = 0; i < 8; ++i) {
            SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            // Non-blocking mode is essential here: a connect left pending by the full queue would
            // otherwise hold up this thread.
            u_long on = 1;
            ::ioctlsocket(s, FIONBIO, &on);
            sockaddr_in address = {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<u_short>(full.port));
            ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            fillers.push_back(s);
        }
        // The fillers connect in the background, so they get a moment to occupy the queue before
        // the timed attempt starts.
        std::this_thread::sleep_for(milliseconds(200));
        const auto start = steady_clock::now();
        CoIoTcpDescriptor client("127.0.0.1", full.port, 0, 0, 0);
        // Two seconds leaves slack for a busy machine, yet still shows that the zero time-out was
        // used and not a longer wait.
        EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_FALSE(client.isValid());
        EXPECT_EQ(ioText(CoIoDescriptor::IOE_TIMEDOUT), client.lastError());
        for (SOCKET s : fillers)
            ::closesocket(s);
    }
    {
        // The .invalid top-level domain is reserved and never resolves, so this reaches the lookup
        // error without depending on real names.
        CoIoTcpDescriptor client("no-such-host.invalid", 80, 0, 0, 1);
        EXPECT_FALSE(client.isValid());
        EXPECT_EQ(ioText(CoIoDescriptor::IOE_NOSUCHADDRESS), client.lastError());
    }
}

// A name with two addresses: the first refuses, the second listens; the
// connection is made to the second with the first attempt's error cleared.
TEST(TcpWindows, SecondAddressConnects)
{
    WinsockUser winsock;
    addrinfo hints = {};
    // Without a socket type, getaddrinfo() may list one address several times, once for each type,
    // and a single address could pass for two.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    ASSERT_EQ(0, ::getaddrinfo("localhost", "1", &hints, &found));
    std::vector<std::pair<int, std::string>> addresses;
    for (addrinfo* a = found; a; a = a->ai_next) {
        // NI_NUMERICHOST gives the address as digits and not as a name, so the text can be passed
        // to Endpoint and later compared with getPeerIP().
        char text[64];
        ::getnameinfo(a->ai_addr, static_cast<int>(a->ai_addrlen), text, sizeof(text), nullptr, 0, NI_NUMERICHOST);
        addresses.emplace_back(a->ai_family, text);
    }
    ::freeaddrinfo(found);
    if (addresses.size() < 2)
        GTEST_SKIP() << "localhost has a single address here";

    // The same port on both: a bound, not listening socket on the first.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The listener goes first and gets a port from the system, then the refusing socket asks
        // for that same number on the other address. If it is taken there, both are closed by the
        // end of the pass and the next pass gets a new port.
        Endpoint second(addresses[1].first, addresses[1].second.c_str(), true);
        ASSERT_TRUE(second.ok);
        Endpoint first(addresses[0].first, addresses[0].second.c_str(), false, second.port);
        if (!first.ok)
            continue; // the port is taken on the other address: try another
        CoIoTcpDescriptor client("localhost", second.port, 0, 0, 5);
        ASSERT_TRUE(client.isValid()) << client.lastError();
        EXPECT_EQ("", client.lastError());
        std::string peer;
        client.getPeerIP(peer);
        // The peer address shows which of the two carried the connection; a valid client alone
        // would not prove that the first one was passed over.
        EXPECT_EQ(addresses[1].second, peer);
        // One complete attempt is enough. The failure below is reached only when all twenty passes
        // found the port taken.
        return;
    }
    FAIL() << "no port free on both addresses";
}

TEST(TcpWindows, AddressTypes)
{
    // The two long names mark the limit: 255 characters still count as a host name, 256 are
    // unknown. A failure prints the text's length, which tells these two apart.
    struct {
        std::string text;
        CoIoTcpDescriptor::AddressType type;
    } const cases[] = {
        {"", CoIoTcpDescriptor::AT_UNKNOWN},
        {"127.0.0.1", CoIoTcpDescriptor::AT_IPV4},
        {"::1", CoIoTcpDescriptor::AT_IPV6},
        {"fe80::1", CoIoTcpDescriptor::AT_IPV6},
        {"server-1", CoIoTcpDescriptor::AT_HOSTNAME},
        {std::string(255, 'a'), CoIoTcpDescriptor::AT_HOSTNAME},
        {std::string(256, 'a'), CoIoTcpDescriptor::AT_UNKNOWN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.type, CoIoTcpDescriptor::getAddrType(c.text.c_str())) << c.text.size();
    EXPECT_EQ(CoIoTcpDescriptor::AT_UNKNOWN, CoIoTcpDescriptor::getAddrType(nullptr));
}

TEST(TcpWindows, NameConversions)
{
    WinsockUser winsock;
    // localhost has only loopback addresses, which are never taken.
    EXPECT_THROW(CoIoTcpDescriptor::getIpAddrFromHostName("localhost"), CoException);
    // The overload with an output argument reports failure by returning false where the other one
    // throws. The preset text shows that it leaves the caller's string alone.
    std::string address = "untouched";
    EXPECT_FALSE(CoIoTcpDescriptor::getIpAddrFromHostName("localhost", address));
    EXPECT_EQ("untouched", address);
    EXPECT_THROW(CoIoTcpDescriptor::getIpAddrFromHostName("no-such-host.invalid"), CoException);
    EXPECT_FALSE(CoIoTcpDescriptor::getHostName().empty());
}

// Failing conversions on several threads at once each get their own text.
TEST(TcpWindows, ConversionTextsArePerCall)
{
    WinsockUser winsock;
    // The threads only count bad texts, and the single check follows the joins, when no thread can
    // still change the counter.
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&bad] {
            for (int i = 0; i < 50; ++i) {
                try {
                    CoIoTcpDescriptor::getIpAddrFromHostName("localhost");
                } catch (const CoException& e) {
                    // Windows system messages normally end in a line break, so a newline here
                    // means that an untrimmed text got through. An empty text would mean that the
                    // message was lost.
                    if (std::strlen(e.what()) == 0 || std::strchr(e.what(), '\n'))
                        ++bad;
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(0, bad.load());
}

TEST(TcpWindows, LocalSocketsAreStubs)
{
    CoIoMsgQDescriptor local;
    // The failed open() leaves the descriptor invalid, yet getPeerIP() still answers with the
    // loopback address.
    EXPECT_FALSE(local.open("C:\\quen\\msgq.vn.QUARN.7550"));
    EXPECT_EQ("Not implemented", local.lastError());
    EXPECT_FALSE(local.isValid());
    std::string ip;
    local.getPeerIP(ip);
    EXPECT_EQ("127.0.0.1", ip);
}

TEST(TcpWindows, StopEndsABlockedReadPromptly)
{
    WinsockUser winsock;
    Endpoint server(AF_INET, "127.0.0.1", true);
    ASSERT_TRUE(server.ok);
    CoIoTcpDescriptor client("127.0.0.1", server.port, 0, 0, 5);
    ASSERT_TRUE(client.isValid());
    // The peer stays open and sends nothing, so neither data nor a close can end the read before
    // stop() does.
    const SOCKET peer = server.accept();

    // Starts at a value other than the expected -1, so only the read itself can satisfy the check.
    std::atomic<int> result{1};
    std::atomic<bool> started{false};
    // Needs no atomic: the reader writes it before it ends, and this thread reads it only after
    // join().
    steady_clock::time_point ended;
    std::thread reader([&] {
        char byte;
        // Set just before the call, so it can't prove that the read is already waiting. The 100 ms
        // pause after the loop gives it time to get there.
        started = true;
        result = client.blockingRead(&byte, 1);
        ended = steady_clock::now();
    });
    while (!started)
        std::this_thread::sleep_for(milliseconds(1));
    std::this_thread::sleep_for(milliseconds(100));
    const auto stopped = steady_clock::now();
    client.stop();
    reader.join();
    EXPECT_EQ(-1, result.load());
    // This error tells a local stop from the peer's close, which gives IOE_CONNRESET.
    EXPECT_EQ(ioText(CoIoDescriptor::IOE_CONNABORTED), client.lastError());
    // Woken through the socket pair, not by the once-a-second look.
    EXPECT_LT(ended - stopped, milliseconds(500));
    ::closesocket(peer);
}

// Run in a child process, where nothing else has started Winsock.
TEST(TcpWindowsChild, DISABLED_OnlyFirstInitStartsAndLastUninitCleansUp)
{
    // socket() fails while Winsock is not started, so creating one shows whether the library is
    // running at this moment.
    auto socketWorks = [] {
        SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET)
            return false;
        ::closesocket(s);
        return true;
    };
    // If Winsock were already running, the last uninit() could not be seen to stop it, so the test
    // ends here.
    ASSERT_FALSE(socketWorks());
    CoIoTcpDescriptor::init();
    CoIoTcpDescriptor::init();
    ASSERT_TRUE(socketWorks());
    // Two init() calls make the count 2. This call lowers it to 1 and sockets still work; the next
    // one reaches 0 and they stop working.
    CoIoTcpDescriptor::uninit();
    ASSERT_TRUE(socketWorks());
    CoIoTcpDescriptor::uninit();
    ASSERT_FALSE(socketWorks());
    // Confirms that the last probe failed because Winsock was stopped, and not for some other
    // reason such as a lack of resources.
    ASSERT_EQ(WSANOTINITIALISED, ::WSAGetLastError());
}

TEST(TcpWindows, InitIsCounted)
{
    // The DISABLED_ prefix keeps the test out of ordinary runs, where other tests in the process
    // start Winsock too. The child's exit code carries the result, and its output is shown on
    // failure.
    const VelorinTest::WinChildResult child =
        VelorinTest::runTestInChild("TcpWindowsChild.DISABLED_OnlyFirstInitStartsAndLastUninitCleansUp");
    EXPECT_EQ(0, child.exitCode) << child.output;
}
