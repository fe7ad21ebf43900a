// Arbitrary bytes from a peer to one connection of a remote-call server,
// before and after a valid login. The first input byte chooses: even, the
// bytes arrive on a fresh connection; odd, they follow a valid "_login"
// line. Nothing may crash, and a peer that has not logged in may not make
// the server hold more than the allowed bytes: past them its connection
// must be closed.
#include "CoIoTcpDescriptor.h"
#include "CoMsg.h"
#include "rcCommand.h"
#include "rcConnectionInfo.h"
#include "rcServerContext.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Velorin;

namespace {

void check(bool ok)
{
    if (!ok)
        abort();
}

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

        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        check(bind(listener, reinterpret_cast<sockaddr*>(&a), len) == 0 && listen(listener, 4) == 0);
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        address = a;

        rcConnectionInfo record(1);
        record.setSerial(7);
        rcCommand command;
        command.setType(rcCommand::TYPE_SYNC);
        command.setObject("0");
        command.setMethod("_login");
        command.setValue(record.toAttrStream());
        loginLine = command.escapedCommand();
    }

    rcServerContext server;
    int listener = -1;
    sockaddr_in address{};
    std::string loginLine;
};

Harness& harness()
{
    static Harness* h = new Harness;
    return *h;
}

// Reads whatever the server answered, so that its writes never block.
void drain(int fd)
{
    char buf[65536];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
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

    const int peer = socket(AF_INET, SOCK_STREAM, 0);
    check(connect(peer, reinterpret_cast<sockaddr*>(&h.address), sizeof h.address) == 0);
    const int accepted = accept(h.listener, nullptr, nullptr);
    check(accepted >= 0);
    fcntl(accepted, F_SETFL, fcntl(accepted, F_GETFL) | O_NONBLOCK);
    h.server.handleConnection(new CoIoTcpDescriptor(accepted));
    rcServerContext::Client* client = h.server.clients().back();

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
        for (int i = 0; i < 64 && client->descriptor()->isValid(); ++i) {
            char probe;
            if (recv(accepted, &probe, 1, MSG_PEEK | MSG_DONTWAIT) <= 0)
                break;
            client->handleRead();
        }
        drain(peer);
    }
    // A peer that never logged in is cut off once past the allowance.
    if (!client->isLoggedIn() && fedBeforeLogin > rcServerContext::MAX_BYTES_BEFORE_LOGIN)
        check(!client->descriptor()->isValid());

    // The peer hangs up; the server sees the end of the stream.
    shutdown(peer, SHUT_RDWR);
    close(peer);
    for (int i = 0; i < 8 && client->descriptor()->isValid(); ++i)
        client->handleRead();
    check(!client->descriptor()->isValid());
    return 0;
}
