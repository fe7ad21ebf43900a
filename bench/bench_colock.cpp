// CoLock get/release beside a counter made of std::mutex and
// std::condition_variable (the baseline), in the same run: uncontended on one
// thread, and shared by two threads that take and give back one unit each in
// turn. Built with VELORIN_PLATFORM=MACSTUB it measures the macOS lock (a
// count under a mutex with a condition), otherwise the semaphore.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "CoLock.h"

namespace {

const int kPairs = 1000; // get/release pairs per timed batch

class CvCounter {
public:
    explicit CvCounter(unsigned value) : _value(value) {}
    void get()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [this] { return _value > 0; });
        --_value;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            ++_value;
        }
        _changed.notify_one();
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    unsigned _value;
};

template <typename Lock>
double uncontendedNs(Lock& lock)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kPairs; ++i) {
        lock.get();
        lock.release();
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

// Both threads run kPairs pairs on one unit; the time until both are done.
template <typename Lock>
double twoThreadsNs(Lock& lock)
{
    const auto t0 = std::chrono::steady_clock::now();
    std::thread other([&lock] {
        for (int i = 0; i < kPairs; ++i) {
            lock.get();
            lock.release();
        }
    });
    for (int i = 0; i < kPairs; ++i) {
        lock.get();
        lock.release();
    }
    other.join();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

void report(benchmark::State& state, double baseNs, double libNs)
{
    const double pairs = static_cast<double>(state.iterations()) * kPairs;
    state.counters["baseline_ns_per_pair"] = baseNs / pairs;
    state.counters["colock_ns_per_pair"] = libNs / pairs;
    state.counters["ratio"] = baseNs > 0 ? libNs / baseNs : 0;
}

void uncontended(benchmark::State& state)
{
    Velorin::CoLock lock(1);
    CvCounter counter(1);
    double baseNs = 0, libNs = 0;
    for (auto _ : state) {
        baseNs += uncontendedNs(counter);
        libNs += uncontendedNs(lock);
    }
    report(state, baseNs, libNs);
}

void betweenTwoThreads(benchmark::State& state)
{
    Velorin::CoLock lock(1);
    CvCounter counter(1);
    double baseNs = 0, libNs = 0;
    for (auto _ : state) {
        baseNs += twoThreadsNs(counter);
        libNs += twoThreadsNs(lock);
    }
    report(state, baseNs, libNs);
}

} // namespace

BENCHMARK(uncontended);
BENCHMARK(betweenTwoThreads)->UseRealTime();
BENCHMARK_MAIN();
