// Helpers of the connection, resolver and base-client tests.
//
// RecordingDiscovery: a discovery stand-in that resolves ids to the
// descriptions a test gives it, records what the connections tell it, and
// lets a test announce servers to the observers. Installed for the whole
// test program by DiscoveryEnvironment, before any connection exists.
//
// runChildWithSetting: settings read at load are tested in a child run of
// the same test program with the variable set.
#pragma once

#include "VelorinDiscovery.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#ifndef _WIN32
extern char** environ;
#endif

namespace clientTest {

class RecordingDiscovery : public VelorinDiscovery {
public:
    // Every id resolves to this description (until clear()).
    void resolveTo(const VelorinDaemonInfo& info)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        known_ = true;
        info_ = info;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        known_ = false;
        connected_.clear();
        removed_.clear();
        finds_.clear();
        resolves_ = 0;
    }
    void announce(Event event, const VelorinDaemonInfo& info)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (Observer* o : observers_)
            o->notify(event, info);
    }

    std::vector<std::string> connected() const { return copy(connected_); }
    std::vector<std::string> removed() const { return copy(removed_); }
    std::vector<std::string> finds() const { return copy(finds_); }
    int resolves() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return resolves_;
    }
    size_t observers() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return observers_.size();
    }

    bool resolve(const VelorinServerId&, VelorinDaemonInfo& info) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++resolves_;
        if (known_)
            info = info_;
        return known_;
    }
    void connectedTo(const VelorinServerId& id) override { record(connected_, VelorinServerId(id).getId()); }
    void remove(const VelorinServerId& id) override { record(removed_, VelorinServerId(id).getId()); }
    void find(const char* storageId) override { record(finds_, storageId ? storageId : ""); }
    void addObserver(Observer* observer) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        observers_.push_back(observer);
    }
    void removeObserver(Observer* observer) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (auto it = observers_.begin(); it != observers_.end(); ++it) {
            if (*it == observer) {
                observers_.erase(it);
                return;
            }
        }
    }

private:
    void record(std::vector<std::string>& list, const std::string& text)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        list.push_back(text);
    }
    std::vector<std::string> copy(const std::vector<std::string>& list) const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return list;
    }

    mutable std::mutex mutex_;
    bool known_ = false;
    VelorinDaemonInfo info_;
    int resolves_ = 0;
    std::vector<std::string> connected_;
    std::vector<std::string> removed_;
    std::vector<std::string> finds_;
    std::vector<Observer*> observers_;
};

inline RecordingDiscovery& discovery()
{
    static RecordingDiscovery* const d = new RecordingDiscovery;  // outlives every connection
    return *d;
}

class DiscoveryEnvironment : public ::testing::Environment {
public:
    void SetUp() override { VelorinDiscovery::install(&discovery()); }
};

// Runs one test case of this program in a child whose environment also
// holds the assignments; the child case must pass.
#ifdef _WIN32
inline void runChildWithSetting(const char* testCase, std::initializer_list<const char*> assignments)
{
    char self[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameA(nullptr, self, sizeof self), 0u);
    // The child inherits this environment with the assignments made in it
    // for the moment of its start.
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    std::vector<Saved> saved;
    for (const char* a : assignments) {
        const std::string text(a);
        const size_t eq = text.find('=');
        Saved s{text.substr(0, eq), false, std::string()};
        char buffer[4096];
        const DWORD n = ::GetEnvironmentVariableA(s.name.c_str(), buffer, sizeof buffer);
        s.had = n > 0 && n < sizeof buffer;
        if (s.had)
            s.value.assign(buffer, n);
        // A name without '=' is taken out of the child's environment.
        ::SetEnvironmentVariableA(s.name.c_str(), eq == std::string::npos ? nullptr : text.c_str() + eq + 1);
        saved.push_back(s);
    }
    std::string command = std::string("\"") + self + "\" --gtest_also_run_disabled_tests --gtest_filter=" + testCase;
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof process);
    const BOOL started =
        ::CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    for (const Saved& s : saved)
        ::SetEnvironmentVariableA(s.name.c_str(), s.had ? s.value.c_str() : nullptr);
    ASSERT_TRUE(started) << testCase;
    DWORD code = 1;
    if (::WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
        ::GetExitCodeProcess(process.hProcess, &code);
    else
        ::TerminateProcess(process.hProcess, 99);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    EXPECT_EQ(0u, code) << testCase << " failed in the child";
}
#else
inline void runChildWithSetting(const char* testCase, std::initializer_list<const char*> assignments)
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    for (const char* a : assignments)
        env.push_back(a);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string filter = std::string("--gtest_filter=") + testCase;
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self, &filter[0], &disabled[0], nullptr};
    pid_t pid = -1;
    ASSERT_EQ(0, posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()));
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << testCase << " failed in the child";
}

#endif

inline void runChildWithSetting(const char* testCase, const char* assignment)
{
    runChildWithSetting(testCase, {assignment});
}

// Whether the variable holds exactly the text.
inline bool settingIs(const char* name, const char* text)
{
    const char* v = getenv(name);
    return v && strcmp(v, text) == 0;
}

} // namespace clientTest
