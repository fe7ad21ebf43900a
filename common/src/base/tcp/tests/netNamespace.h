// Network namespaces made and removed by a test (root only), so that
// multicast routes, fixed ports and veth hosts never touch the machine's own
// network or collide with tests running in parallel.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <functional>
#include <string>
#include <thread>

namespace VelorinTest {

// Runs a shell command quietly; true when it exits with 0.
inline bool sh(const std::string& command) {
    std::string quiet = command + " >/dev/null 2>&1";
    int status = std::system(quiet.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waits, 10 s at most, until the link of the calling thread's network
// namespace is running (IFF_RUNNING: its operational state is up), which is
// what makes its addresses count as those of a usable interface. A link
// set up reaches that state a moment later: the kernel records it from a
// work queue that waits for the routing lock, which the teardown of other
// namespaces can hold for a while on a busy machine.
inline bool waitForRunningLink(const std::string& link) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request;
    std::memset(&request, 0, sizeof(request));
    std::strncpy(request.ifr_name, link.c_str(), IFNAMSIZ - 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool running = false;
    for (;;) {
        running = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_RUNNING) != 0;
        if (running || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(fd);
    return running;
}

class NetNamespace {
public:
    // Made with its loopback up; the name carries the pid and a counter.
    NetNamespace() {
        static std::atomic<int> counter{0};
        name_ = "velorin-t" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        ok_ = geteuid() == 0 && sh("ip netns add " + name_);
        if (ok_)
            ok_ = ip("link set lo up");
    }
    ~NetNamespace() {
        if (geteuid() == 0)
            sh("ip netns del " + name_);
    }
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }

    // "ip -n <name> <args>".
    bool ip(const std::string& args) const { return sh("ip -n " + name_ + " " + args); }

    // Loopback carries multicast: the flag and a route for 224.0.0.0/4.
    bool multicastOnLoopback() const {
        return ip("link set lo multicast on") && ip("route add 224.0.0.0/4 dev lo");
    }

    // Waits until the link in the namespace is running (above).
    bool linkRunning(const std::string& link) const {
        bool running = false;
        run([&] { running = waitForRunningLink(link); });
        return running;
    }

    // Runs fn on a thread that has entered the namespace; sockets made there
    // stay in it. An exception thrown by fn is thrown again here.
    void run(const std::function<void()>& fn) const {
        std::exception_ptr failure;
        bool entered = false;
        std::thread t([&] {
            int fd = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            entered = ::setns(fd, CLONE_NEWNET) == 0;
            ::close(fd);
            if (!entered)
                return;
            try {
                fn();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        t.join();
        if (!entered)
            throw std::runtime_error("could not enter namespace " + name_);
        if (failure)
            std::rethrow_exception(failure);
    }

private:
    std::string name_;
    bool ok_ = false;
};

// Raises the soft descriptor limit to at least `wanted` (up to the hard
// limit); false when that is not enough.
inline bool ensureDescriptorLimit(rlim_t wanted) {
    rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return false;
    if (lim.rlim_cur >= wanted)
        return true;
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < wanted)
        return false;
    lim.rlim_cur = wanted;
    return setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

}  // namespace VelorinTest

#define VELORIN_NETNS_OR_SKIP(ns)                                         \
    do {                                                                  \
        if (geteuid() != 0)                                               \
            GTEST_SKIP() << "needs root to make network namespaces";      \
        if (!(ns).ok())                                                   \
            GTEST_SKIP() << "network namespaces are not available";      \
    } while (0)
