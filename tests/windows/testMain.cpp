// The main of the Windows test programs (in place of GoogleTest's own).
//
// GoogleTest on Windows starts a watcher thread for every thread the first
// time that thread touches its per-thread state, and never waits for it. A
// one-test program can be done a few milliseconds later. Under wine (8.0,
// i386) a thread that is still being started when its process exits takes
// the exit signal before its signal state is set up, and the whole process
// dies of SIGSEGV after every test passed. So no thread of a test program
// may still be starting when it ends: the main thread's watcher is started,
// and waited for, before the tests, and at the end every thread of the
// process has started before main returns.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include <windows.h>
#include <tlhelp32.h>

namespace {

// Threads that have reached the program (their attach notification has run)
// less those that have left it; the main thread is not among them.
std::atomic<long> g_threadsIn{0};

void NTAPI onThreadEvent(PVOID, DWORD reason, PVOID)
{
    if (reason == DLL_THREAD_ATTACH)
        ++g_threadsIn;
    else if (reason == DLL_THREAD_DETACH)
        --g_threadsIn;
}

// The threads of this process the system knows, started or not; -1 when the
// list cannot be had.
long threadsOfThisProcess()
{
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    const DWORD self = ::GetCurrentProcessId();
    long count = 0;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self)
            ++count;
    ::CloseHandle(snapshot);
    return count;
}

// Returns once every thread but the main one has reached the program, or
// after 10 s by the clock (a count of rounds is no bound: each takes a
// snapshot and a sleep, both slow on a busy machine). A thread that the
// system runs in the process without telling the program is counted as
// starting: the bound is then met, and said.
void waitForStartingThreads()
{
    const ULONGLONG deadline = ::GetTickCount64() + 10000;
    long threads = 0;
    do {
        threads = threadsOfThisProcess();
        if (threads < 0 || threads <= 1 + g_threadsIn)
            return;
        ::Sleep(1);
    } while (::GetTickCount64() < deadline);
    std::fprintf(stderr, "velorin_test_main: %ld thread(s) of %ld had not reached the program after 10 s\n",
                 threads - 1 - g_threadsIn.load(), threads);
}

} // namespace

// The loader calls the callbacks listed between the C run-time's .CRT$XLA and
// .CRT$XLZ for every thread that starts or ends.
extern "C" __attribute__((section(".CRT$XLV"), used)) const PIMAGE_TLS_CALLBACK velorinTestThreadEvents = onThreadEvent;

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    {
        // The first touch of the per-thread state starts the watcher.
        testing::ScopedTrace start(__FILE__, __LINE__, "start");
    }
    waitForStartingThreads();
    const int result = RUN_ALL_TESTS();
    waitForStartingThreads();
    return result;
}
