// Tells a reader whose cost grows with its input from one whose cost grows
// with the square of it, whatever the speed of the build and of the machine:
// the same work on a small and a large input, each timed in the processor
// time of the calling thread (time the thread waits for a processor, on a
// machine that runs many tests at once, does not count), compared per byte.
#pragma once

#include "threadTime.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>

namespace clientTest {

// The cost per byte of work(large) over that of work(small): about 1 for
// work that grows with its input (a little more for n log n and for a large
// input that leaves the caches), the ratio of the sizes for work that grows
// with its square. Each input is worked on until at least 100 ms were
// spent on it (at most 1000 times), the large one last, so that what work
// leaves behind comes from the large input.
template <class Work>
double growthPerByte(const std::string& small, const std::string& large, Work work)
{
    const auto minimum = std::chrono::milliseconds(100);
    auto perByte = [&](const std::string& input) {
        std::chrono::nanoseconds spent(0);
        int runs = 0;
        do {
            const std::chrono::nanoseconds start = VelorinTest::threadProcessorTime();
            work(input);
            spent += VelorinTest::threadProcessorTime() - start;
            ++runs;
        } while (spent < minimum && runs < 1000);
        return static_cast<double>(spent.count()) / runs / static_cast<double>(std::max<size_t>(input.size(), 1));
    };
    const double smallCost = perByte(small);
    const double largeCost = perByte(large);
    return largeCost / std::max(smallCost, 1e-9);
}

// Inputs 16 times apart, and the bound for them: the square gives 16,
// linear work 1 to 2.
const size_t GROWTH_SMALL_INPUT = 64 << 10;
const size_t GROWTH_LARGE_INPUT = 1 << 20;
const double GROWTH_BOUND_16X = 5.0;

} // namespace clientTest
