// Direct I/O reads and writes, and moving files across file systems.
#include "CoDirectIO.h"

#include "CoException.h"
#include "CoFilePath.h"
#include "bufferAllocator.h"
#include "childProcess.h"
#include "fileTestUtil.h"
#include "mountTestUtil.h"

#include "../../osal/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace CoDirectIO = Velorin::CoDirectIO;
using Velorin::CoBuffer;
using Velorin::CoException;
using Velorin::CoFilePath;
using Velorin::CoMsg::LEVEL_DEBUG;
using Velorin::CoMsg::LEVEL_ERROR;
using Velorin::CoMsg::LEVEL_WARN;
using VelorinTest::LogCapture;
using fileTest::Mount;
using fileTest::ScratchDir;
using fileTest::readFile;
using fileTest::writeFile;

namespace {

// Linear congruential generator with well-defined unsigned wrap-around: the same size and seed
// give the same bytes, and a shorter call gives a prefix of a longer one. Seed 1 makes x
// 1103527590 in the first step; shifted right by 16 that is 16838, whose low byte 0xC6 becomes the
// first byte.
std::string pattern(size_t size, unsigned seed = 1)
{
    std::string bytes(size, '\0');
    unsigned x = seed;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator have short periods: the lowest eight repeat after 256
        // steps, so data landing 256 bytes off would still compare equal. Bits 16 to 23 repeat
        // after 16 MiB, more than the tests write.
        bytes[i] = static_cast<char>(x >> 16);
    }
    return bytes;
}

// A 512-byte aligned copy of bytes (plus an offset to misalign it).
class Aligned {
public:
    // The extra offset + align bytes leave room for the shifted copy. Offset 8 breaks the 512-byte
    // alignment, while offset 512 with align 4096 gives an address that suits 512-byte sectors but
    // not 4096-byte ones.
    Aligned(const std::string& bytes, size_t offset = 0, size_t align = 512)
        : buffer_(bytes.size() + offset + align, align)
    {
        // Points into buffer_, so the address from data() is good only while this object lives.
        data_ = buffer_.data() + offset;
        std::memcpy(data_, bytes.data(), bytes.size());
    }
    char* data() const { return data_; }

private:
    CoBuffer buffer_;
    char* data_;
};

// How many pages of the file are in the page cache.
size_t residentPages(const std::string& path)
{
    // The result is also 0 when the file cannot be opened, is empty or cannot be mapped. A caller
    // that expects 0 therefore has to check the file's content as well, and to do so afterwards,
    // since a buffered read fills the cache.
    int fd = ::open(path.c_str(), O_RDONLY);
    struct stat st;
    // An empty file has to leave here, because mmap refuses a length of 0.
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) {
        if (fd >= 0)
            ::close(fd);
        return 0;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    // Mapping alone loads no page, so the measurement does not change what it measures. The
    // mapping outlives the descriptor, which can be closed at once.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return 0;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // mincore fills one byte per page, and a part-filled last page counts too: with 4096-byte
    // pages, 8193 bytes need three entries. Bit 0 of an entry tells whether the page is resident.
    std::vector<unsigned char> vec((size + page - 1) / page);
    size_t resident = 0;
    if (::mincore(map, size, vec.data()) == 0)
        for (unsigned char v : vec)
            resident += v & 1;
    ::munmap(map, size);
    return resident;
}

std::string errText(int err)
{
    return std::strerror(err);
}

