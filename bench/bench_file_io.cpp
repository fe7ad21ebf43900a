// Sequential frame-sized writes and reads on the work disk, through
// CoDirectIO and CoFileIO beside plain write/read loops. Each iteration runs
// the plain path and the library path on files of their own. The reported
// time is the library's; the counter "ratio" is library time / plain time.
//
//   BM_DirectIOWrite  CoDirectIO::write (auto direct I/O, synced) vs an
//                     O_DIRECT write loop + fsync
//   BM_DirectIORead   CoDirectIO::read into a CoBuffer vs an O_DIRECT read
//                     loop (neither reads from the page cache)
//   BM_FileIOWrite    CoFileIO::write + closeFile vs write + close
//   BM_FileIORead     CoFileIO::openAndReadRawBuffer vs a read loop into a
//                     freshly allocated buffer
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

bool plainRead(const std::string& path, char* data, size_t size, bool direct = false)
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
    ::close(fd);
    return done == size;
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

void BM_FileIORead(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    Scratch scratch;
    if (!scratch.ok()) {
        state.SkipWithError("no scratch space");
        return;
    }
    std::string frame(size, 'f');
    if (!plainWrite(scratch.plain(), frame.data(), size, false) ||
        !plainWrite(scratch.library(), frame.data(), size, false)) {
        state.SkipWithError("could not prepare the files");
        return;
    }
    timePaths(
        state, size,
        [&]() -> std::string {
            // A fresh, uninitialised buffer each time, as the library's read
            // has to make one.
            std::unique_ptr<char[]> buffer(new char[size]);
            const bool ok = plainRead(scratch.plain(), buffer.get(), size);
            benchmark::DoNotOptimize(buffer.get());
            return ok ? "" : "plain read failed";
        },
        [&]() -> std::string {
            try {
                Velorin::CoFileIO file(scratch.library());
                benchmark::DoNotOptimize(file.openAndReadRawBuffer());
            } catch (const std::exception& e) {
                return e.what();
            }
            return "";
        });
}

} // namespace

BENCHMARK(BM_DirectIOWrite)->RangeMultiplier(2)->Range(8 << 20, 64 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectIORead)->RangeMultiplier(2)->Range(8 << 20, 64 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileIOWrite)->RangeMultiplier(2)->Range(8 << 20, 64 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileIORead)->RangeMultiplier(2)->Range(8 << 20, 64 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
