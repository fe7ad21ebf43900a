// A plain loopback socket for tests that speaks raw bytes to a remote-call
// peer: POSIX sockets, or Winsock through the socket compatibility header.
#pragma once

#include "CoIoTcpDescriptor.h"
#include "CoSocketCompat.h"
#include "rcCommand.h"
#include "rcConnectionInfo.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace VelorinTest {

// A plain loopback socket that speaks raw bytes.
class RawPeer {
public:
    // From `from` (a loopback address; null: the system's choice).
    explicit RawPeer(int port, const char* from = nullptr)
    {
        Velorin::CoIoTcpDescriptor::init();
        const Velorin::CoSocket s = ::socket(AF_INET, SOCK_STREAM, 0);
        fd_ = Velorin::coIsInvalidSocket(s) ? -1 : Velorin::coSocketId(s);
        if (fd_ >= 0 && from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            if (::inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
                ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                Velorin::coCloseSocket(fd_);
                fd_ = -1;
            }
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        const int one = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    }
    explicit RawPeer(int fd, bool) : fd_(fd), connected_(true) { Velorin::CoIoTcpDescriptor::init(); }
    ~RawPeer()
    {
        // Ends the connection also where a forked process holds the socket.
        if (fd_ >= 0) {
            ::shutdown(static_cast<Velorin::CoSocket>(fd_), Velorin::CO_SHUT_RDWR);
            Velorin::coCloseSocket(fd_);
        }
        Velorin::CoIoTcpDescriptor::uninit();
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool connected() const { return connected_; }
    int fd() const { return fd_; }

    bool send(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const int n = static_cast<int>(::send(static_cast<Velorin::CoSocket>(fd_), bytes.data() + done,
                                                  static_cast<int>(bytes.size() - done), Velorin::CO_MSG_NOSIGNAL));
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // One line with its LF; empty when none came within the time or the
    // connection ended (closed() tells which).
    std::string readLine(int timeoutMs = 5000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const size_t lf = pending_.find('\n');
            if (lf != std::string::npos) {
                std::string line = pending_.substr(0, lf + 1);
                pending_.erase(0, lf + 1);
                return line;
            }
            if (!fill(deadline))
                return std::string();
        }
    }

    // Whether the peer closed the connection within the time; bytes that
    // arrive first are kept in received().
    bool closedWithin(int timeoutMs = 5000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!closed_ && fill(deadline)) {
        }
        return closed_;
    }

    const std::string& received() const { return pending_; }

    // Exactly n bytes; fewer when they did not come within the time.
    std::string readBytes(size_t n, int timeoutMs = 5000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (pending_.size() < n && fill(deadline)) {
        }
        const std::string out = pending_.substr(0, std::min(n, pending_.size()));
        pending_.erase(0, out.size());
        return out;
    }

    // A valid "_login" request line.
    static std::string loginLine(Velorin::rcConnectionInfo& record)
    {
        Velorin::rcCommand command;
        command.setType(Velorin::rcCommand::TYPE_SYNC);
        command.setObject("0");
        command.setMethod("_login");
        command.setValue(record.toAttrStream());
        return command.escapedCommand();
    }
    static std::string loginLine()
    {
        Velorin::rcConnectionInfo record(1);
        record.setSerial(4242);
        return loginLine(record);
    }

private:
    bool fill(std::chrono::steady_clock::time_point deadline)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0 || closed_)
            return false;
        pollfd p = Velorin::coPollEntry(fd_, POLLIN);
        if (Velorin::coPoll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char buf[65536];
        const int n = static_cast<int>(::recv(static_cast<Velorin::CoSocket>(fd_), buf, sizeof buf, 0));
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        pending_.append(buf, static_cast<size_t>(n));
        return true;
    }

    int fd_;
    bool connected_ = false;
    bool closed_ = false;
    std::string pending_;
};

} // namespace VelorinTest
