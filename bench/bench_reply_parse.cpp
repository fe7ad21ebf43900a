// Parsing cost of the replies that carry tables: the host translation table
// ("GetHostTranslations"), the translation groups ("GetTranslationGroups")
// and the server list ("GetDaemonList"), at 4 KiB, 64 KiB, 1 MiB and 4 MiB.
//
//   BM_<table>/<bytes>      the library's reader (the reported time) beside a
//                           plain one-pass reader that builds the same
//                           result from the same bytes; ratio = library
//                           time / plain time.
//   BM_<table>Scaling       one reply of 4 MiB and 1024 replies of 4 KiB (the
//                           same number of bytes), each through the library
//                           and the plain reader, order rotated;
//                           ratio_per_byte = the library's cost per byte at
//                           4 MiB / at 4 KiB (1 = linear; aim <= 1.5), and
//                           plain_growth_per_byte the same for the plain
//                           reader (what the result's memory alone costs).
//   BM_<table>Reversed/<bytes>, BM_<table>Absent/<bytes>
//                           the library's reader on replies that a hostile
//                           peer writes: records in reverse order, or a count
//                           whose records are all absent between thousands
//                           of records of other names. Reported per byte
//                           beside the well-formed reply of the same size:
//                           ratio_vs_well_formed = crafted cost / well-formed
//                           cost (an absent entry is a whole entry of a few
//                           bytes, so tens here are linear; a quadratic
//                           reader gave thousands at 64 KiB).
//
// Messages that the readers post (a server list with missing nodes) are
// dropped by a router of the benchmark's own, so that the terminal is not
// measured.
#include "CoMsg.h"
#include "VelorinBaseClientReplies.h"
#include "VelorinDaemonInfo.h"
#include "VelorinMulticastProtocol.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

class QuietRouter : public Velorin::CoMsg::Router {
public:
    void post(const Velorin::CoMsg::Msg&) const override {}
};

struct Quiet {
    Quiet() { Velorin::CoMsg::setRouter(&router); }
    ~Quiet() { Velorin::CoMsg::setRouter(nullptr); }
    QuietRouter router;
};

std::string kv(const std::string& name, const std::string& value)
{
    return name + " " + std::to_string(value.size()) + " " + value;
}

// --- replies -----------------------------------------------------------------

enum class Shape { WELL_FORMED, REVERSED, ABSENT };

std::string hostRecord(size_t i)
{
    const std::string n = std::to_string(i);
    return kv("srcHost", "render" + n) + kv("srcPath", "/mnt/projects/show" + n) + kv("dstHost", "edit" + n) +
           kv("dstPath", "/Volumes/projects/show" + n);
}

std::string groupRecord(size_t i)
{
    const std::string n = std::to_string(i);
    return "group" + n + ",2,render" + n + ",edit" + n + ",grade" + n;
}

std::string serverRecord(size_t i)
{
    const std::string n = std::to_string(i);
    VelorinDaemonInfo d;
    d.setMetadataIP(0, ("10.0." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250 + 1)).c_str());
    d.setDataIP(0, ("10.1." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250 + 1)).c_str());
    d.setDisplayName(("server" + n).c_str());
    d.setHostName(("host" + n).c_str());
    d.setDatabase("QUARN");
    d.setNodePort(7549);
    d.setFramePort(7550);
    d.setStorageId(("store-" + n).c_str());
    return d.toAttrStream().getStreamStr();
}

// A table reply of about size bytes: the count, then the records named by
// prefix and index (in order, or in reverse), or, for ABSENT, a count as
// large as the records of other names that fill the reply.
std::string table(const char* countKey, const char* prefix, std::string (*record)(size_t), Shape shape,
                  size_t size)
{
    if (shape == Shape::ABSENT) {
        const std::string absent = kv("x", "");
        std::string body;
        size_t count = 0;
        for (; body.size() < size; ++count)
            body += absent;
        return kv(countKey, std::to_string(count)) + body;
    }
    std::vector<std::string> records;
    size_t total = 0;
    for (size_t i = 0; total < size; ++i) {
        records.push_back(kv(prefix + std::to_string(i), record(i)));
        total += records.back().size();
    }
    std::string text = kv(countKey, std::to_string(records.size()));
    text.reserve(total + text.size());
    if (shape == Shape::REVERSED) {
        for (size_t i = records.size(); i-- > 0;)
            text += records[i];
    } else {
        for (const std::string& r : records)
            text += r;
    }
    return text;
}

