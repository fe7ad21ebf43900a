// Arbitrary bytes from a peer to one connection of a remote-call server,
// before and after a valid login. The first input byte chooses: even, the
// bytes arrive on a fresh connection; odd, they follow a valid "_login"
// line. The server runs as its owner runs it: it accepts in its loop and
// serves the connection through passes of that loop. Nothing may crash, and
// a peer that has not logged in may not make the server hold more than the
// allowed bytes: past them its connection must be closed.
#include "CoIoTcpDescriptor.h"
#include "CoMsg.h"
#include "rcCommand.h"
#include "rcConnectionInfo.h"
#include "rcServerContext.h"
#include "fuzzCheck.h"

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Velorin;

namespace {

bool echo(void*, const rcMethod&, rcParam::Array& params, rcParam& result)
{
    result.setStringValue(params[0].stringValue());
    return true;
}

bool later(void*, const rcMethod& m, rcParam::Array&, rcParam&)
{
    m.getServerContext().returnFromDelayedCommand(m.getServerContext().getCurrentClientId(), true, "done");
    return true;
}

const rcParam::Info kOneString[] = {{&rcParamString::getType(), "text"}, {nullptr, nullptr}};

struct Harness {
    Harness() : server(-1)
    {
        check(server.isValid());
        server.registerMethod(
            rcMethod(server, "echo", echo, rcParamString::getType(), kOneString, rcMethod::TYPE_DIRECT_RETURN));
        server.registerMethod(rcMethod(server, "later", later, rcParamVoid::getType(), rcMethod::getDudParamList(),
                                       rcMethod::TYPE_DELAYED_RETURN));
        static int object = 1;
        server.registerObject(3, &object);

        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(server.getPort()));

        rcConnectionInfo record(1);
        record.setSerial(7);
        rcCommand command;
        command.setType(rcCommand::TYPE_SYNC);
        command.setObject("0");
        command.setMethod("_login");
        command.setValue(record.toAttrStream());
        loginLine = command.escapedCommand();
    }

    // One pass of the server's loop, as its owner runs it.
    void pass()
    {
        timeval tv{0, 0};
        server.callIOHandlers(&tv);
    }

    rcServerContext server;
    sockaddr_in address{};
    std::string loginLine;
};

Harness& harness()
{
    static Harness* h = new Harness;
    return *h;
}

// Connects to the server; the fuzzer's own timer signals may interrupt the
// connect, which then completes in the background.
int connectPeer(const sockaddr_in& address)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    check(fd >= 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    check(errno == EINTR || errno == EINPROGRESS);
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        const int r = poll(&p, 1, 5000);
        if (r < 0 && errno == EINTR)
            continue;
        check(r == 1);
        int error = 0;
        socklen_t len = sizeof error;
        check(getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0);
        return fd;
    }
}

// Reads whatever the server answered, so that its replies can go out.
void drain(int fd)
{
    char buf[65536];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

// Whether the server's end still holds unread bytes.
bool pending(rcServerContext::Client* client)
{
    char probe;
    return client->descriptor()->isValid() &&
           recv(client->descriptor()->id(), &probe, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CoMsg::setFilterLevel(CoMsg::LEVEL_UNKNOWN);
    harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Harness& h = harness();

    // The server accepts the connection in its loop.
    const size_t before = h.server.getNbHandlers();
    const int peer = connectPeer(h.address);
    for (int i = 0; i < 1000 && static_cast<size_t>(h.server.getNbHandlers()) <= before; ++i)
        h.pass();
    check(!h.server.clients().empty());
    rcServerContext::Client* client = h.server.clients().back();
    check(client->descriptor()->isValid());

    std::string input;
    if (data[0] & 1)
        input = h.loginLine;
    input.append(reinterpret_cast<const char*>(data + 1), size - 1);

    size_t sent = 0;
    size_t fedBeforeLogin = 0;
    while (sent < input.size() && client->descriptor()->isValid()) {
        const size_t chunk = std::min<size_t>(4096, input.size() - sent);
        const ssize_t n = send(peer, input.data() + sent, chunk, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        const bool loggedIn = client->isLoggedIn();
        sent += static_cast<size_t>(n);
        if (!loggedIn)
            fedBeforeLogin += static_cast<size_t>(n);
        // Let the server take everything that was sent.
        for (int i = 0; i < 64 && pending(client); ++i) {
            h.pass();
            drain(peer);
        }
        drain(peer);
    }
    // A peer that never logged in is cut off once past the allowance.
    if (!client->isLoggedIn() && fedBeforeLogin > rcServerContext::MAX_BYTES_BEFORE_LOGIN)
        check(!client->descriptor()->isValid());

    // The peer hangs up; the server sees the end of the stream.
    shutdown(peer, SHUT_RDWR);
    close(peer);
    for (int i = 0; i < 64 && client->descriptor()->isValid(); ++i)
        h.pass();
    check(!client->descriptor()->isValid());
    return 0;
}
