// Throughput of the remote-call text layer: parsing and writing request lines
// and attribute streams. Each benchmark times the library path (the reported
// time) and, in the same run, a raw baseline over the same bytes: splitting
// at LF and copying for the parsers, plain appends for the writers. The
// counters give both rates in MB/s and ratio = library time / baseline time.

#include "rcAttrStream.h"
#include "rcCommand.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

using namespace Velorin;

namespace {

// A monotonic clock, so a change to the system time cannot make an interval negative. Each
// benchmark loop reads it three times per iteration: library work lies between t0 and t1, baseline
// work between t1 and t2.
typedef std::chrono::steady_clock Clock;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Call this after the benchmark loop, when state.iterations() is final: libSec and baseSec are
// sums over all iterations, so the byte count is scaled up to match. Rates use 1 MB = 1e6 bytes. A
// zero time gives 0 instead of a division by zero, and a ratio of 2 means the library took twice
// as long as the baseline.
void report(benchmark::State& state, double libSec, double baseSec, size_t bytesPerIteration)
{
    const double bytes = static_cast<double>(bytesPerIteration) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["lib_MBps"] = libSec > 0 ? bytes / libSec / 1e6 : 0;
    state.counters["base_MBps"] = baseSec > 0 ? bytes / baseSec / 1e6 : 0;
    state.counters["ratio"] = baseSec > 0 ? libSec / baseSec : 0;
}

// Typical request lines: a method name, an id and an escaped value.
std::string requestStream(size_t valueLen)
{
    std::string value;
    // The escape is two characters, a backslash and an n, because a real LF would end the request
    // line early. At i = 15 both conditions hold and the escape wins over the space. Since one
    // step can add two characters, the value may end one byte past valueLen.
    for (size_t i = 0; value.size() < valueLen; ++i)
        value += (i % 16 == 15) ? "\\n" : (i % 5 == 0 ? " " : "x");
    std::string stream;
    // Only whole lines are added, so the stream ends with LF at or just past 1 MiB.
    for (int i = 0; stream.size() < (1 << 20); ++i)
        stream += "sync " + std::to_string(i % 100) + " GetChildrenEx " + value + "\n";
    return stream;
}

void BM_RequestParse(benchmark::State& state)
{
    const std::string stream = requestStream(static_cast<size_t>(state.range(0)));
    rcCommand parser;
    std::string line;
    double libSec = 0, baseSec = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        size_t lines = 0;
        for (char c : stream) {
            if (parser.appendChar(c)) {
                benchmark::DoNotOptimize(parser.value());
                // One parser serves the whole stream, so it is cleared before the next line's
                // first character arrives.
                parser.reset();
                ++lines;
            }
        }
        auto t1 = Clock::now();
        // Baseline: find each LF and copy the line out.
        const char* p = stream.data();
        const char* end = p + stream.size();
        while (p < end) {
            // memchr always finds an LF here because requestStream ends its text with one; a
            // stream without it would make lf null.
            const char* lf = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
            line.assign(p, static_cast<size_t>(lf - p));
            benchmark::DoNotOptimize(line.data());
            p = lf + 1;
        }
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(lines);
        libSec += seconds(t0, t1);
        baseSec += seconds(t1, t2);
        state.SetIterationTime(seconds(t0, t1));
    }
    report(state, libSec, baseSec, stream.size());
}
// Manual timing makes the reported time the one given to SetIterationTime; otherwise the
// baseline's share of the loop would be counted too.
BENCHMARK(BM_RequestParse)->Arg(32)->Arg(1024)->UseManualTime();