TEST(CoDirectIO, ReadIntoABufferRoundsUpTo512)
{
    ScratchDir dir;
    const std::string path = dir / "frame";
    const std::string bytes = pattern(1000);
    writeFile(path, bytes);

    // Starts without storage: this form of read sizes the buffer itself, here from 1000 bytes to
    // two sectors, and reports the true byte count in actual.
    CoBuffer buffer(0, 0);
    size_t actual = 0;
    EXPECT_EQ(0, CoDirectIO::read(path.c_str(), buffer, actual, 0));
    EXPECT_EQ(1024u, buffer.size());
    EXPECT_EQ(1000u, actual);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(buffer.data()) % 512);
    EXPECT_EQ(bytes, std::string(buffer.data(), actual));

    // From an offset: only the rest of the file.
    EXPECT_EQ(0, CoDirectIO::read(path.c_str(), buffer, actual, 512));
    // The same buffer is used again and takes a new size: 1000 - 512 leaves 488 bytes, which round
    // up to one sector.
    EXPECT_EQ(512u, buffer.size());
    EXPECT_EQ(488u, actual);
    EXPECT_EQ(bytes.substr(512), std::string(buffer.data(), actual));

    // Nothing left to read.
    LogCapture log;
    // Offset 1024 lies past the end of the 1000-byte file. That is treated like an empty file,
    // with the same error and message.
    EXPECT_EQ(ENOENT, CoDirectIO::read(path.c_str(), buffer, actual, 1024));
    EXPECT_EQ(0u, actual);
    EXPECT_TRUE(log.has(LEVEL_ERROR, "File \"" + path + "\" is empty."));
}

TEST(CoDirectIO, ReadFailuresAreReportedWithTheirErrors)
{
    ScratchDir dir;
    const std::string empty = dir / "empty";
    writeFile(empty, "");
    CoBuffer buffer(0, 0);
    // Any value but 0 will do: it shows that a failed read sets the count to 0 and does not leave
    // it alone.
    size_t actual = 7;
    {
        LogCapture log;
        EXPECT_EQ(ENOENT, CoDirectIO::read(empty.c_str(), buffer, actual, 0));
        EXPECT_EQ(0u, actual);
        EXPECT_TRUE(log.has(LEVEL_ERROR, "File \"" + empty + "\" is empty."));
        // One failed read leaves two records, the cause and this summary with size, path and
        // offset.
        EXPECT_TRUE(log.has(LEVEL_ERROR, "Unable to read 0 bytes from '" + empty + "' @ 0: " + errText(ENOENT)));
    }
    {
        LogCapture log;
        const std::string missing = dir / "missing";
        char block[16];
        EXPECT_EQ(ENOENT, CoDirectIO::read(missing.c_str(), block, sizeof(block), actual, 0));
        EXPECT_TRUE(log.has(LEVEL_ERROR, "Unable to open file '" + missing + "': " + errText(ENOENT)));
    }
}

