// Sequential frame-sized writes and reads on the work disk, through
// CoDirectIO and CoFileIO beside plain write/read loops. The reported time is
// the library's.
//
//   BM_DirectIOWrite  CoDirectIO::write (auto direct I/O, synced) vs an
//                     O_DIRECT write loop + fsync; ratio = library / plain
//   BM_DirectIORead   CoDirectIO::read into a CoBuffer vs an O_DIRECT read
//                     loop (neither reads from the page cache); ratio as above
//   BM_FileIOWrite    CoFileIO::write + closeFile vs write + close; ratio as
//                     above
//   BM_FileIORead     CoFileIO::openAndReadRawBuffer (a string of the file's
//                     size, 1 MiB to 64 MiB, from the page cache) beside two
//                     plain reads with the library's system calls (stat, open,
//                     one read of the size, one read that finds the end,
//                     close), all three in each iteration, every order in
//                     turn:
//                       ratio_fresh   library / plain read into a fresh block
//                                     from malloc (not zero-filled), freed
//                                     again, as the library's string is; aim
//                                     <= 1.1 at every size
//                       ratio_reused  library / plain read into one reused
//                                     block aligned to the page size (4096
//                                     bytes here): what a caller that keeps
//                                     its buffer pays when other memory was
//                                     written since its last read (the block
//                                     never follows a read into itself, so
//                                     at 2 to 4 MiB, where the library's
//                                     string is half the time still in the
//                                     cache, this ratio is below 1). At
//                                     32 MiB and more every fresh block is
//                                     new memory from the kernel (glibc maps
//                                     blocks that large), so both fresh reads
//                                     pay its page faults and this ratio
//                                     stays well above 1.
#include "CoDirectIO.h"
#include "CoFileIO.h"
#include "bufferAllocator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// A scratch directory on the work disk, removed with its files.
class Scratch {
public:
    Scratch()
    {
        char templ[] = "/var/tmp/velorin_bench_fileio_XXXXXX";
        const char* made = ::mkdtemp(templ);
        dir_ = made ? made : "";
    }
    ~Scratch()
    {
        for (const char* f : {"/plain", "/library"})
            ::unlink((dir_ + f).c_str());
        ::rmdir(dir_.c_str());
    }
    bool ok() const { return !dir_.empty(); }
    std::string plain() const { return dir_ + "/plain"; }
    std::string library() const { return dir_ + "/library"; }

private:
    std::string dir_;
};

bool plainWrite(const std::string& path, const char* data, size_t size, bool sync, bool direct = false)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | (direct ? O_DIRECT : 0), 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    bool ok = !sync || ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// Opens, reads size bytes into data, and with probeEnd makes one more read
// of a byte that has to find the end of the file; closes.
bool plainRead(const std::string& path, char* data, size_t size, bool direct = false, bool probeEnd = false)
{
    int fd = ::open(path.c_str(), O_RDONLY | (direct ? O_DIRECT : 0));
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    char more;
    const bool atEnd = !probeEnd || ::read(fd, &more, 1) == 0;
    ::close(fd);
    return done == size && atEnd;
}

void report(benchmark::State& state, size_t size, Clock::duration plainTotal, Clock::duration libraryTotal)
{
    const double iterations = static_cast<double>(state.iterations());
    const double mib = static_cast<double>(size) / (1024.0 * 1024.0);
    if (iterations > 0 && seconds(plainTotal) > 0 && seconds(libraryTotal) > 0) {
        state.counters["plain_MiBps"] = mib * iterations / seconds(plainTotal);
        state.counters["library_MiBps"] = mib * iterations / seconds(libraryTotal);
        state.counters["ratio"] = seconds(libraryTotal) / seconds(plainTotal);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

// Runs plain() and then library() in each iteration, times each and reports
// both; each returns what failed, or an empty text.
template <typename Plain, typename Library>
void timePaths(benchmark::State& state, size_t size, Plain plain, Library library)
{
    Clock::duration plainTotal{0}, libraryTotal{0};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::string failed = plain();
        if (!failed.empty()) {
            state.SkipWithError(failed.c_str());
            break;
        }
        const auto t1 = Clock::now();
        failed = library();
        if (!failed.empty()) {
            state.SkipWithError(failed.c_str());
            break;
        }
        const auto t2 = Clock::now();
        plainTotal += t1 - t0;
        libraryTotal += t2 - t1;
        state.SetIterationTime(seconds(t2 - t1));
    }
    report(state, size, plainTotal, libraryTotal);
}

void BM_DirectIOWrite(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    Scratch scratch;
    Velorin::CoBuffer frame(size, 512);
    if (!scratch.ok() || !frame.data()) {
        state.SkipWithError("no scratch space");
        return;
    }
    std::memset(frame.data(), 'f', size);
    timePaths(
        state, size,
        [&]() -> std::string {
            return plainWrite(scratch.plain(), frame.data(), size, true, true) ? "" : "plain write failed";
        },
        [&]() -> std::string {
            return Velorin::CoDirectIO::write(scratch.library().c_str(), frame.data(), size, true,
                                              Velorin::CoDirectIO::AUTO, true, 0) == 0
                ? ""
                : "direct write failed";
        });
}

void BM_DirectIORead(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    Scratch scratch;
    Velorin::CoBuffer frame(size, 512);
    if (!scratch.ok() || !frame.data()) {
        state.SkipWithError("no scratch space");
        return;
    }
    std::memset(frame.data(), 'f', size);
    if (!plainWrite(scratch.plain(), frame.data(), size, true) ||
        !plainWrite(scratch.library(), frame.data(), size, true)) {
        state.SkipWithError("could not prepare the files");
        return;
    }
    Velorin::CoBuffer readBack(0, 0);
    timePaths(
        state, size,
        [&]() -> std::string {
            return plainRead(scratch.plain(), frame.data(), size, true) ? "" : "plain read failed";
        },
        [&]() -> std::string {
            size_t actual = 0;
            return Velorin::CoDirectIO::read(scratch.library().c_str(), readBack, actual, 0) == 0 && actual == size
                ? ""
                : "direct read failed";
        });
}

void BM_FileIOWrite(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    Scratch scratch;
    if (!scratch.ok()) {
        state.SkipWithError("no scratch space");
        return;
    }
    const std::string frame(size, 'f');
    timePaths(
        state, size,
        [&]() -> std::string {
            return plainWrite(scratch.plain(), frame.data(), size, false) ? "" : "plain write failed";
        },
        [&]() -> std::string {
            try {
                Velorin::CoFileIO file(scratch.library());
                file.openFile("w");
                file.write(frame);
                file.closeFile();
            } catch (const std::exception& e) {
                return e.what();
            }
            return "";
        });
}

// The library's system calls with plain code: stat for the size, open, read
// the size into block, one more read that finds the end, close.
bool plainWholeRead(const std::string& path, char* block)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    return plainRead(path, block, static_cast<size_t>(st.st_size), false, true);
}