std::string hostTable(Shape shape, size_t size)
{
    return table("numHostTranslations", "", hostRecord, shape, size);
}

std::string groupTable(Shape shape, size_t size)
{
    return table("numGroups", "", groupRecord, shape, size);
}

std::string serverList(Shape shape, size_t size)
{
    return table("Count", "Node", serverRecord, shape, size);
}

// --- readers -------------------------------------------------------------------

size_t libraryHosts(const std::string& reply)
{
    std::vector<VelorinHostTranslation> out;
    std::string error;
    VelorinBaseClientReplies::hostTranslations(reply, out, error);
    return out.size();
}

size_t libraryGroups(const std::string& reply)
{
    std::vector<VelorinPathTranslationGroup> out;
    std::string error;
    VelorinBaseClientReplies::groups(reply, out, error);
    return out.size();
}

size_t libraryServers(const std::string& reply)
{
    VelorinDaemonInfoList out;
    VelorinMulticastProtocol::decode(reply, out, nullptr);
    return out.size();
}

// The plain readers walk the records once, in order, and trust the peer:
// what a reader of well-formed replies has to do at least.
struct Record {
    const char* name;
    size_t nameLen;
    const char* value;
    size_t valueLen;
};

bool nextRecord(const char*& p, const char* end, Record& r)
{
    const char* sp = static_cast<const char*>(memchr(p, ' ', static_cast<size_t>(end - p)));
    if (!sp)
        return false;
    const char* digits = sp + 1;
    const char* sp2 = static_cast<const char*>(memchr(digits, ' ', static_cast<size_t>(end - digits)));
    if (!sp2)
        return false;
    r.name = p;
    r.nameLen = static_cast<size_t>(sp - p);
    r.value = sp2 + 1;
    r.valueLen = static_cast<size_t>(strtoul(digits, nullptr, 10));
    p = r.value + r.valueLen;
    return true;
}

// The records of a table reply after its count, in order, to add; the
// count goes to room first.
template <class Room, class Add>
void plainWalk(const std::string& reply, Room room, Add add)
{
    const char* p = reply.data();
    const char* end = p + reply.size();
    Record r;
    if (!nextRecord(p, end, r))
        return;
    room(strtoul(r.value, nullptr, 10));
    while (nextRecord(p, end, r))
        add(r);
}

size_t plainHosts(const std::string& reply)
{
    std::vector<VelorinHostTranslation> out;
    plainWalk(reply, [&](size_t n) { out.reserve(n); },
              [&](const Record& r) {
                  VelorinHostTranslation t;
                  const char* q = r.value;
                  const char* qend = q + r.valueLen;
                  std::string* fields[] = {&t.srcHost_, &t.srcPath_, &t.dstHost_, &t.dstPath_};
                  Record f;
                  for (std::string* field : fields)
                      if (nextRecord(q, qend, f))
                          field->assign(f.value, f.valueLen);
                  out.push_back(std::move(t));
              });
    return out.size();
}

size_t plainGroups(const std::string& reply)
{
    std::vector<VelorinPathTranslationGroup> out;
    plainWalk(reply, [&](size_t n) { out.reserve(n); },
              [&](const Record& r) {
                  VelorinPathTranslationGroup g;
                  const char* q = r.value;
                  const char* qend = q + r.valueLen;
                  for (int piece = 0; q <= qend; ++piece) {
                      const char* comma = static_cast<const char*>(memchr(q, ',', static_cast<size_t>(qend - q)));
                      const char* stop = comma ? comma : qend;
                      if (piece == 0)
                          g.groupName_.assign(q, static_cast<size_t>(stop - q));
                      else if (piece == 1)
                          g.osType_ = static_cast<VelorinOS::OsType>(strtol(q, nullptr, 10));
                      else
                          g.hosts_.emplace_back(q, static_cast<size_t>(stop - q));
                      q = stop + 1;
                  }
                  out.push_back(std::move(g));
              });
    return out.size();
}