TEST(CoDirectIO, UnsuitableTransfersFallBackToBufferedReads)
{
    ScratchDir dir;
    const std::string path = dir / "clip";
    const std::string bytes = pattern(4096);
    writeFile(path, bytes);

    // One transfer that breaks a single condition for direct I/O. The read must still succeed,
    // with a warning naming the condition that was broken.
    struct Case {
        const char* what;
        size_t misalign, size;
        off_t offset;
        std::string warning;
    };
    // Made once outside the loop because its address is part of the expected warning, which is put
    // together before the first read.
    Aligned misaligned(std::string(4096, '\0'), 8);
    char addr[32];
    std::snprintf(addr, sizeof(addr), "%p", static_cast<void*>(misaligned.data()));
    const Case cases[] = {
        {"misaligned buffer", 8, 4096, 0,
         std::string("Direct I/O disabled, misaligned buffer ") + addr + " not aligned on 512-bytes."},
        {"odd size", 0, 1000, 0, "Direct I/O disabled, I/O size 1000 not multiple of 512."},
        {"odd offset", 0, 1024, 100, "Direct I/O disabled, offset 100 not multiple of 512."},
        // A negative offset reads from the start and is never direct.
        {"current position", 0, 4096, -1, "Direct I/O disabled, offset -1 not multiple of 512."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Aligned target(std::string(c.size, '\0'), c.misalign);
        LogCapture log;
        size_t actual = 0;
        EXPECT_EQ(0, CoDirectIO::read(path.c_str(), c.misalign ? misaligned.data() : target.data(), c.size,
                                      actual, c.offset));
        const char* got = c.misalign ? misaligned.data() : target.data();
        // A negative offset maps to 0 for the comparison. For offset 100 and size 1024 the
        // expected bytes are 100 to 1123 of the file.
        const size_t from = c.offset < 0 ? 0 : static_cast<size_t>(c.offset);
        EXPECT_EQ(c.size, actual);
        EXPECT_EQ(bytes.substr(from, c.size), std::string(got, actual));
        EXPECT_TRUE(log.has(LEVEL_WARN, c.warning));
    }
}

TEST(CoDirectIO, DirectWritesBypassThePageCache)
{
    ScratchDir dir;
    // 1 MiB is a multiple of 512 and the source is aligned, so nothing in the request itself keeps
    // AUTO from using direct I/O. The scratch directory's file system has to support it too.
    const std::string bytes = pattern(1 << 20);
    Aligned source(bytes);

    const std::string direct = dir / "direct";
    EXPECT_EQ(0, CoDirectIO::write(direct.c_str(), source.data(), bytes.size(), true, CoDirectIO::AUTO, true, 0));
    // Has to come before the file is read back, since a buffered read would bring its pages into
    // the cache.
    EXPECT_EQ(0u, residentPages(direct));

    const std::string buffered = dir / "buffered";
    EXPECT_EQ(0, CoDirectIO::write(buffered.c_str(), source.data(), bytes.size(), true, CoDirectIO::DISABLE,
                                   true, 0));
    // The counter-check: the same write with direct I/O off does leave pages behind, so the 0
    // above means something.
    EXPECT_GT(residentPages(buffered), 0u);

    EXPECT_EQ(bytes, readFile(direct));
    EXPECT_EQ(bytes, readFile(buffered));

    // Reading back directly.
    CoBuffer buffer(0, 0);
    size_t actual = 0;
    EXPECT_EQ(0, CoDirectIO::read(direct.c_str(), buffer, actual, 0));
    EXPECT_EQ(bytes, std::string(buffer.data(), actual));
}

TEST(CoDirectIO, WritesReplaceOrOverlayExistingFiles)
{
    ScratchDir dir;
    const std::string path = dir / "f";
    // data is written over a file holding "0123456789". With newFile the old content goes; without
    // it the bytes outside the written range stay, so "ab" at offset 4 replaces just "45".
    struct Case {
        const char* data;
        bool newFile;
        off_t offset;
        const char* result;
    };
    const Case cases[] = {
        {"ab", false, 0, "ab23456789"},  // the old tail stays
        {"ab", true, 0, "ab"},
        {"ab", false, 4, "0123ab6789"},
        {"", true, 0, ""},               // an empty new file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // Restores the ten digits before each row, so no row depends on the result of the one
        // before.
        writeFile(path, "0123456789");
        EXPECT_EQ(0, CoDirectIO::write(path.c_str(), c.data, std::strlen(c.data), c.newFile, CoDirectIO::AUTO,
                                       false, c.offset));
        struct stat st;
        // Stops the test if the file is gone, so that a missing file cannot pass for an empty one
        // in the row that expects no content.
        ASSERT_EQ(0, ::stat(path.c_str(), &st));
        EXPECT_EQ(c.result, readFile(path));
    }
}

TEST(CoDirectIO, WriteFailuresAreReported)
{
    ScratchDir dir;
    {
        LogCapture log;
        const std::string path = dir / "no/dir/file";
        EXPECT_EQ(ENOENT, CoDirectIO::write(path.c_str(), "x", 1, false, CoDirectIO::AUTO, true, 0));
        EXPECT_TRUE(log.has(LEVEL_ERROR, "Unable to open file '" + path + "': " + errText(ENOENT)));
    }
    {
        // A directory in the way of a new file cannot be unlinked.
        LogCapture log;
        // newFile is what matters here: the old entry must be removed first, and on Linux
        // unlinking a directory fails with EISDIR. Its message puts the error text before the
        // path, unlike the open failure above.
        const std::string path = dir / "sub";
        ::mkdir(path.c_str(), 0755);
        EXPECT_EQ(EISDIR, CoDirectIO::write(path.c_str(), "x", 1, true, CoDirectIO::AUTO, true, 0));
        EXPECT_TRUE(log.has(LEVEL_ERROR, errText(EISDIR) + ": " + path));
    }
}

TEST(CoDirectIO, ForcedDirectWriteOfAMisalignedBufferFallsBack)
{
    ScratchDir dir;
    const std::string path = dir / "forced";
    const std::string bytes = pattern(4096);
    // One byte off a 512-byte boundary. ENABLE lets the direct attempt go ahead all the same, so
    // the misalignment shows up as a failed write followed by a buffered retry, not as a warning
    // beforehand.
    Aligned source(bytes, 1);
    LogCapture log;
    EXPECT_EQ(0, CoDirectIO::write(path.c_str(), source.data(), bytes.size(), true, CoDirectIO::ENABLE, true, 0));
    EXPECT_TRUE(log.has(LEVEL_DEBUG, "Write failed (4096 bytes to " + path + ").Retrying without Direct IO"));
    EXPECT_EQ(bytes, readFile(path));
}

// --- Settings read at load, checked in child processes ---------------------------

// Each child case writes one file and exits with a status that tells what
// was seen: 0 when everything matched.
const char* const kChildDirVar = "VELORIN_TEST_DIO_DIR";

// The parent test passes its scratch directory in this variable through runChild; a child case
// started by hand needs it set as well.
std::string childDir()
{
    const char* d = std::getenv(kChildDirVar);
    return d ? d : "";
}

// GoogleTest leaves out names that start with DISABLED_ in a plain run. The parent test starts
// this case in a new process, because a setting read at load can no longer be changed in the
// running one.
TEST(CoDirectIOChild, DISABLED_DisabledByEnvironment)
{
    const std::string path = childDir() + "/env";
    const std::string bytes = pattern(64 * 1024);
    Aligned source(bytes);
    LogCapture log;
    ASSERT_EQ(0, CoDirectIO::write(path.c_str(), source.data(), bytes.size(), true, CoDirectIO::AUTO, true, 0));
    // The same write again, so that the count below can show that the report comes once per
    // process and not once per write.
    ASSERT_EQ(0, CoDirectIO::write(path.c_str(), source.data(), bytes.size(), true, CoDirectIO::AUTO, true, 0));
    EXPECT_GT(residentPages(path), 0u);  // buffered
    int reports = 0;
    // Text and level must both match for a record to count, and two writes must give a total of 1.
    for (const auto& r : log.records())
        reports += r.text == "Direct I/O disabled by env. var." && r.level == LEVEL_WARN;
    EXPECT_EQ(1, reports);
}

TEST(CoDirectIO, EnvironmentDisablesDirectIOWithOneReport)
{
    ScratchDir dir;
    // Each variable is set alone in its own child, so either one must be enough to turn direct I/O
    // off.
    for (const char* var : {"KZ_DISABLE_DIRECT_IO", "KZ_BDSIO_DISABLE"}) {
        SCOPED_TRACE(var);
        VelorinTest::ChildResult r = VelorinTest::runChild("CoDirectIOChild.DISABLED_DisabledByEnvironment",
                                                           {{var, ""}, {kChildDirVar, dir.path()}});
        EXPECT_TRUE(r.exitedWith(0)) << r.output;
    }
}

// The file-size limit makes the fourth chunk a partial write; its warning
// shows where the chunks lie, and the next attempt fails with EFBIG.
TEST(CoDirectIOChild, DISABLED_ChunkedWrite)
{
    const std::string path = childDir() + "/chunks";
    // 3670016 bytes. With the 1 MiB chunks set by the parent, that makes three full chunks and a
    // fourth of 524288 bytes at offset 3145728.
    const size_t size = 3 * 1024 * 1024 + 512 * 1024;
    const std::string bytes = pattern(size);
    // The default action of SIGXFSZ ends the process. With the signal ignored, a write at the
    // limit fails with EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    // 3407872 bytes, which is 262144 into the fourth chunk: the kernel accepts half of that chunk
    // and returns a short count. The limit holds for the whole process, one more reason to run in
    // a child.
    struct rlimit limit = {3 * 1024 * 1024 + 256 * 1024, RLIM_INFINITY};
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limit));
    LogCapture log;
    // The parent must set this variable, as atoi takes the result of getenv unchecked. It holds
    // EFBIG when retries are allowed and EINVAL with a single attempt.
    const int expected = std::atoi(std::getenv("VELORIN_TEST_EXPECT"));
    EXPECT_EQ(expected, CoDirectIO::write(path.c_str(), bytes.data(), size, true, CoDirectIO::DISABLE, false, 0));
    const std::string partial =
        "Partially written chunk failed (offset:3145728 written:262144/524288 bytes to " + path + ").";
    // The warning belongs to a partial write that is tried again, so it must be absent when the
    // one allowed attempt is used up.
    EXPECT_EQ(expected == EFBIG, log.has(LEVEL_WARN, partial));
    EXPECT_TRUE(log.has(LEVEL_ERROR, "Unable to write 3670016 bytes to '" + path + "': " + errText(expected)));
    // A failed write leaves what was already written: the first 3407872 bytes are in the file and
    // intact.
    EXPECT_EQ(bytes.substr(0, limit.rlim_cur), readFile(path));
}