void BM_FileIORead(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    Scratch scratch;
    if (!scratch.ok()) {
        state.SkipWithError("no scratch space");
        return;
    }
    // One file for the three reads: two files of the same size can sit in
    // the page cache in pieces of different sizes, which alone changes the
    // cost of copying them out by a fifth.
    const std::string path = scratch.plain();
    std::string frame(size, 'f');
    if (!plainWrite(path, frame.data(), size, false)) {
        state.SkipWithError("could not prepare the file");
        return;
    }
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t reusedSize = (size + page - 1) / page * page;
    std::unique_ptr<char, decltype(&std::free)> reused(static_cast<char*>(std::aligned_alloc(page, reusedSize)),
                                                     &std::free);
    if (!reused) {
        state.SkipWithError("no memory");
        return;
    }
    std::memset(reused.get(), 0, reusedSize);

    // 0: the library, 1: a fresh block, 2: the reused block. The library's
    // string and the fresh block are the same memory from malloc, so a read
    // right after the other one finds its destination in the cache: every
    // order in turn, so that each of the two follows a read into its memory
    // equally often (three rotations gave the fresh block that head start
    // twice as often, 10% at 2 to 4 MiB).
    static const unsigned ORDERS[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    Clock::duration totals[3] = {};
    unsigned turn = 0;
    for (auto _ : state) {
        Clock::duration library{0};
        for (unsigned k = 0; k < 3; ++k) {
            const unsigned which = ORDERS[turn % 6][k];
            std::string failed;
            const auto t0 = Clock::now();
            if (which == 0) {
                try {
                    Velorin::CoFileIO file(path);
                    std::string bytes = file.openAndReadRawBuffer();
                    benchmark::DoNotOptimize(bytes.data());
                    if (bytes.size() != size)
                        failed = "short library read";
                } catch (const std::exception& e) {
                    failed = e.what();
                }
            } else if (which == 1) {
                // Room for a terminating NUL, as a string of the size has.
                char* block = static_cast<char*>(std::malloc(size + 1));
                if (!block || !plainWholeRead(path, block))
                    failed = "plain read failed";
                benchmark::DoNotOptimize(block);
                std::free(block);
            } else {
                if (!plainWholeRead(path, reused.get()))
                    failed = "plain read failed";
                benchmark::DoNotOptimize(reused.get());
            }
            const auto took = Clock::now() - t0;
            if (!failed.empty()) {
                state.SkipWithError(failed.c_str());
                return;
            }
            totals[which] += took;
            if (which == 0)
                library = took;
        }
        ++turn;
        state.SetIterationTime(seconds(library));
    }
    const double iterations = static_cast<double>(state.iterations());
    const double mib = static_cast<double>(size) / (1024.0 * 1024.0);
    if (iterations > 0 && seconds(totals[1]) > 0 && seconds(totals[2]) > 0) {
        state.counters["library_MiBps"] = mib * iterations / seconds(totals[0]);
        state.counters["fresh_MiBps"] = mib * iterations / seconds(totals[1]);
        state.counters["reused_MiBps"] = mib * iterations / seconds(totals[2]);
        state.counters["ratio_fresh"] = seconds(totals[0]) / seconds(totals[1]);
        state.counters["ratio_reused"] = seconds(totals[0]) / seconds(totals[2]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

} // namespace

BENCHMARK(BM_DirectIOWrite)->RangeMultiplier(2)->Range(8 << 20, 64 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectIORead)->RangeMultiplier(2)->Range(8 << 20, 64 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileIOWrite)->RangeMultiplier(2)->Range(8 << 20, 64 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileIORead)->RangeMultiplier(2)->Range(1 << 20, 64 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