// The plain server-list reader builds each record with the library's
// description reader, as any reader of the list has to.
size_t plainServers(const std::string& reply)
{
    VelorinDaemonInfoList out;
    plainWalk(reply, [](size_t) {},
              [&](const Record& r) {
                  // Built in its place in the list, as the library builds it.
                  out.emplace_back(Velorin::rcAttrStream(std::string(r.value, r.valueLen)));
                  VelorinDaemonInfo& info = out.back();
                  if (info.getNodePort() == 0)
                      info.setNodePort(7549);
              });
    return out.size();
}

typedef size_t (*Reader)(const std::string&);
typedef std::string (*Maker)(Shape, size_t);

struct Family {
    Maker make;
    Reader library;
    Reader plain;
};

const Family HOSTS{hostTable, libraryHosts, plainHosts};
const Family GROUPS{groupTable, libraryGroups, plainGroups};
const Family SERVERS{serverList, libraryServers, plainServers};

// --- benchmarks ----------------------------------------------------------------

// Runs a and b once in each iteration, which of them first alternating from
// one iteration to the next; their times add to aTotal and bTotal, and a's
// is the iteration's time.
template <class A, class B>
void alternate(benchmark::State& state, A a, B b, Clock::duration& aTotal, Clock::duration& bTotal)
{
    unsigned turn = 0;
    for (auto _ : state) {
        Clock::duration ta{0}, tb{0};
        for (int k = 0; k < 2; ++k) {
            const bool aNow = ((turn + static_cast<unsigned>(k)) & 1) == 0;
            const auto t0 = Clock::now();
            if (aNow)
                a();
            else
                b();
            (aNow ? ta : tb) += Clock::now() - t0;
        }
        ++turn;
        aTotal += ta;
        bTotal += tb;
        state.SetIterationTime(seconds(ta));
    }
}

void runPlainBeside(benchmark::State& state, const Family& family)
{
    Quiet quiet;
    const size_t size = static_cast<size_t>(state.range(0));
    const std::string reply = family.make(Shape::WELL_FORMED, size);
    if (family.library(reply) != family.plain(reply)) {
        state.SkipWithError("the readers disagree");
        return;
    }
    Clock::duration lib{0}, plain{0};
    alternate(
        state, [&] { benchmark::DoNotOptimize(family.library(reply)); },
        [&] { benchmark::DoNotOptimize(family.plain(reply)); }, lib, plain);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
    const double n = static_cast<double>(state.iterations()) * static_cast<double>(reply.size());
    state.counters["lib_ns_per_byte"] = seconds(lib) * 1e9 / n;
    state.counters["plain_ns_per_byte"] = seconds(plain) * 1e9 / n;
    state.counters["ratio"] = seconds(lib) / seconds(plain);
}

// Cost per byte of one reader at 4 KiB (1024 replies) and at 4 MiB (one).
struct PerByte {
    double small = 0;
    double large = 0;
};