TEST(CoDirectIO, WritesGoInChunksAndRetryPartialOnes)
{
    ScratchDir dir;
    const VelorinTest::ChildEnv env = {{"KZ_DIO_OPTIMAL_CHUNK_SIZE", "1048576"}, {kChildDirVar, dir.path()}};
    VelorinTest::ChildEnv retrying = env;
    // Without a setting for the attempts the partial chunk is tried again. That attempt starts
    // exactly at the size limit, writes nothing and returns EFBIG.
    retrying.push_back({"VELORIN_TEST_EXPECT", std::to_string(EFBIG)});
    VelorinTest::ChildResult r = VelorinTest::runChild("CoDirectIOChild.DISABLED_ChunkedWrite", retrying);
    EXPECT_TRUE(r.exitedWith(0)) << r.output;

    // With one attempt per chunk a partial write is final.
    VelorinTest::ChildEnv once = env;
    once.push_back({"KZ_DIO_MAX_CHUNK_WRITE_RETRIES", "1"});
    // The short write itself sets no errno, so the final partial chunk is reported as EINVAL. The
    // file left by the first run does not matter, since the child writes with newFile.
    once.push_back({"VELORIN_TEST_EXPECT", std::to_string(EINVAL)});
    r = VelorinTest::runChild("CoDirectIOChild.DISABLED_ChunkedWrite", once);
    EXPECT_TRUE(r.exitedWith(0)) << r.output;
}

