// A per-operation timer of the transfer tools: start and stop around one
// library call, with the count, total, average, minimum and maximum of the
// measured times in whole milliseconds, and the rate of a row from the
// bytes one operation moves.
#ifndef VELORIN_PERF_TIMER_H
#define VELORIN_PERF_TIMER_H

#include <cstdint>
#include <string>

namespace VelorinTools {

class PerfTimer {
public:
    explicit PerfTimer(const char* name = "");

    // Stores the current time.
    void start();
    // Counts one operation with the whole milliseconds since start().
    void stop();
    // Counts one operation of elapsedMs milliseconds (what stop() does with
    // the time it measured).
    void add(int64_t elapsedMs);
    // The whole milliseconds since the last start, nothing stored.
    int32_t elapsedMs() const;

    // Posts "Operation <name> - Time: <ms> ms" at user level when verbose,
    // else at debug level, with module as the source.
    void printElapsed(const char* module, int line, bool verbose) const;

    // kB/s from the count, the total and the bytes per operation; 0 when no
    // time was measured (every operation took less than 1 ms).
    uint32_t rateKBps() const;
    // The rows of the statistics dump, without a line end; empty when the
    // count is 0. The transfer form shows every number through its low 32
    // bits as a signed integer; the stream form shows the 64-bit numbers in
    // full.
    std::string transferRow() const;
    std::string streamRow() const;

    void setBytes(uint32_t bytes) { bytes_ = bytes; }
    const std::string& name() const { return name_; }
    uint64_t average() const { return average_; }
    uint64_t minimum() const { return minimum_; }
    uint64_t maximum() const { return maximum_; }
    uint64_t total() const { return total_; }
    int32_t count() const { return count_; }
    uint32_t bytes() const { return bytes_; }

private:
    std::string name_;
    uint64_t start_ = 0;
    uint64_t average_ = 0;
    uint64_t minimum_ = 0;
    uint64_t maximum_ = 0;
    uint64_t total_ = 0;
    int32_t count_ = 0;
    uint32_t bytes_ = 0;
};

} // namespace VelorinTools

#endif
