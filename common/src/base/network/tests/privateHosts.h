// Test helper: gives the calling process a host name and name-service files
// of its own (new mount and host-name namespaces), so that look-ups are
// answered from a hosts file the test writes and never leave the machine.
// Without a hanging name server only the hosts file is asked; with one, names
// that it does not hold go to 127.0.0.1, where a socket of the test swallows
// the queries (look-ups hang for 30 s).
//
// Needs root and a single-threaded process: call it at the start of a child
// process.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace VelorinTest {

class PrivateHosts {
public:
    // Empty error() when the namespaces are in place.
    PrivateHosts(const std::string& hostsText, const std::string& hostName, bool hangingNameServer)
    {
        char dir[] = "/tmp/velorin-hosts-XXXXXX";
        if (!mkdtemp(dir)) {
            fail("mkdtemp");
            return;
        }
        dir_ = dir;
        std::ofstream(dir_ + "/hosts") << hostsText;
        std::ofstream(dir_ + "/resolv.conf") << "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
        std::ofstream(dir_ + "/nsswitch.conf") << (hangingNameServer ? "hosts: files dns\n" : "hosts: files\n");

        if (unshare(CLONE_NEWNS | CLONE_NEWUTS) != 0) {
            fail("unshare");
            return;
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            fail("make / private");
            return;
        }
        if (mount((dir_ + "/hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
            fail("bind hosts");
            return;
        }
        if (mount((dir_ + "/resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
            fail("bind resolv.conf");
            return;
        }
        if (mount((dir_ + "/nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) {
            fail("bind nsswitch.conf");
            return;
        }
        if (!setHostName(hostName))
            return;
        if (hangingNameServer) {
            sink_ = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(53);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (sink_ < 0 || bind(sink_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                fail("bind 127.0.0.1:53");
        }
    }
    ~PrivateHosts()
    {
        if (sink_ >= 0)
            close(sink_);
        if (!dir_.empty()) {
            unlink((dir_ + "/hosts").c_str());
            unlink((dir_ + "/resolv.conf").c_str());
            unlink((dir_ + "/nsswitch.conf").c_str());
            rmdir(dir_.c_str());
        }
    }

    bool setHostName(const std::string& name)
    {
        if (sethostname(name.c_str(), name.size()) != 0) {
            fail("sethostname");
            return false;
        }
        return true;
    }

    const std::string& error() const { return error_; }

private:
    void fail(const char* what)
    {
        error_ = std::string(what) + ": " + strerror(errno);
    }

    std::string dir_;
    std::string error_;
    int sink_ = -1;
};

} // namespace VelorinTest