// Has to exist although it does nothing: SIGALRM's default action would end the process, and an
// ignored signal would not interrupt a blocked write.
void onAlarm(int)
{
}

// A slow reader on a FIFO and a frequent alarm make the writes return short;
// every partial chunk is finished by the next attempts.
TEST(CoDirectIOChild, DISABLED_PartialWritesComplete)
{
    const std::string path = childDir() + "/fifo";
    ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
    const std::string bytes = pattern(2 * 1024 * 1024);
    std::string received;
    // Needs its own thread, because opening one end of a FIFO waits for the other end and the pipe
    // holds far less than 2 MiB.
    std::thread reader([&]() {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGALRM);
        // The timer's signal goes to any thread that does not block it. Blocking it here steers
        // the alarms to the writing thread and keeps the reader's own calls from being
        // interrupted.
        pthread_sigmask(SIG_BLOCK, &block, nullptr);
        int fd = ::open(path.c_str(), O_RDONLY);
        char chunk[16384];
        ssize_t n;
        // Ends with 0 when the writer closes its end. The pause after each 16 KiB keeps the pipe
        // full, so that the writer blocks and can be interrupted.
        while ((n = ::read(fd, chunk, sizeof(chunk))) > 0) {
            received.append(chunk, static_cast<size_t>(n));
            ::usleep(200);
        }
        ::close(fd);
    });
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = onAlarm;  // no SA_RESTART: a blocked write returns short
    ::sigaction(SIGALRM, &sa, nullptr);
    // Fires every 500 microseconds, first after the same delay.
    struct itimerval every = {{0, 500}, {0, 500}};
    ::setitimer(ITIMER_REAL, &every, nullptr);

    LogCapture log;
    // newFile has to be false: a new file would take the place of the FIFO and the reader would
    // wait in vain.
    const int rc = CoDirectIO::write(path.c_str(), bytes.data(), bytes.size(), false, CoDirectIO::DISABLE, false, 0);
    struct itimerval off = {{0, 0}, {0, 0}};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    // The reader fills received, so it may be looked at only after the join.
    reader.join();
    EXPECT_EQ(0, rc);
    EXPECT_TRUE(bytes == received);
    bool partial = false;
    for (const auto& r : log.records())
        partial = partial || r.text.compare(0, 31, "Partially written chunk failed ") == 0;
    // Proves that short writes did happen. Without it a run with no interruption would pass and
    // show nothing about retries.
    EXPECT_TRUE(partial);
}

