// Test helpers for the remote-call client and server: a server with a few
// methods running its loop on a thread of its own, and a raw socket peer that
// writes and reads bytes as they are on the wire. Loopback only.
#pragma once

#include "rcCommand.h"
#include "rcConnectionInfo.h"
#include "rcServerContext.h"
#include "rcRawPeer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace VelorinTest {

using namespace Velorin;

// An object that methods can be called on; it knows when it is dead.
struct Named {
    static const int ALIVE = 0x5a5a5a5a;
    explicit Named(const std::string& n) : name(n) {}
    ~Named() { magic = 0; }
    std::string name;
    volatile int magic = ALIVE;
};

class TestServer : public rcServerContext {
public:
    TestServer() : rcServerContext(-1)
    {
        registerMethod(rcMethod(*this, "echo", echo, rcParamString::getType(), oneString(),
                                rcMethod::TYPE_DIRECT_RETURN));
        registerMethod(rcMethod(*this, "fail", fail, rcParamString::getType(), rcMethod::getDudParamList(),
                                rcMethod::TYPE_DIRECT_RETURN));
        registerMethod(rcMethod(*this, "wait", wait, rcParamString::getType(), rcMethod::getDudParamList(),
                                rcMethod::TYPE_DELAYED_RETURN));
        registerMethod(rcMethod(*this, "name", name, rcParamString::getType(), rcMethod::getDudParamList(),
                                rcMethod::TYPE_DIRECT_RETURN),
                       OBJECT_REQUIRED);
        registerMethod(rcMethod(*this, "objectOrNull", objectOrNull, rcParamString::getType(),
                                rcMethod::getDudParamList(), rcMethod::TYPE_DIRECT_RETURN));
    }

    bool login(const rcConnectionInfo& info) override
    {
        ++logins;
        lastLoginAddress = info.getIpAddr();
        return acceptLogins.load();
    }
    bool forkOnConnection() override { return forking; }
    void postForkOnConnection(bool isChild) override
    {
        // A session that goes wrong must not outlive the test.
        if (isChild)
            alarm(30);
    }

    std::atomic<bool> acceptLogins{true};
    std::atomic<int> logins{0};
    std::string lastLoginAddress;  // read after the login's reply
    std::atomic<ClientId> waitingClient{0};
    // Calls of the delayed method so far.
    std::atomic<int> waits{0};
    bool forking = false;

private:
    static const rcParam::Info* oneString()
    {
        static rcParam::Info table[] = {{&rcParamString::getType(), "text"}, {nullptr, nullptr}};
        return table;
    }
    static TestServer& of(const rcMethod& m) { return static_cast<TestServer&>(m.getServerContext()); }

    static bool echo(void*, const rcMethod&, rcParam::Array& params, rcParam& result)
    {
        result.setStringValue(params[0].stringValue());
        return true;
    }
    static bool fail(void*, const rcMethod& m, rcParam::Array&, rcParam&)
    {
        m.setLastError("it failed");
        return false;
    }
    static bool wait(void*, const rcMethod& m, rcParam::Array&, rcParam&)
    {
        of(m).waitingClient = of(m).getCurrentClientId();
        ++of(m).waits;
        return true;
    }
    static bool name(void* object, const rcMethod& m, rcParam::Array&, rcParam& result)
    {
        Named* named = static_cast<Named*>(object);
        usleep(50);  // widens the window for a racing unregistration
        if (named->magic != Named::ALIVE) {
            m.setLastError("dead object");
            return false;
        }
        result.setStringValue(named->name);
        return true;
    }
    static bool objectOrNull(void* object, const rcMethod&, rcParam::Array&, rcParam& result)
    {
        result.setStringValue(object ? "object" : "null");
        return true;
    }
};

// Runs a server's loop on a thread; actions posted run on that thread.
class ServerLoop {
public:
    explicit ServerLoop(rcServerContext& server) : server_(server), ownerPid_(getpid())
    {
        thread_ = std::thread([this] { run(); });
    }
    ~ServerLoop()
    {
        quit_ = true;
        server_.cancel();
        thread_.join();
    }

    // Runs the action on the server's thread and waits for it (10 s at most).
    bool runOnServer(std::function<void()> action)
    {
        std::atomic<bool> done{false};
        {
            std::lock_guard<std::mutex> guard(mutex_);
            actions_.push_back([&] {
                action();
                done = true;
            });
        }
        server_.cancel();
        for (int i = 0; i < 1000 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done;
    }

private:
    void run()
    {
        while (!quit_) {
            std::vector<std::function<void()>> actions;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                actions.swap(actions_);
            }
            for (auto& a : actions)
                a();
            timeval tv{0, 200000};
            server_.callIOHandlers(&tv);
            // A session forked for one connection ends with it.
            if (getpid() != ownerPid_ && !server_.clients().empty()) {
                bool open = false;
                for (auto* c : server_.clients())
                    open = open || c->descriptor()->isValid();
                if (!open)
                    _exit(0);
            }
        }
    }

    rcServerContext& server_;
    const pid_t ownerPid_;
    std::atomic<bool> quit_{false};
    std::mutex mutex_;
    std::vector<std::function<void()>> actions_;
    std::thread thread_;
};

} // namespace VelorinTest
