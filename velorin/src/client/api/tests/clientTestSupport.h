// Helpers of the client API tests: a private network configuration file and
// networking started for the length of a test, and a port nobody listens on.
#pragma once

#include "CoNetwork.h"
#include "CoSocketCompat.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "CoFilePath.h"
#include "CoTemporaryFile.h"

#include <process.h>
#include <tlhelp32.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#else
#include "scratchDir.h"

#include <dirent.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <memory>
#include <string>

namespace clientTest {

// The UUID of this host in the configuration that NetworkScope writes.
inline const char* localUUID()
{
    return "0f8fad5b-d9cb-469f-a165-70867728950e";
}

// Writes a network configuration naming localUUID() (or the text given),
// points KZ_NETWORK_CFG_FILE at it and starts networking. The configuration
// is read once per process, so a test binary uses one text throughout.
#ifdef _WIN32
class NetworkScope {
public:
    explicit NetworkScope(const std::string& text = std::string("[Local]\nUUID=") + localUUID() + "\n")
        : dir_(Velorin::CoFilePath(Velorin::CoFilePath::tempDir()), "velorin_client",
               Velorin::CoFilePath::Permissions(), true)
    {
        path_ = Velorin::CoFilePath(dir_.path(), "network.cfg").path();
        if (FILE* f = std::fopen(path_.c_str(), "wb")) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        ::_putenv_s("KZ_NETWORK_CFG_FILE", path_.c_str());
        Velorin::CoNetwork::init();
    }
    ~NetworkScope()
    {
        Velorin::CoNetwork::uninit();
        ::_putenv_s("KZ_NETWORK_CFG_FILE", "");
    }
    NetworkScope(const NetworkScope&) = delete;
    NetworkScope& operator=(const NetworkScope&) = delete;

private:
    Velorin::CoTemporaryDir dir_;
    std::string path_;
};
#else
class NetworkScope {
public:
    explicit NetworkScope(const std::string& text = std::string("[Local]\nUUID=") + localUUID() + "\n")
        : dir_("velorin_client")
    {
        path_ = dir_ / "network.cfg";
        VelorinTest::writeFile(path_, text);
        ::setenv("KZ_NETWORK_CFG_FILE", path_.c_str(), 1);
        Velorin::CoNetwork::init();
    }
    ~NetworkScope()
    {
        Velorin::CoNetwork::uninit();
        ::unsetenv("KZ_NETWORK_CFG_FILE");
    }
    NetworkScope(const NetworkScope&) = delete;
    NetworkScope& operator=(const NetworkScope&) = delete;

private:
    VelorinTest::ScratchDir dir_;
    std::string path_;
};
#endif

// A scratch directory of the test's own, removed with its contents, and
// whole-file reads and writes.
#ifdef _WIN32
class Scratch {
public:
    explicit Scratch(const char* prefix)
        : dir_(Velorin::CoFilePath(Velorin::CoFilePath::tempDir()), prefix, Velorin::CoFilePath::Permissions(), true)
    {
    }
    std::string operator/(const std::string& name) const
    {
        return Velorin::CoFilePath(dir_.path(), name.c_str()).path();
    }

private:
    Velorin::CoTemporaryDir dir_;
};

inline void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline int processId()
{
    return ::_getpid();
}
#else
typedef VelorinTest::ScratchDir Scratch;
using VelorinTest::readFile;
using VelorinTest::writeFile;

inline int processId()
{
    return static_cast<int>(::getpid());
}
#endif

// Sets (or, with a null value, removes) an environment variable.
inline void setVariable(const char* name, const char* value)
{
#ifdef _WIN32
    ::_putenv_s(name, value ? value : "");
#else
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
#endif
}

// The threads of this process, as the system counts them.
inline int osThreads()
{
    int n = 0;
#ifdef _WIN32
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    const DWORD self = ::GetCurrentProcessId();
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        n += entry.th32OwnerProcessID == self;
    ::CloseHandle(snapshot);
#else
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
#endif
    return n;
}

// A loopback port that nobody listens on.
inline int deadPort()
{
#ifdef _WIN32
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 0), &data);
#endif
    const Velorin::CoSocket fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), len);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    Velorin::coCloseSocket(static_cast<int>(fd));
#ifdef _WIN32
    ::WSACleanup();
#endif
    return ntohs(a.sin_port);
}

} // namespace clientTest