TEST(CoDirectIO, PartialWritesAreRetriedToCompletion)
{
    ScratchDir dir;
    VelorinTest::ChildResult r = VelorinTest::runChild(
        "CoDirectIOChild.DISABLED_PartialWritesComplete",
        {{"KZ_DIO_MAX_CHUNK_WRITE_RETRIES", "1000000"}, {kChildDirVar, dir.path()}});
    EXPECT_TRUE(r.exitedWith(0)) << r.output;
}

TEST(CoDirectIOChild, DISABLED_UnusableChunkSetting)
{
    const std::string path = childDir() + "/zero";
    // 100000 is 195 sectors and 160 bytes, so the write ends on a part of a sector.
    const std::string bytes = pattern(100000);
    EXPECT_EQ(0, CoDirectIO::write(path.c_str(), bytes.data(), bytes.size(), true, CoDirectIO::AUTO, false, 0));
    EXPECT_EQ(bytes, readFile(path));
}

TEST(CoDirectIO, UnusableSettingsKeepWorkingDefaults)
{
    ScratchDir dir;
    VelorinTest::ChildResult r = VelorinTest::runChild(
        "CoDirectIOChild.DISABLED_UnusableChunkSetting",
        {{"KZ_DIO_OPTIMAL_CHUNK_SIZE", "0"}, {"KZ_DIO_MAX_CHUNK_WRITE_RETRIES", "-3"}, {kChildDirVar, dir.path()}});
    EXPECT_TRUE(r.exitedWith(0)) << r.output;
}

// --- Other file systems ---------------------------------------------------------

TEST(CoDirectIO, FullFileSystemIsReported)
{
    ScratchDir dir;
    ::mkdir((dir / "mnt").c_str(), 0755);
    // Declared after dir and so destroyed before it, which matters as the mount point lies inside
    // dir. Where mounting is not possible the test is skipped.
    Mount tmpfs(dir / "mnt", "tmpfs", "size=1m");
    if (!tmpfs.ok())
        GTEST_SKIP() << tmpfs.why();
    const std::string path = dir / "mnt/big";
    const std::string bytes = pattern(2 << 20);
    Aligned source(bytes);
    // The 2 MiB cannot fit into 1 MiB on either path, and both must give the same error and
    // summary. newFile lets the second pass start without the remains of the first.
    for (CoDirectIO::EnableFlag flag : {CoDirectIO::AUTO, CoDirectIO::DISABLE}) {
        LogCapture log;
        EXPECT_EQ(ENOSPC, CoDirectIO::write(path.c_str(), source.data(), bytes.size(), true, flag, true, 0));
        EXPECT_TRUE(log.has(LEVEL_ERROR, "Unable to write 2097152 bytes to '" + path + "': " + errText(ENOSPC)));
    }
}