void BM_RequestWrite(benchmark::State& state)
{
    std::string value;
    // These are real LF characters, unlike those in requestStream, so the writer has something to
    // escape: a length of 32 puts them at positions 15 and 31.
    for (size_t i = 0; value.size() < static_cast<size_t>(state.range(0)); ++i)
        value += (i % 16 == 15) ? '\n' : 'x';
    rcCommand cmd;
    cmd.setType(rcCommand::TYPE_SYNC);
    cmd.setObject("12");
    cmd.setMethod("GetChildrenEx");
    cmd.setValue(value.c_str());
    const size_t lineLen = cmd.escapedCommand().size();
    // Timing a batch of lines keeps the cost of reading the clock small beside the work.
    const int perIteration = 256;
    std::string raw;
    double libSec = 0, baseSec = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < perIteration; ++i) {
            std::string line = cmd.escapedCommand();
            benchmark::DoNotOptimize(line.data());
        }
        auto t1 = Clock::now();
        // Baseline: the same number of bytes appended without escaping.
        for (int i = 0; i < perIteration; ++i) {
            raw.clear();
            raw.reserve(lineLen);
            raw += "sync 12 GetChildrenEx ";
            raw += value;
            raw += '\n';
            benchmark::DoNotOptimize(raw.data());
        }
        auto t2 = Clock::now();
        libSec += seconds(t0, t1);
        baseSec += seconds(t1, t2);
        state.SetIterationTime(seconds(t0, t1));
    }
    report(state, libSec, baseSec, lineLen * perIteration);
}
BENCHMARK(BM_RequestWrite)->Arg(32)->Arg(4096)->UseManualTime();

std::vector<std::pair<std::string, std::string>> attributes(int count)
{
    std::vector<std::pair<std::string, std::string>> attrs;
    // Value lengths run from 8 to 47 in a fixed, uneven order: 8, 15, 22, 29, 36, 43, then 10 at i
    // = 6.
    for (int i = 0; i < count; ++i)
        attrs.emplace_back("attr" + std::to_string(i), std::string(static_cast<size_t>(8 + (i * 7) % 40), 'v'));
    return attrs;
}

void BM_AttrStreamParse(benchmark::State& state)
{
    const auto attrs = attributes(static_cast<int>(state.range(0)));
    rcAttrStream built;
    for (const auto& a : attrs)
        built.addStringValue(a.first.c_str(), a.second.c_str());
    const std::string text = built.getStreamStr();
    std::string v;
    double libSec = 0, baseSec = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // Built inside the timed part, so construction counts along with the lookups.
        rcAttrStream s(text);
        for (const auto& a : attrs) {
            s.getStringValue(a.first.c_str(), v);
            benchmark::DoNotOptimize(v.data());
        }
        auto t1 = Clock::now();
        // Baseline: take the text and copy each value out at known offsets.
        std::string copy(text);
        size_t pos = 0;
        for (const auto& a : attrs) {
            // Skips the name, two spaces and the length digits. For "attr0 8 vvvvvvvv" that is 5 +
            // 2 + 1 = 8, where the value starts, and the next record begins at 16. This relies on
            // records standing back to back in the order of attrs.
            pos += a.first.size() + 2 + std::to_string(a.second.size()).size();
            v.assign(copy, pos, a.second.size());
            benchmark::DoNotOptimize(v.data());
            pos += a.second.size();
        }
        auto t2 = Clock::now();
        libSec += seconds(t0, t1);
        baseSec += seconds(t1, t2);
        state.SetIterationTime(seconds(t0, t1));
    }
    report(state, libSec, baseSec, text.size());
}
BENCHMARK(BM_AttrStreamParse)->Arg(12)->Arg(200)->UseManualTime();

void BM_AttrStreamWrite(benchmark::State& state)
{
    const auto attrs = attributes(static_cast<int>(state.range(0)));
    size_t bytes = 0;
    double libSec = 0, baseSec = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        rcAttrStream s;
        for (const auto& a : attrs)
            s.addStringValue(a.first.c_str(), a.second.c_str());
        benchmark::DoNotOptimize(s.getStream());
        auto t1 = Clock::now();
        // Baseline: the same records appended to a plain string.
        std::string raw;
        for (const auto& a : attrs) {
            raw += a.first;
            raw += ' ';
            raw += std::to_string(a.second.size());
            raw += ' ';
            raw += a.second;
        }
        benchmark::DoNotOptimize(raw.data());
        auto t2 = Clock::now();
        // Read after t2, so it is not timed; the size is the same in every iteration and serves
        // for both rates.
        bytes = raw.size();
        libSec += seconds(t0, t1);
        baseSec += seconds(t1, t2);
        state.SetIterationTime(seconds(t0, t1));
    }
    report(state, libSec, baseSec, bytes);
}
BENCHMARK(BM_AttrStreamWrite)->Arg(12)->Arg(200)->UseManualTime();

} // namespace

// Defines main, so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
