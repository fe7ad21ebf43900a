/*
 * Measures the time of repeated operations and turns the sums into printable figures. start()
 * keeps a clock reading, stop() passes the whole milliseconds since then to add(), and add() alone
 * updates the count, total, average, minimum and maximum that the rate and both rows read. Without
 * setBytes() the rate stays 0.
 */
#include "PerfTimer.h"

#include "CoMsg.h"
#include "CoTime.h"

#include <cinttypes>
#include <cstdio>

namespace VelorinTools {

PerfTimer::PerfTimer(const char* name) : name_(name ? name : "") {}

void PerfTimer::start()
{
    start_ = Velorin::CoTime::getTime();
}

int32_t PerfTimer::elapsedMs() const
{
    const uint64_t now = Velorin::CoTime::getTime();
    return static_cast<int32_t>((now - start_) / 1000);
}

void PerfTimer::stop()
{
    add(elapsedMs());
}

void PerfTimer::add(int64_t elapsedMs)
{
    ++count_;
    const uint64_t elapsed = static_cast<uint64_t>(elapsedMs);
    total_ += elapsed;
    average_ = total_ / static_cast<uint64_t>(count_);
    if (elapsed > maximum_)
        maximum_ = elapsed;
    // 0 also stands for no minimum yet, so the times 0, 7, 3, 9 give the minimums 0, 7, 3, 3 in
    // turn.
    if (elapsed < minimum_ || minimum_ == 0)
        minimum_ = elapsed;
}

void PerfTimer::printElapsed(const char* module, int line, bool verbose) const
{
    // The clock is read anew here, so after stop() the time shown can exceed the one counted.
    Velorin::CoMsgBuilder<false>(module, line, verbose ? Velorin::CoMsg::postUser : Velorin::CoMsg::postDebug)(
        "Operation %s - Time: %d ms", name_.c_str(), elapsedMs());
}

uint32_t PerfTimer::rateKBps() const
{
    if (total_ == 0)
        return 0;
    // Whole operations per second, the fraction dropped: 10 in 3000 ms give 3, and at 1 MiB each 3
    // * 1024 = 3072 kB/s.
    const uint64_t perSecond = (static_cast<uint64_t>(count_) * 1000) / total_;
    const float rate = static_cast<float>(perSecond) * (static_cast<float>(bytes_) * (1.0f / 1024));
    return static_cast<uint32_t>(rate);
}

std::string PerfTimer::transferRow() const
{
    if (count_ == 0)
        return std::string();
    char row[256];
    snprintf(row, sizeof row, "%-12s %9d %8d %8d %8d %8d %12d", name_.c_str(), static_cast<int>(total_),
             static_cast<int>(rateKBps()), static_cast<int>(minimum_), static_cast<int>(maximum_),
             static_cast<int>(average_), count_);
    return row;
}

std::string PerfTimer::streamRow() const
{
    if (count_ == 0)
        return std::string();
    char total[16], rate[16], minimum[16], maximum[16], average[16];
    snprintf(total, sizeof total, "%" PRIu64, total_);
    snprintf(rate, sizeof rate, "%" PRIu64, static_cast<uint64_t>(rateKBps()));
    snprintf(minimum, sizeof minimum, "%" PRIu64, minimum_);
    snprintf(maximum, sizeof maximum, "%" PRIu64, maximum_);
    snprintf(average, sizeof average, "%" PRIu64, average_);
    char row[256];
    snprintf(row, sizeof row, "%-12s %8s %9s %8s %8s %8s %9d", name_.c_str(), total, rate, minimum, maximum, average,
             count_);
    return row;
}

} // namespace VelorinTools