TEST(CoDirectIO, FileSystemThatRefusesDirectIOIsUsedBuffered)
{
    ScratchDir dir;
    ::mkdir((dir / "mnt").c_str(), 0755);
    Mount ramfs(dir / "mnt", "ramfs", nullptr);
    if (!ramfs.ok())
        GTEST_SKIP() << ramfs.why();
    const std::string path = dir / "mnt/frame";
    const std::string bytes = pattern(8192);
    // Address, size and offset all suit direct I/O, so it is the file system that refuses. This
    // shows when direct I/O is switched on for the file, before any data is written.
    Aligned source(bytes);
    LogCapture log;
    EXPECT_EQ(0, CoDirectIO::write(path.c_str(), source.data(), bytes.size(), true, CoDirectIO::AUTO, true, 0));
    EXPECT_TRUE(log.has(LEVEL_DEBUG, "Cannot enable direct I/O for file: '" + path + "' : " + errText(EINVAL) + " "));
    CoBuffer buffer(0, 0);
    size_t actual = 0;
    EXPECT_EQ(0, CoDirectIO::read(path.c_str(), buffer, actual, 0));
    EXPECT_EQ(bytes, std::string(buffer.data(), actual));
}

// On a device with 4096-byte sectors, 512-byte aligned transfers are refused
// by the kernel half-way, and both directions retry without direct I/O.
TEST(CoDirectIO, KernelRefusalFallsBackToBufferedIO)
{
    ScratchDir dir;
    ::mkdir((dir / "mnt").c_str(), 0755);
    Mount ext4(dir / "mnt", dir / "ext4.img", 16, "mkfs.ext4 -q -F -b 4096", 4096);
    if (!ext4.ok())
        GTEST_SKIP() << ext4.why();
    const std::string path = dir / "mnt/frame";
    const std::string bytes = pattern(64 * 1024);
    // Aligned for the device, and 64 KiB is a multiple of 4096, so this first write has no cause
    // to fall back.
    Aligned pageAligned(bytes, 0, 4096);
    {
        LogCapture log;
        EXPECT_EQ(0, CoDirectIO::write(path.c_str(), pageAligned.data(), bytes.size(), true, CoDirectIO::AUTO,
                                       true, 0));
        EXPECT_EQ(0u, residentPages(path));  // the device's own alignment: direct
        for (const auto& r : log.records())
            EXPECT_EQ(std::string::npos, r.text.find("Retrying without Direct IO")) << r.text;
    }
    {
        Aligned sectorOdd(bytes.substr(0, 512), 512, 4096);  // 512- but not 4096-aligned
        LogCapture log;
        // newFile is false to keep the rest of the file. Address, size and offset are multiples of
        // 512 but not of 4096, so they pass the library's own check and fail in the kernel.
        EXPECT_EQ(0, CoDirectIO::write(path.c_str(), sectorOdd.data(), 512, false, CoDirectIO::AUTO, true, 512));
        EXPECT_TRUE(log.has(LEVEL_DEBUG, "Write failed (512 bytes to " + path + ").Retrying without Direct IO"));
    }
    {
        Aligned target(std::string(512, '\0'), 512, 4096);
        LogCapture log;
        size_t actual = 0;
        // Reads bytes 1024 to 1535, just past the range overwritten above, so the original pattern
        // is still expected there.
        EXPECT_EQ(0, CoDirectIO::read(path.c_str(), target.data(), 512, actual, 1024));
        EXPECT_TRUE(log.has(LEVEL_DEBUG, "Read failed (" + errText(EINVAL) + ").  Retrying without Direct IO"));
        EXPECT_EQ(512u, actual);
        EXPECT_EQ(bytes.substr(1024, 512), std::string(target.data(), actual));
    }
    std::string expected = bytes;
    // Bytes 512 to 1023 now hold the first 512 bytes of the pattern. The rest must be as the first
    // write left it.
    expected.replace(512, 512, bytes.substr(0, 512));
    EXPECT_EQ(expected, readFile(path));
}

