// Formatting into a string: StringUtil::sprintf beside plain snprintf into a
// stack buffer (the baseline), for a short text and one past the local buffer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "stringUtil.h"

namespace {

// Each iteration runs the same format twice in a row, snprintf first and then StringUtil::sprintf
// into a string reused across iterations. Three clock readings split the two spans, which are
// summed apart and become means and a ratio after the loop.
void formatRatio(benchmark::State& state)
{
    const std::string word(static_cast<size_t>(state.range(0)), 'w');
    std::string out;
    char buffer[4096];
    double baseNs = 0;
    double libNs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int n = std::snprintf(buffer, sizeof(buffer), "%s-%d-%s", word.c_str(), 12345, "tail");
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buffer);
        auto t1 = std::chrono::steady_clock::now();
        Velorin::StringUtil::sprintf(out, "%s-%d-%s", word.c_str(), 12345, "tail");
        benchmark::DoNotOptimize(out);
        auto t2 = std::chrono::steady_clock::now();
        baseNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        libNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    state.counters["baseline_ns"] = baseNs / static_cast<double>(state.iterations());
    state.counters["library_ns"] = libNs / static_cast<double>(state.iterations());
    state.counters["ratio"] = baseNs > 0 ? libNs / baseNs : 0;
}

}  // namespace

// The format adds 11 characters to the word: 20 gives a text of 31, which fits the library's
// 256-byte local buffer, while 1000 gives 1011 and takes its second formatting pass.
BENCHMARK(formatRatio)->Arg(20)->Arg(1000);
BENCHMARK_MAIN();
