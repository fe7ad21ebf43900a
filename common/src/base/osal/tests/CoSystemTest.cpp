/*
 * Feeds hand-written /proc text to the Linux memory readers, then compares the live calls with
 * sysconf(), and finally checks the ABI tables, kernel names and kernel memory device of the
 * probe. The eight system figures travel as an array: 0 to 2 are total, available and used memory,
 * 3 is inactive anonymous memory, and 5 to 7 are total, free and used swap. A failed read must
 * return false and set the requested figures to 0, so the tests start them at other values. The
 * total comes from sysconf(), not from the text. The memory tests compile for Linux alone, while
 * the probe tests have no such condition.
 */
#include "CoSystem.h"
#include "kernelProbe.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

using namespace Velorin;
using VelorinTest::TempDir;

// The memory figures of the Linux build; the macOS build's are tested in
// CoSystemMacTest.cpp.
#if defined(VELORIN_PLATFORM_LINUX)
namespace {

// The kernel's "kB" in these files means 1024 bytes.
const uint64_t KiB = 1024;

uint64_t physicalBytes()
{
    // Both factors are widened before the multiplication, so the product cannot overflow a 32-bit
    // long.
    return static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// The lines of a /proc/meminfo, in the kernel's order.
const char* const kMemInfo =
    "MemTotal:       16302452 kB\n"
    "MemFree:            1000 kB\n"
    "MemAvailable:    9000000 kB\n"
    "Buffers:             200 kB\n"
    "Cached:              300 kB\n"
    "SwapCached:           50 kB\n"
    "Active:          4000000 kB\n"
    "Inactive:        3000000 kB\n"
    "Active(anon):    1000000 kB\n"
    "Inactive(anon):       40 kB\n"
    "SwapTotal:          2000 kB\n"
    "SwapFree:            500 kB\n"
    "Dirty:                 8 kB\n";

// Returns the text without the first line that starts with linePrefix, or unchanged if there is
// none. The very first line cannot be removed, because the search needs a newline before the
// prefix.
std::string without(const std::string& text, const std::string& linePrefix)
{
    // The leading newline ties the match to a line start. "Cached:" therefore finds the Cached
    // line and not the end of "SwapCached:".
    const size_t at = text.find("\n" + linePrefix);
    if (at == std::string::npos)
        return text;
    // The search starts one past the newline already found. The cut drops that newline and keeps
    // the one that ends the removed line, so the neighbouring lines stay separate.
    const size_t end = text.find('\n', at + 1);
    return text.substr(0, at) + text.substr(end);
}

struct Figures {
    uint64_t v[8];
    // The filler 12345 is neither 0 nor an expected figure, so a slot that was never written makes
    // a check fail.
    Figures() { std::fill(v, v + 8, 12345); }
};

bool readAll(const std::string& path, Figures& f)
{
    return CoSystem::readSystemMemoryInfo(path.c_str(), &f.v[0], &f.v[1], &f.v[2], &f.v[3],
                                          &f.v[4], &f.v[5], &f.v[6], &f.v[7]);
}

} // namespace

TEST(CoSystemTest, MemoryFiguresFromMemInfo)
{
    TempDir dir;
    Figures f;
    ASSERT_TRUE(readAll(dir.write("meminfo", kMemInfo), f));
    // Available memory is MemFree + Buffers + Cached + Inactive(anon), here 1540 kB or 1576960
    // bytes. The MemAvailable line, with its 9000000 kB, is not used.
    const uint64_t available = (1000 + 200 + 300 + 40) * KiB;
    EXPECT_EQ(physicalBytes(), f.v[0]);
    EXPECT_EQ(available, f.v[1]);
    EXPECT_EQ(physicalBytes() - available, f.v[2]);
    EXPECT_EQ(40 * KiB, f.v[3]);
    // In this text 500 kB is both Buffers plus Cached (200 + 300) and SwapFree, so this check and
    // the one for f.v[6] expect the same number from different figures.
    EXPECT_EQ(500 * KiB, f.v[4]);
    EXPECT_EQ(2000 * KiB, f.v[5]);
    EXPECT_EQ(500 * KiB, f.v[6]);
    // Used swap is SwapTotal minus SwapFree: 2000 - 500 = 1500 kB.
    EXPECT_EQ(1500 * KiB, f.v[7]);
}

TEST(CoSystemTest, MissingOrOddLines)
{
    TempDir dir;
    const std::string full = kMemInfo;

    // Without Inactive(anon) the figure counts 0.
    Figures f;
    // Inactive(anon) is the one optional line among those used here: the read succeeds, and
    // available memory shrinks from 1540 to 1500 kB.
    ASSERT_TRUE(readAll(dir.write("noInactive", without(full, "Inactive(anon):")), f));
    EXPECT_EQ(0u, f.v[3]);
    EXPECT_EQ((1000 + 200 + 300) * KiB, f.v[1]);

    // Each of these texts lacks a required line or has a word where a number belongs. The read
    // must then fail as a whole and zero all eight figures, including those whose own lines were
    // present.
    struct Case {
        const char* name;
        std::string text;
    } const failing[] = {
        {"noMemFree", without(full, "MemFree:")},
        {"noBuffers", without(full, "Buffers:")},
        // SwapCached must not stand in for a missing Cached line.
        {"noCached", without(full, "Cached:")},
        {"noSwapFree", without(full, "SwapFree:")},
        {"noSwapTotal", without(full, "SwapTotal:")},
        {"badNumber", "MemFree: lots kB\nBuffers: 1 kB\nCached: 1 kB\nSwapTotal: 1 kB\nSwapFree: 1 kB\n"},
        {"empty", ""},
    };
    for (const Case& c : failing) {
        Figures g;
        EXPECT_FALSE(readAll(dir.write(c.name, c.text), g)) << c.name;
        for (uint64_t v : g.v)
            EXPECT_EQ(0u, v) << c.name;
    }

    // A missing swap line matters only when a swap figure is asked for.
    const std::string noSwapFree = dir.write("noSwapFree2", without(full, "SwapFree:"));
    // swapTotal starts at 7 so that the zero checked below must have been written by the failing
    // call.
    uint64_t available = 0, swapTotal = 7;
    EXPECT_TRUE(CoSystem::readSystemMemoryInfo(noSwapFree.c_str(), nullptr, &available, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ((1000 + 200 + 300 + 40) * KiB, available);
    // The same file now fails because a swap figure is asked for, and the available figure that
    // was read correctly a moment ago is zeroed with it.
    EXPECT_FALSE(CoSystem::readSystemMemoryInfo(noSwapFree.c_str(), nullptr, &available, nullptr,
                                                nullptr, nullptr, &swapTotal, nullptr, nullptr));
    EXPECT_EQ(0u, available);
    EXPECT_EQ(0u, swapTotal);
}

TEST(CoSystemTest, UsedFiguresNeverGoBelowZero)
{
    TempDir dir;
    // More free memory and swap than there is.
    const std::string path = dir.write("meminfo",
                                       "MemFree: 70368744177664 kB\n"
                                       "Buffers: 0 kB\n"
                                       "Cached: 0 kB\n"
                                       "SwapTotal: 100 kB\n"
                                       "SwapFree: 200 kB\n");
    // The free figure is 2^46 kB, which is 2^56 bytes and still fits in 64 bits. Subtracting it
    // from physical memory, or 200 from 100 for swap, would wrap round to a huge unsigned number,
    // so the used figures must stop at 0.
    Figures f;
    ASSERT_TRUE(readAll(path, f));
    EXPECT_EQ(0u, f.v[2]);
    EXPECT_EQ(0u, f.v[7]);
}

TEST(CoSystemTest, UnreadableMemInfoFailsEvenForTotalAlone)
{
    TempDir dir;
    uint64_t total = 99;
    // The total does not depend on the contents of the file, yet a file that cannot be opened
    // still makes the call fail.
    EXPECT_FALSE(CoSystem::readSystemMemoryInfo(dir.missing("meminfo").c_str(), &total, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0u, total);
    EXPECT_FALSE(CoSystem::getSystemMemoryInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr));
}

TEST(CoSystemTest, ProcessMemoryFromStatm)
{
    TempDir dir;
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    uint64_t size = 0, resident = 0;
    // statm counts in pages: the first number is the total size and the second the resident part.
    // With 4096-byte pages, 100 and 25 give 409600 and 102400 bytes.
    ASSERT_TRUE(CoSystem::readProcessMemoryInfo(dir.write("statm", "100 25 10 1 0 50 0\n").c_str(),
                                                &size, &resident));
    EXPECT_EQ(100 * page, size);
    EXPECT_EQ(25 * page, resident);

    // Covers an empty file, a missing second number and text that is not a number. Both outputs
    // must be zeroed each time, even when the first number could be read.
    for (const char* text : {"", "100\n", "x y\n"}) {
        size = resident = 7;
        EXPECT_FALSE(CoSystem::readProcessMemoryInfo(dir.write("bad", text).c_str(), &size, &resident))
            << text;
        EXPECT_EQ(0u, size);
        EXPECT_EQ(0u, resident);
    }
    EXPECT_FALSE(CoSystem::readProcessMemoryInfo(dir.missing("nostatm").c_str(), &size, nullptr));
    EXPECT_FALSE(CoSystem::getProcessMemoryInfo(nullptr, nullptr));
}

TEST(CoSystemTest, LiveFigures)
{
    EXPECT_EQ(sysconf(_SC_PAGESIZE), CoSystem::getPageSize());
    // The Linux count is of configured processors, which can be higher than the number online.
    EXPECT_EQ(sysconf(_SC_NPROCESSORS_CONF), CoSystem::getNumLogicalProcessors());
    EXPECT_EQ(physicalBytes() >> 20, CoSystem::getPhysicalMemorySizeInMegaBytes());

    uint64_t total = 0, available = 0, used = 0;
    ASSERT_TRUE(CoSystem::getSystemMemoryInfo(&total, &available, &used, nullptr, nullptr, nullptr,
                                              nullptr, nullptr));
    EXPECT_EQ(physicalBytes(), total);
    EXPECT_GT(available, 0u);

    uint64_t size = 0, resident = 0;
    ASSERT_TRUE(CoSystem::getProcessMemoryInfo(&size, &resident));
    EXPECT_GT(resident, 0u);
    EXPECT_GE(size, resident);
}

#endif // VELORIN_PLATFORM_LINUX

TEST(KernelProbeTest, AbiTables)
{
    // Lookup is exact: case and trailing spaces matter, and unknown text gives KZ_UNKNOWN_ABI. The
    // short name "x86_64" belongs to both ABIs but resolves to the Linux one, so turning
    // KZ_MACOSX_X86_64 into its short name and back does not return the same value.
    struct {
        const char* text;
        KzABIType abi;
    } const lookups[] = {
        {"x86_64", KZ_LINUX_X86_64},
        {"KZ_LINUX_X86_64", KZ_LINUX_X86_64},
        {"KZ_MACOSX_X86_64", KZ_MACOSX_X86_64},
        {"X86_64", KZ_UNKNOWN_ABI},
        {"kz_linux_x86_64", KZ_UNKNOWN_ABI},
        {"x86_64 ", KZ_UNKNOWN_ABI},
        {"", KZ_UNKNOWN_ABI},
    };
    for (const auto& l : lookups)
        EXPECT_EQ(l.abi, kzLookUpABIType(l.text)) << '"' << l.text << '"';

    EXPECT_STREQ("KZ_LINUX_X86_64", kzLookUpABITypeString(KZ_LINUX_X86_64));
    EXPECT_STREQ("KZ_MACOSX_X86_64", kzLookUpABITypeString(KZ_MACOSX_X86_64));
    EXPECT_STREQ("KZ_UNKNOWN_ABI", kzLookUpABITypeString(KZ_UNKNOWN_ABI));
    EXPECT_STREQ("x86_64", kzLookUpABITypeStringShort(KZ_LINUX_X86_64));
    EXPECT_STREQ("x86_64", kzLookUpABITypeStringShort(KZ_MACOSX_X86_64));
    EXPECT_STREQ("KZ_UNKNOWN_ABI", kzLookUpABITypeStringShort(KZ_UNKNOWN_ABI));

    // These expectations are constants and do not depend on what uname() reports, unlike the
    // platform type in the next test.
    EXPECT_EQ(KZ_LINUX_X86_64, kzGetABIType());
    EXPECT_STREQ("KZ_LINUX_X86_64", kzGetABITypeString());
    EXPECT_STREQ("x86_64", kzGetABITypeStringShort());
    EXPECT_STREQ("/usr/lib64", kzGetABILibDir());
    EXPECT_EQ(KZ_LINUX, kzGetOSType());
    EXPECT_EQ(1, kernelProbeIs64Bit());
}

TEST(KernelProbeTest, MachineAndKernelNames)
{
    struct utsname u;
    ASSERT_EQ(0, uname(&u));
    // The probe keeps at most 31 characters of each name, so a longer machine or release string is
    // compared by its first 31.
    EXPECT_EQ(std::string(u.machine).substr(0, 31), kzGetCpuType());
    EXPECT_EQ(std::string(u.release).substr(0, 31), kzGetOSRelease());
    EXPECT_LE(strlen(kzGetOSRelease()), 31u);
    if (std::string(u.machine) == "x86_64") {
        EXPECT_EQ(KZ_PLATFORM_LINUX, kzGetPlatformType());
        EXPECT_STREQ("linux-x86_64", kzGetPlatformString());
    }
}

TEST(KernelProbeTest, KernelMemoryDeviceOpensOnceAndReopensAfterUninit)
{
    // The capture spans both calls, since the number of messages shows how often the device was
    // tried. Whether /dev/kmem can be opened depends on the machine, so both outcomes are
    // accepted.
    testing::internal::CaptureStderr();
    const int fd = kernelProbeInit();
    const int again = kernelProbeInit();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string message = "Cannot open /dev/kmem to read kernel symbol\n";
    if (fd < 0) {
        // Each call tries the device again.
        EXPECT_EQ(-1, again);
        EXPECT_EQ(message + message, err);
    } else {
        // While the device is open, a further init returns the same descriptor. After uninit the
        // next init has to open it afresh, and the last uninit leaves it closed again.
        EXPECT_EQ(fd, again);
        EXPECT_EQ("", err);
        kernelProbeUninit();
        const int reopened = kernelProbeInit();
        EXPECT_GE(reopened, 0);
        kernelProbeUninit();
    }
}
