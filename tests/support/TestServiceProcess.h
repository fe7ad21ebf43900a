// The loopback test service in a child process of its own, for tests: starts
// velorin_test_service (from the directory of the running program) with the
// given arguments, reads its ports line and stops it again. POSIX spawns it
// and stops it with SIGTERM; Windows creates it with a pipe on its standard
// input and stops it by closing that pipe (--stop-on-eof). Every wait is
// bounded; a service that does not end in time is killed.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#ifndef _WIN32
extern char** environ;
#endif

namespace VelorinTest {

class ServiceProcess {
public:
    // What the ports line says.
    int nodePort = 0;
    int framePort = 0;
    std::string database;
    std::string storageId;

    // POSIX: a non-empty wrapper is run instead, with the program's path and
    // the arguments after its own (setpriv, to run it as another user).
    explicit ServiceProcess(const std::vector<std::string>& args, int startTimeoutMs = 30000,
                            const std::vector<std::string>& wrapper = {})
    {
        start(args, wrapper);
        if (error_.empty())
            readPortsLine(startTimeoutMs);
    }

    ~ServiceProcess() { stop(); }

    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // True once the ports line was read; error() says why not.
    bool started() const { return error_.empty() && nodePort > 0; }
    const std::string& error() const { return error_; }
    // The ports line as printed.
    const std::string& portsLine() const { return line_; }
    // "127.0.0.1:<node port>".
    std::string idText() const { return "127.0.0.1:" + std::to_string(nodePort); }

    // The program beside the running test program.
    static std::string programPath()
    {
#ifdef _WIN32
        char self[MAX_PATH];
        const DWORD n = ::GetModuleFileNameA(nullptr, self, sizeof self);
        const std::string path(self, n);
        return path.substr(0, path.find_last_of("\\/") + 1) + "velorin_test_service.exe";
#else
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        const std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
        return path.substr(0, path.rfind('/') + 1) + "velorin_test_service";
#endif
    }

    // Stops the service and waits for it (10 s at most, then it is killed):
    // its exit status, or -1 when it had to be killed or never ran.
    int stop()
    {
        if (stopped_)
            return status_;
        stopped_ = true;
#ifdef _WIN32
        closeHandle(input_);
        closeHandle(output_);
        if (!process_)
            return status_;
        if (::WaitForSingleObject(process_, 10000) == WAIT_OBJECT_0) {
            DWORD code = 0;
            if (::GetExitCodeProcess(process_, &code))
                status_ = static_cast<int>(code);
        } else {
            ::TerminateProcess(process_, 99);
            ::WaitForSingleObject(process_, 5000);
        }
        closeHandle(process_);
#else
        if (output_ >= 0)
            ::close(output_);
        output_ = -1;
        if (pid_ <= 0)
            return status_;
        ::kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        pid_t done = 0;
        while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            ::usleep(10000);
        if (done == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        } else {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
#endif
        return status_;
    }

private:
#ifdef _WIN32
    static void closeHandle(HANDLE& h)
    {
        if (h)
            ::CloseHandle(h);
        h = nullptr;
    }

    // Windows command-line quoting: every argument quoted, quotes and the
    // backslashes before them escaped.
    static std::string quoted(const std::string& arg)
    {
        std::string out = "\"";
        size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
            backslashes = 0;
            out += c;
        }
        out.append(backslashes * 2, '\\');
        return out + "\"";
    }

    void start(const std::vector<std::string>& args, const std::vector<std::string>&)
    {
        std::string command = quoted(programPath());
        for (const std::string& a : args)
            command += " " + quoted(a);
        command += " --stop-on-eof";

        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE childIn = nullptr;
        HANDLE childOut = nullptr;
        if (!::CreatePipe(&childIn, &input_, &inherit, 0) || !::CreatePipe(&output_, &childOut, &inherit, 0)) {
            error_ = "CreatePipe failed: " + std::to_string(::GetLastError());
            closeHandle(childIn);
            closeHandle(childOut);
            return;
        }
        // The parent's ends stay here.
        ::SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup;
        ZeroMemory(&startup, sizeof startup);
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childIn;
        startup.hStdOutput = childOut;
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION info;
        ZeroMemory(&info, sizeof info);
        if (::CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
            process_ = info.hProcess;
            ::CloseHandle(info.hThread);
        } else {
            error_ = "cannot start " + command + ": " + std::to_string(::GetLastError());
        }
        closeHandle(childIn);
        closeHandle(childOut);
    }

    // Up to n bytes that are there now; 0 when none yet, -1 at the end.
    int readSome(char* buffer, int n)
    {
        DWORD available = 0;
        if (!::PeekNamedPipe(output_, nullptr, 0, nullptr, &available, nullptr))
            return -1;
        if (available == 0)
            return 0;
        DWORD got = 0;
        if (!::ReadFile(output_, buffer, static_cast<DWORD>(n) < available ? static_cast<DWORD>(n) : available, &got,
                        nullptr))
            return -1;
        return static_cast<int>(got);
    }

    static void pause() { ::Sleep(10); }

    HANDLE process_ = nullptr;
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
#else
    void start(const std::vector<std::string>& args, const std::vector<std::string>& wrapper)
    {
        std::vector<std::string> strings = wrapper;
        strings.push_back(programPath());
        strings.insert(strings.end(), args.begin(), args.end());
        const std::string program = strings.front();
        std::vector<char*> argv;
        for (std::string& s : strings)
            argv.push_back(&s[0]);
        argv.push_back(nullptr);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            error_ = "pipe failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        output_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            error_ = "cannot start " + program;
        }
    }

    int readSome(char* buffer, int n)
    {
        pollfd p{output_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            return 0;
        const ssize_t got = ::read(output_, buffer, static_cast<size_t>(n));
        return got > 0 ? static_cast<int>(got) : -1;
    }

    static void pause() { ::usleep(10000); }

    pid_t pid_ = -1;
    int output_ = -1;
#endif

    // The line "velorin_test_service node_port=N frame_port=N database=D
    // storage_id=S"; lines before it (log messages) are skipped.
    void readPortsLine(int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string pending;
        while (std::chrono::steady_clock::now() < deadline) {
            const size_t lf = pending.find('\n');
            if (lf != std::string::npos) {
                std::string line = pending.substr(0, lf);
                pending.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (line.compare(0, 21, "velorin_test_service ") != 0)
                    continue;
                line_ = line;
                char db[256] = {0};
                char storage[256] = {0};
                if (std::sscanf(line.c_str(),
                                "velorin_test_service node_port=%d frame_port=%d database=%255s storage_id=%255s",
                                &nodePort, &framePort, db, storage) != 4 ||
                    nodePort <= 0) {
                    nodePort = 0;
                    error_ = "unexpected ports line: " + line;
                    return;
                }
                database = db;
                storageId = storage;
                return;
            }
            char buffer[512];
            const int n = readSome(buffer, sizeof buffer);
            if (n < 0) {
                error_ = "the service ended before its ports line: " + pending;
                return;
            }
            if (n == 0)
                pause();
            pending.append(buffer, static_cast<size_t>(n > 0 ? n : 0));
        }
        error_ = "no ports line in time: " + pending;
    }

    std::string error_;
    std::string line_;
    bool stopped_ = false;
    int status_ = -1;
};

} // namespace VelorinTest