// --- Moving files -------------------------------------------------------------------

std::string thrownText(CoFilePath& from, const std::string& to)
{
    try {
        from.moveFile(CoFilePath(to));
    } catch (const CoException& e) {
        return e.what();
    }
    return "no throw";
}

TEST(CoFilePathMove, WithinOneFileSystemTheFileIsRelinked)
{
    ScratchDir dir;
    writeFile(dir / "a", "0123456789");
    struct stat before;
    ASSERT_EQ(0, ::stat((dir / "a").c_str(), &before));
    CoFilePath path(dir / "a");
    path.moveFile(CoFilePath(dir / "b"));
    EXPECT_EQ(dir / "b", path.getPath());
    struct stat after;
    ASSERT_EQ(0, ::stat((dir / "b").c_str(), &after));
    // An equal inode number means that the new name leads to the same file, with no bytes copied.
    EXPECT_EQ(before.st_ino, after.st_ino);  // not copied
    EXPECT_NE(0, ::access((dir / "a").c_str(), F_OK));

    // An existing target is not replaced.
    writeFile(dir / "c", "other");
    // A plain rename would silently replace "c". The error shows that it does not, and path must
    // still name "b" afterwards.
    EXPECT_EQ(errText(EEXIST), thrownText(path, dir / "c"));
    EXPECT_EQ(dir / "b", path.getPath());
    EXPECT_EQ("other", readFile(dir / "c"));
    EXPECT_EQ("0123456789", readFile(dir / "b"));
}

TEST(CoFilePathMove, AcrossFileSystemsTheBytesAreCopied)
{
    ScratchDir dir;
    ::mkdir((dir / "mnt").c_str(), 0755);
    Mount tmpfs(dir / "mnt", "tmpfs", "size=8m");
    if (!tmpfs.ok())
        GTEST_SKIP() << tmpfs.why();
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The sizes cover a short file, no data, a length of 3 bytes more than whole sectors (3145731)
    // and an exact multiple of 512.
    const Case cases[] = {
        {"ten", "0123456789"},
        {"empty", ""},
        {"large", pattern(3 * 1024 * 1024 + 3)},
        {"aligned", pattern(1 << 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir / (std::string("mnt/") + c.name);
        const std::string target = dir / c.name;
        writeFile(source, c.bytes);
        CoFilePath path(source);
        path.moveFile(CoFilePath(target));
        // After a successful move the object names the target and the source is gone, as with a
        // move inside one file system.
        EXPECT_EQ(target, path.getPath());
        EXPECT_EQ(c.bytes, readFile(target));
        EXPECT_NE(0, ::access(source.c_str(), F_OK));
    }
}

TEST(CoFilePathMove, FailedCopyKeepsTheSourceAndRemovesThePartialTarget)
{
    ScratchDir dir;
    ::mkdir((dir / "mnt").c_str(), 0755);
    Mount tmpfs(dir / "mnt", "tmpfs", "size=1m");
    if (!tmpfs.ok())
        GTEST_SKIP() << tmpfs.why();
    const std::string bytes = pattern(2 << 20);
    writeFile(dir / "src", bytes);
    CoFilePath path(dir / "src");
    // The copy runs out of space half-way, 2 MiB into 1 MiB. Source and path must be as before,
    // and the target must not remain as a truncated file.
    EXPECT_EQ(errText(ENOSPC), thrownText(path, dir / "mnt/dst"));
    EXPECT_EQ(dir / "src", path.getPath());
    EXPECT_EQ(bytes, readFile(dir / "src"));
    EXPECT_NE(0, ::access((dir / "mnt/dst").c_str(), F_OK));
}

} // namespace