void runScaling(benchmark::State& state, const Family& family)
{
    Quiet quiet;
    const std::string small = family.make(Shape::WELL_FORMED, 4 << 10);
    const std::string large = family.make(Shape::WELL_FORMED, 4 << 20);
    const size_t repeats = large.size() / small.size();
    // Library and plain readers, small and large replies: four runs per
    // iteration, their order rotated from one iteration to the next.
    Clock::duration totals[4] = {};
    unsigned turn = 0;
    for (auto _ : state) {
        Clock::duration library{0};
        for (unsigned k = 0; k < 4; ++k) {
            const unsigned which = (turn + k) % 4;
            const Reader read = which < 2 ? family.library : family.plain;
            const auto t0 = Clock::now();
            if (which % 2 == 0) {
                for (size_t i = 0; i < repeats; ++i)
                    benchmark::DoNotOptimize(read(small));
            } else {
                benchmark::DoNotOptimize(read(large));
            }
            const auto took = Clock::now() - t0;
            totals[which] += took;
            if (which < 2)
                library += took;
        }
        ++turn;
        state.SetIterationTime(seconds(library));
    }
    const double iterations = static_cast<double>(state.iterations());
    PerByte lib, plain;
    lib.small = seconds(totals[0]) / (iterations * static_cast<double>(repeats * small.size()));
    lib.large = seconds(totals[1]) / (iterations * static_cast<double>(large.size()));
    plain.small = seconds(totals[2]) / (iterations * static_cast<double>(repeats * small.size()));
    plain.large = seconds(totals[3]) / (iterations * static_cast<double>(large.size()));
    state.counters["ns_per_byte_4KiB"] = lib.small * 1e9;
    state.counters["ns_per_byte_4MiB"] = lib.large * 1e9;
    state.counters["ratio_per_byte"] = lib.large / lib.small;
    state.counters["plain_growth_per_byte"] = plain.large / plain.small;
}

void runCrafted(benchmark::State& state, const Family& family, Shape shape)
{
    Quiet quiet;
    const size_t size = static_cast<size_t>(state.range(0));
    const std::string crafted = family.make(shape, size);
    const std::string good = family.make(Shape::WELL_FORMED, size);
    Clock::duration craftedTotal{0}, goodTotal{0};
    alternate(
        state, [&] { benchmark::DoNotOptimize(family.library(crafted)); },
        [&] { benchmark::DoNotOptimize(family.library(good)); }, craftedTotal, goodTotal);
    const double iterations = static_cast<double>(state.iterations());
    const double craftedPerByte = seconds(craftedTotal) / (iterations * static_cast<double>(crafted.size()));
    const double goodPerByte = seconds(goodTotal) / (iterations * static_cast<double>(good.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(crafted.size()));
    state.counters["crafted_ns_per_byte"] = craftedPerByte * 1e9;
    state.counters["ratio_vs_well_formed"] = craftedPerByte / goodPerByte;
}

void BM_HostTranslations(benchmark::State& state) { runPlainBeside(state, HOSTS); }
void BM_TranslationGroups(benchmark::State& state) { runPlainBeside(state, GROUPS); }
void BM_ServerList(benchmark::State& state) { runPlainBeside(state, SERVERS); }
void BM_HostTranslationsScaling(benchmark::State& state) { runScaling(state, HOSTS); }
void BM_TranslationGroupsScaling(benchmark::State& state) { runScaling(state, GROUPS); }
void BM_ServerListScaling(benchmark::State& state) { runScaling(state, SERVERS); }
void BM_HostTranslationsReversed(benchmark::State& state) { runCrafted(state, HOSTS, Shape::REVERSED); }
void BM_HostTranslationsAbsent(benchmark::State& state) { runCrafted(state, HOSTS, Shape::ABSENT); }
void BM_ServerListReversed(benchmark::State& state) { runCrafted(state, SERVERS, Shape::REVERSED); }
void BM_ServerListAbsent(benchmark::State& state) { runCrafted(state, SERVERS, Shape::ABSENT); }

void sizes(benchmark::internal::Benchmark* b)
{
    for (int64_t size : {int64_t{4} << 10, int64_t{64} << 10, int64_t{1} << 20, int64_t{4} << 20})
        b->Arg(size);
    b->UseManualTime()->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(BM_HostTranslations)->Apply(sizes);
BENCHMARK(BM_TranslationGroups)->Apply(sizes);
BENCHMARK(BM_ServerList)->Apply(sizes);
BENCHMARK(BM_HostTranslationsScaling)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslationGroupsScaling)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerListScaling)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostTranslationsReversed)->Apply(sizes);
BENCHMARK(BM_HostTranslationsAbsent)->Apply(sizes);
BENCHMARK(BM_ServerListReversed)->Apply(sizes);
BENCHMARK(BM_ServerListAbsent)->Apply(sizes);

BENCHMARK_MAIN();
