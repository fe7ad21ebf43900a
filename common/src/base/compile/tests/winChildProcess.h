// Test helper for the Windows build: runs one test of this program in a
// child process, with an environment variable set for it, and returns the
// child's exit code and everything it printed (standard output and error).
#ifndef VELORIN_TESTS_WIN_CHILD_PROCESS_H
#define VELORIN_TESTS_WIN_CHILD_PROCESS_H

#include <windows.h>

#include <string>

namespace VelorinTest {

struct WinChildResult {
    int exitCode = -1;
    std::string output;
};

// `test` is the full name of a test (usually a DISABLED_ one that only
// children run). A null `envName` sets nothing; a null `envValue` removes the
// variable for the child.
inline WinChildResult runTestInChild(const char* test, const char* envName = nullptr,
                                     const char* envValue = nullptr)
{
    WinChildResult result;
    char program[MAX_PATH];
    if (::GetModuleFileNameA(nullptr, program, sizeof(program)) == 0)
        return result;
    std::string command = std::string("\"") + program + "\" --gtest_also_run_disabled_tests --gtest_filter=" + test;

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return result;
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    // The child inherits the environment as it is when it starts.
    std::string saved;
    bool hadSaved = false;
    if (envName) {
        char buffer[4096];
        const DWORD n = ::GetEnvironmentVariableA(envName, buffer, sizeof(buffer));
        hadSaved = n > 0 && n < sizeof(buffer);
        if (hadSaved)
            saved.assign(buffer, n);
        ::SetEnvironmentVariableA(envName, envValue);
    }

    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof(process));
    const BOOL started = ::CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                          &startup, &process);
    if (envName)
        ::SetEnvironmentVariableA(envName, hadSaved ? saved.c_str() : nullptr);
    ::CloseHandle(writeEnd);
    if (!started) {
        ::CloseHandle(readEnd);
        return result;
    }

    char chunk[4096];
    DWORD got = 0;
    while (::ReadFile(readEnd, chunk, sizeof(chunk), &got, nullptr) && got > 0)
        result.output.append(chunk, got);
    ::CloseHandle(readEnd);
    // The output ends when the child does; a child that hangs is ended by
    // the test time-out.
    if (::WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
        DWORD code = 0;
        ::GetExitCodeProcess(process.hProcess, &code);
        result.exitCode = static_cast<int>(code);
    } else {
        ::TerminateProcess(process.hProcess, 99);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return result;
}

} // namespace VelorinTest

#endif
