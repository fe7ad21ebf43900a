// The text of a list of 1,000,000 frame ids: writing it, parsing it back and
// passing it through the XML writer's escaping, each timed beside a plain
// baseline in the same loop (snprintf of each id, strtoull of each id, a raw
// stream write of the text). The counters report both times and the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "CoXmlWriter.h"
#include "qoFrameList.h"

namespace {

const int kIds = 1000000;

// The list is built on the first call and shared by all later ones. Its fixed seed and xorshift
// steps give the same ids in every run, and since each step maps a non-zero value to a non-zero
// value, no id is 0.
const std::vector<uint64_t>& ids()
{
    static const std::vector<uint64_t> list = [] {
        std::vector<uint64_t> v(kIds);
        uint64_t x = 0x9e3779b97f4a7c15ull;
        for (uint64_t& id : v) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            id = x;
        }
        return v;
    }();
    return list;
}

// Built once from ids() on first use. The benchmarks call it before their loops, so neither
// generating the ids nor writing the text is timed there.
const std::string& idText()
{
    static const std::string text = [] {
        std::string t;
        QOFrameIdListRef(ids()).toText(t);
        return t;
    }();
    return text;
}

typedef std::chrono::steady_clock Clock;

double ns(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::nano>(b - a).count();
}

// Takes the summed nanoseconds of all iterations and reports the mean per iteration in
// milliseconds. A ratio below 1 means the library was faster: 40 ms against a baseline of 80 ms
// gives 0.5.
void report(benchmark::State& state, double baseNs, double libNs)
{
    const double n = static_cast<double>(state.iterations());
    state.counters["baseline_ms"] = baseNs / n / 1e6;
    state.counters["library_ms"] = libNs / n / 1e6;
    state.counters["ratio"] = baseNs > 0 ? libNs / baseNs : 0;
}

void idListToText(benchmark::State& state)
{
    const QOFrameIdListRef list(ids());
    // Two characters for the leading "i ", 19 per id (separator, "0x", 16 digits) and one for the
    // final NUL: 19,000,003 in all.
    std::string baseline(2 + 19 * static_cast<size_t>(kIds) + 1, '\0');
    std::string text;
    double baseNs = 0, libNs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        char* p = &baseline[0];
        p += std::snprintf(p, 3, "%c ", 'i');
        // The separator comes before the id, so ids 0, 64, 128 and so on start a new line. The
        // limit of 20 is the 19 characters plus a NUL, which the next id overwrites.
        for (int k = 0; k < kIds; ++k)
            p += std::snprintf(p, 20, "%c0x%016llx", k % 64 ? ' ' : '\n',
                               static_cast<unsigned long long>(ids()[k]));
        benchmark::DoNotOptimize(baseline.data());
        const auto t1 = Clock::now();
        list.toText(text);
        benchmark::DoNotOptimize(text.data());
        const auto t2 = Clock::now();
        baseNs += ns(t0, t1);
        libNs += ns(t1, t2);
    }
    // Comparing only text.size() characters keeps the baseline's closing NUL out of the check.
    if (baseline.compare(0, text.size(), text) != 0)
        state.SkipWithError("baseline and list texts differ");
    report(state, baseNs, libNs);
}

void idListParse(benchmark::State& state)
{
    const std::string& text = idText();
    std::vector<uint64_t> baseline;
    // Reserved up front, and clear() keeps the capacity, so the timed push_back calls don't
    // reallocate.
    baseline.reserve(kIds);
    double baseNs = 0, libNs = 0;
    size_t parsed = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        baseline.clear();
        // Skips the leading "i ". From there strtoull passes over the spaces and newlines itself,
        // and at the end of the text it converts nothing and leaves end equal to p, which stops
        // the loop.
        const char* p = text.c_str() + 2;
        char* end = nullptr;
        for (;;) {
            const unsigned long long id = std::strtoull(p, &end, 16);
            if (end == p)
                break;
            baseline.push_back(id);
            p = end;
        }
        benchmark::DoNotOptimize(baseline.data());
        const auto t1 = Clock::now();
        // Constructed anew in each iteration, so its set-up counts as library time; its
        // destruction falls after t2 and does not.
        const QOFrameIdListVal list(text.c_str(), 0, kIds, true);
        benchmark::DoNotOptimize(list.data());
        const auto t2 = Clock::now();
        parsed = static_cast<size_t>(list.size());
        baseNs += ns(t0, t1);
        libNs += ns(t1, t2);
    }
    if (parsed != baseline.size())
        state.SkipWithError("baseline and list counts differ");
    report(state, baseNs, libNs);
}

void writeEscaped(benchmark::State& state)
{
    const std::string& text = idText();
    double baseNs = 0, libNs = 0;
    for (auto _ : state) {
        // Fresh streams for each iteration, made before t0, so both writes start from an empty
        // stream.
        std::ostringstream raw, xml;
        const auto t0 = Clock::now();
        raw.write(text.data(), static_cast<std::streamsize>(text.size()));
        benchmark::DoNotOptimize(raw);
        const auto t1 = Clock::now();
        Velorin::CoXmlWriter writer(xml, Velorin::CoXmlWriter::UTF8, 0, 3, "\t");
        writer.writeEscaped(text.c_str(), Velorin::CoXmlWriter::ASCII);
        benchmark::DoNotOptimize(xml);
        const auto t2 = Clock::now();
        baseNs += ns(t0, t1);
        libNs += ns(t1, t2);
    }
    report(state, baseNs, libNs);
}

}  // namespace

BENCHMARK(idListToText)->Unit(benchmark::kMillisecond);
BENCHMARK(idListParse)->Unit(benchmark::kMillisecond);
BENCHMARK(writeEscaped)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
