// The copy job: frames per task, tasks, merging of sub-jobs and the job
// details text; the XML helpers and job names of the submitter.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../../common/src/base/osal/tests/LogCapture.h"
#include "CoNetwork.h"
#include "CoTime.h"
#include "CoUmask.h"
#include "qoBIOJob.h"
#include "qoBIOSubJobClient.h"
#include "qoBIOUtil.h"

using Velorin::CoXmlWriter;

namespace {

// Everything but size and pixel format is fixed, so two results differ in nothing a case does not
// name.
FrameResolution res(unsigned width, unsigned height, PxlFormat format)
{
    return FrameResolution(width, height, 1.0, format, VIDEO_SCAN_PROGRESSIVE, CS_UNKNOWN);
}

// The resolution of a clip that is not there (no proxy).
const FrameResolution kNoClip(0, 0, 1.0, PF_UNKNOWN, VIDEO_SCAN_PROGRESSIVE, CS_UNKNOWN);

// The framestore number goes into the bits from 54 up and the running number below it: idRun(1, 0,
// 2) gives 0x0040000000000000 and 0x0040000000000001. A count of 0 gives an empty list.
std::vector<uint64_t> idRun(uint64_t framestore, uint64_t first, int count)
{
    std::vector<uint64_t> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(framestore << 54 | (first + static_cast<uint64_t>(i)));
    return ids;
}

// The details of a job, after the declaration's line.
std::string details(const qoBIOJob& job, int processingHost, int& tasks)
{
    std::ostringstream out;
    CoXmlWriter writer(out, CoXmlWriter::UTF8, 0, 0, "\t");
    job.writeDetails(writer, processingHost, tasks);
    const std::string text = out.str();
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    // The declaration is checked and then cut off by its length, so the returned text begins with
    // the newline that ended the declaration's line. The expected texts start with that newline
    // too.
    EXPECT_EQ(0u, text.find(declaration));
    return text.substr(declaration.size());
}

// The "User" line as the job writes it, from this process's own ids.
std::string userLine()
{
    // An effective user without a passwd entry gives an empty string, which the caller has to test
    // for. A group without an entry just loses its attribute.
    const passwd* pw = ::getpwuid(::geteuid());
    if (!pw)
        return std::string();
    std::string line = std::string("<User");
    if (const group* gr = ::getgrgid(::getegid()))
        line += std::string(" Group=\"") + gr->gr_name + "\"";
    line += " UserId=\"" + std::to_string(::geteuid()) + "\"";
    line += " GroupId=\"" + std::to_string(::getegid()) + "\"";
    char mask[8];
    // The mask is written in octal with a leading zero and at least two more digits: 022 gives
    // "022", 2 gives "002" and 0 gives "000".
    std::snprintf(mask, sizeof mask, "0%02o", Velorin::CoUmask::getInitial());
    line += std::string(" UMask=\"") + mask + "\">" + pw->pw_name + "</User>\n";
    return line;
}

// Builds the id list as the job details hold it: "i ", then a newline before ids 0, 64, 128 and so
// on, and a space before the others. An empty list is "i " alone.
std::string idText(const std::vector<uint64_t>& ids)
{
    std::string text = "i ";
    char buffer[24];
    // One id takes 19 characters and the terminator, which fits the 24-byte buffer.
    for (size_t i = 0; i < ids.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, "%c0x%016llx", i % 64 == 0 ? '\n' : ' ',
                      static_cast<unsigned long long>(ids[i]));
        text += buffer;
    }
    return text;
}

} // namespace

TEST(QoBIOFramesPerTask, PartExamples)
{
    struct Case {
        FrameResolution src, dst;
        int64_t srcBytes;
        int framesPerTask;
    };
    // The counts fit 60 MiB, 62914560 bytes, divided by the source and destination bytes of one
    // frame, with a begun frame counted. The first case has 2 x 12746752 bytes per frame, which
    // goes 2.47 times and gives 3; the fourth has 9331200 + 24883200, which goes 1.84 times and
    // gives 2.
    const Case cases[] = {
        {res(2048, 1556, PF_32_1010102_BE), res(2048, 1556, PF_32_1010102_BE), 12746752, 3},
        {res(720, 486, PF_24_3x8), res(720, 486, PF_24_3x8), 720 * 486 * 3, 30},
        {res(1920, 1080, PF_32_1010102_BE), res(1920, 1080, PF_32_1010102_BE), 1920 * 1080 * 4, 4},
        {res(1920, 1080, PF_36_3x12_KZ), res(1920, 1080, PF_96_3x32_FP_LE), 9331200, 2},
        {res(2048, 1556, PF_48_3x12_LE), res(2048, 1556, PF_48_3x16_FP_BE), 19120128, 2},
        // No picture at all: one frame per task.
        {kNoClip, kNoClip, 0, 1},
        // More than one task's bytes in one frame.
        {res(8192, 8192, PF_96_3x32_FP_BE), res(16, 16, PF_24_3x8), 805306368, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.srcBytes);
        EXPECT_EQ(c.srcBytes, transferFrameBytes(c.src));
        EXPECT_EQ(c.framesPerTask, computeFramesPerTask(c.src, c.dst));
    }
}

TEST(QoBIOFramesPerTask, HugeFramesOverflowNothing)
{
    // A server's clip format can name any 32-bit size: the byte counts and
    // their sum stay 64-bit and positive, and a task holds one frame.
    const FrameResolution huge = res(0xFFFFFFFFu, 0xFFFFFFFFu, PF_96_3x32_FP_LE);
    // The true product, about 2.2e20 bytes, is past the 64-bit range of about 9.2e18, so the count
    // has to stop at INT64_MAX.
    EXPECT_EQ(INT64_MAX, transferFrameBytes(huge));
    // Source and destination both count INT64_MAX here, so a plain signed addition of the two
    // would overflow.
    EXPECT_EQ(1, computeFramesPerTask(huge, huge));
    const FrameResolution wide = res(0xFFFFFFFFu, 1, PF_48_3x12_BE);  // 25.8 GB: past int
    EXPECT_GT(transferFrameBytes(wide), int64_t(INT32_MAX));
    EXPECT_EQ(1, computeFramesPerTask(wide, res(720, 486, PF_24_3x8)));
}

TEST(QoBIOFramesPerTask, UnexpectedFormatCountsSixBytesWithAWarning)
{
    // The capture has to exist before the call that logs the warning.
    VelorinTest::LogCapture log;
    const FrameResolution bgra = res(720, 486, PF_32_4x8_BGRA);
    EXPECT_EQ(720 * 486 * 6, transferFrameBytes(bgra));
    EXPECT_TRUE(log.has(Velorin::CoMsg::LEVEL_WARN, "Unexpected pixel format in Vardo transfer: 164"));
    // Twice 720 x 486 x 6 bytes: 14 frames of them make 60 MiB.
    EXPECT_EQ(15, computeFramesPerTask(bgra, bgra));
}

TEST(QoBIOJob, TasksPerSubJob)
{
    struct Case {
        int frames;
        FrameResolution resolution;
        int tasks;
    };
    const FrameResolution hd = res(1920, 1080, PF_32_1010102_BE);  // 4 frames per task
    const FrameResolution huge = res(0xFFFFFFFFu, 0xFFFFFFFFu, PF_96_3x32_FP_LE);  // 1 frame per task
    // The counts fit (frames - 1) / framesPerTask + 1 with division toward zero: 101 frames give
    // 100 / 4 + 1 = 26. The same rule explains the two empty jobs: -1 / 4 is 0, giving 1 task,
    // while -1 / 1 is -1, giving 0.
    const Case cases[] = {{100, hd, 25}, {101, hd, 26}, {4, hd, 1}, {5, hd, 2}, {1, hd, 1},
                          {0, hd, 1}, {3, huge, 3}, {0, huge, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        const std::vector<uint64_t> src = idRun(5, 0, c.frames), dst = idRun(6, 0, c.frames);
        qoBIOJob job;
        job.addVideoSubJob(QOFrameIdListRef(src), QOFrameIdListRef(dst), QOFrameIdListRef(nullptr, 0),
                           c.resolution, c.resolution, kNoClip, 3, 4, ConverterSettings());
        EXPECT_EQ(c.tasks, job.numTasks());
        // No case expects -5, so a writeDetails() that leaves the count unset is noticed.
        int total = -5;
        details(job, 0, total);
        EXPECT_EQ(c.tasks, total);
    }
}

namespace {

// Settings of one sub-job in the merge table.
struct SubJobSpec {
    // Lists left empty stand for a copy without that part; run() fills source and destination and
    // leaves the proxies empty.
    std::vector<uint64_t> src, dst, prx;
    FrameResolution resolution = res(720, 486, PF_24_3x8);
    ConverterSettings converter;
    int codecId = -1;
    std::string lut;
    int startFrame = 0;
    int frameCodeMode = 0;
    std::string tape;
    std::string colourSpace;
};

// The caller owns the returned sub-job. The values not taken from the spec are the same for both
// sides of a merge, so they cannot be what stops it.
qoBIOVideoSubJob* make(const SubJobSpec& s)
{
    return new qoBIOVideoSubJob(QOFrameIdListRef(s.src), QOFrameIdListRef(s.dst), QOFrameIdListRef(s.prx),
                                s.resolution, s.resolution, kNoClip, 3, 4, s.converter, s.codecId, s.lut,
                                s.startFrame, s.frameCodeMode, s.tape, 7, s.colourSpace);
}

// Source and destination ids share their running numbers and differ in the framestore bits alone.
// The other settings keep their defaults, so two runs on the same framestores can merge.
SubJobSpec run(uint64_t srcStore, uint64_t dstStore, uint64_t first, int count)
{
    SubJobSpec s;
    s.src = idRun(srcStore, first, count);
    s.dst = idRun(dstStore, first, count);
    return s;
}

// A sub-job of another class, the least the interface allows, for the case where merge() is handed
// something that is not a video sub-job.
class OtherSubJob : public virtual qoBIOSubJob {
public:
    qoBIOSubJob* clone() const override { return new OtherSubJob; }
    void writeXml(CoXmlWriter&, int) const override {}
    bool merge(const qoBIOSubJob&) override { return false; }
    int numTasks() const override { return 1; }
    void getAttachments(std::set<std::string>&) const override {}
};

} // namespace

TEST(QoBIOJob, MergeTable)
{
    struct Case {
        const char* what;
        SubJobSpec a, b;
        bool merges;
        // The frame count of the first sub-job afterwards. For a refused merge it is still 3,
        // which shows that a refusal changes nothing halfway.
        int framesAfter;
    };
    std::vector<Case> cases;
    cases.push_back({"contiguous ids of one framestore", run(1, 2, 0, 3), run(1, 2, 3, 4), true, 7});
    // Running numbers 0 to 2 and 100 to 101 leave a gap and still merge, since the framestore is
    // what has to agree.
    cases.push_back({"ids need not follow each other", run(1, 2, 0, 3), run(1, 2, 100, 2), true, 5});
    cases.push_back({"destination on another framestore", run(1, 2, 0, 3), run(1, 9, 3, 4), false, 3});
    cases.push_back({"source on another framestore", run(1, 2, 0, 3), run(8, 2, 3, 4), false, 3});
    {
        // From here on, a refused pair is the mergeable pair of the first case with one setting
        // changed, so the refusal can be put down to that setting.
        Case c{"other resolution", run(1, 2, 0, 3), run(1, 2, 3, 4), false, 3};
        c.b.resolution = res(720, 576, PF_24_3x8);
        cases.push_back(c);
    }
    {
        Case c{"other converter settings", run(1, 2, 0, 3), run(1, 2, 3, 4), false, 3};
        c.b.converter.param4 = 1;
        cases.push_back(c);
    }
    {
        Case c{"other codec", run(1, 2, 0, 3), run(1, 2, 3, 4), false, 3};
        c.b.codecId = 5;
        cases.push_back(c);
    }
    {
        Case c{"other LUT", run(1, 2, 0, 3), run(1, 2, 3, 4), false, 3};
        c.b.lut = "/luts/a.lut";
        cases.push_back(c);
    }
    {
        Case c{"other tape", run(1, 2, 0, 3), run(1, 2, 3, 4), false, 3};
        c.b.tape = "T2";
        cases.push_back(c);
    }
    {
        Case c{"other colour space", run(1, 2, 0, 3), run(1, 2, 3, 4), false, 3};
        c.b.colourSpace = "ACES";
        cases.push_back(c);
    }
    {
        Case c{"one empty destination list", run(1, 2, 0, 3), run(1, 2, 3, 4), false, 3};
        // One side has destinations and the other none, which cannot form one list matching the
        // sources. With both sides empty, further down, the merge goes through.
        c.b.dst.clear();
        cases.push_back(c);
    }
    {
        Case c{"one empty proxy list", run(1, 2, 0, 3), run(1, 2, 3, 4), false, 3};
        // The first piece has proxies and the second has none; the merged list would cover 3 of 7
        // frames.
        c.a.prx = idRun(3, 0, 3);
        cases.push_back(c);
    }
    {
        Case c{"both proxies, one framestore", run(1, 2, 0, 3), run(1, 2, 3, 4), true, 7};
        c.a.prx = idRun(3, 0, 3);
        c.b.prx = idRun(3, 3, 4);
        cases.push_back(c);
    }
    {
        Case c{"proxies on two framestores", run(1, 2, 0, 3), run(1, 2, 3, 4), false, 3};
        c.a.prx = idRun(3, 0, 3);
        c.b.prx = idRun(4, 3, 4);
        cases.push_back(c);
    }
    {
        Case c{"empty destination lists on both", run(1, 2, 0, 3), run(1, 2, 3, 4), true, 7};
        c.a.dst.clear();
        c.b.dst.clear();
        cases.push_back(c);
    }
    {
        Case c{"time codes that join", run(1, 2, 0, 3), run(1, 2, 3, 4), true, 7};
        // Frame code mode 2 makes the start frames count: 100 plus 3 frames is 103, where the
        // second piece begins. In mode 0 the first case merges although both pieces start at 0.
        c.a.frameCodeMode = c.b.frameCodeMode = 2;
        c.a.startFrame = 100;
        c.b.startFrame = 103;
        cases.push_back(c);
    }
    {
        Case c{"a time-code gap", run(1, 2, 0, 3), run(1, 2, 3, 4), false, 3};
        c.a.frameCodeMode = c.b.frameCodeMode = 2;
        c.a.startFrame = 100;
        // The first piece ends before 103, so a start of 104 leaves one time code out.
        c.b.startFrame = 104;
        cases.push_back(c);
    }
    {
        Case c{"other frame code mode", run(1, 2, 0, 3), run(1, 2, 3, 4), false, 3};
        c.b.frameCodeMode = 1;
        cases.push_back(c);
    }
    {
        // An empty second piece counts as merged although its framestores and converter differ,
        // and the first keeps its 3 frames.
        Case c{"nothing to take over", run(1, 2, 0, 3), run(8, 9, 0, 0), true, 3};
        c.b.converter.param1 = 7;  // settings do not matter then
        cases.push_back(c);
    }
    {
        // An empty list has no id to take a framestore from, so there is nothing to compare with.
        // The first piece ends up with the 4 frames of the second.
        Case c{"an empty first sub-job takes any list", run(1, 2, 0, 0), run(1, 2, 0, 4), true, 4};
        c.b.dst.clear();
        cases.push_back(c);
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // merge() alters the object it is called on, so each case gets a fresh pair.
        std::unique_ptr<qoBIOVideoSubJob> a(make(c.a)), b(make(c.b));
        EXPECT_EQ(c.merges, a->merge(*b));
        EXPECT_EQ(c.framesAfter, a->frameCount());
    }

    std::unique_ptr<qoBIOVideoSubJob> a(make(run(1, 2, 0, 3)));
    OtherSubJob other;
    EXPECT_FALSE(a->merge(other));
}

TEST(QoBIOJob, WriteDetailsMergesAndKeepsTheJob)
{
    // Three pieces: the first and the third join, the second lies on
    // another destination framestore.
    const std::vector<uint64_t> s1 = idRun(1, 0, 2), d1 = idRun(2, 0, 2);
    const std::vector<uint64_t> s2 = idRun(1, 2, 3), d2 = idRun(7, 2, 3);
    const std::vector<uint64_t> s3 = idRun(1, 5, 4), d3 = idRun(2, 5, 4);
    const FrameResolution hd = res(1920, 1080, PF_32_1010102_BE);
    const QOFrameIdListRef none(nullptr, 0);
    qoBIOJob job;
    job.addVideoSubJob(QOFrameIdListRef(s1), QOFrameIdListRef(d1), none, hd, hd, kNoClip, 3, 4, ConverterSettings());
    job.addVideoSubJob(QOFrameIdListRef(s2), QOFrameIdListRef(d2), none, hd, hd, kNoClip, 3, 4, ConverterSettings());
    job.addVideoSubJob(QOFrameIdListRef(s3), QOFrameIdListRef(d3), none, hd, hd, kNoClip, 3, 4, ConverterSettings());
    // At 4 frames per task, the pieces of 2, 3 and 4 frames take one task each.
    EXPECT_EQ(3, job.numTasks());

    int tasks = 0;
    const std::string text = details(job, 3, tasks);
    EXPECT_EQ(3, tasks);  // 6 frames in 2 tasks, 3 frames in 1
    // The task total is 3 with or without merging, so the sub-job count is what proves that two
    // pieces were joined.
    EXPECT_NE(std::string::npos, text.find("<SubJobsCount>2</SubJobsCount>\n"));
    const size_t first = text.find("<SubJob0>\n"), second = text.find("<SubJob1>\n");
    // These two must stop the test: substr() below would throw for a start of npos.
    ASSERT_NE(std::string::npos, first);
    ASSERT_NE(std::string::npos, second);
    EXPECT_EQ(std::string::npos, text.find("<SubJob2>"));
    // The ids of the third piece come straight after those of the first, in the order the pieces
    // were added.
    std::vector<uint64_t> merged = s1;
    merged.insert(merged.end(), s3.begin(), s3.end());
    const std::string firstPart = text.substr(first, second - first);
    EXPECT_NE(std::string::npos, firstPart.find("\t<FrameCount>6</FrameCount>\n"));
    EXPECT_NE(std::string::npos, firstPart.find("\t<SrcFrames>" + idText(merged) + "</SrcFrames>\n"));
    EXPECT_NE(std::string::npos, text.substr(second).find("\t<FrameCount>3</FrameCount>\n"));

    // The job's own sub-jobs are as they were: the same text again.
    int again = 0;
    // Merging must happen on copies. Were the job's own list changed, a second call would begin
    // from other pieces than the first did.
    EXPECT_EQ(text, details(job, 3, again));
    EXPECT_EQ(3, again);
}

TEST(QoBIOJob, GoldenDetailsOfACopy)
{
    // The job a clip copy builds: one video sub-job, converter defaults,
    // proxy type bytes 3 and 4.
    const std::vector<uint64_t> src = {0x0440000000000001ull, 0x0440000000000002ull};
    const std::vector<uint64_t> dst = {0x0444000000000101ull, 0x0444000000000102ull};
    const std::vector<uint64_t> prx = {0x0444000000000201ull};
    const FrameResolution film = res(2048, 1556, PF_32_1010102_BE);
    const FrameResolution proxy = res(1024, 778, PF_24_3x8);

    // User, group and mask depend on who runs the test, so this part of the expected text is
    // worked out and not fixed.
    const std::string user = userLine();
    ASSERT_FALSE(user.empty());
    const std::string head = "\n<MetaDataFormat>200</MetaDataFormat>\n" + user +
                             "<SubJobsCount>1</SubJobsCount>\n"
                             "<SubJob0>\n"
                             "\t<Operation>1</Operation>\n"
                             "\t<MetaDataFormat>200</MetaDataFormat>\n";
    // The text is split here because the processing host, when there is one, goes between head and
    // middle. ProxyType 262147 is 4 x 65536 + 3, the two type bytes in one number, and 3 frames
    // per task is the count for this film size.
    const std::string middle =
        "\t<ClientVersion>45</ClientVersion>\n"
        "\t<FrameCount>2</FrameCount>\n"
        "\t<ProxyType>262147</ProxyType>\n"
        "\t<NbFramesPerTask>3</NbFramesPerTask>\n"
        "\t<StartFrame>0</StartFrame>\n"
        "\t<FrameCodeMode>0</FrameCodeMode>\n"
        "\t<SrcFrames>i \n0x0440000000000001 0x0440000000000002</SrcFrames>\n"
        "\t<DstFrames>i \n0x0444000000000101 0x0444000000000102</DstFrames>\n";
    // The codec id -1 appears as its unsigned 32-bit value, 4294967295. The ratio 1.316195 is 2048
    // / 1556, and the proxy's 1024 / 778 gives the same.
    const std::string tail =
        "\t<Converter>3,2,1,0,0,1,-1,-1</Converter>\n"
        "\t<CodecID>4294967295</CodecID>\n"
        "\t<SrcFormat>2048,1556,30,1.316195,2</SrcFormat>\n"
        "\t<DstFormat>2048,1556,30,1.316195,2</DstFormat>\n";
    // The sub-job was given no LUT, tape or colour space, and their elements are missing
    // altogether, while the two file formats are written empty.
    const std::string end =
        "\t<LinkCriteria>7</LinkCriteria>\n"
        "\t<DstFileFormat></DstFileFormat>\n"
        "\t<ProxyFileFormat></ProxyFileFormat>\n"
        "</SubJob0>\n";

    {
        qoBIOJob job;
        job.addVideoSubJob(QOFrameIdListRef(src), QOFrameIdListRef(dst), QOFrameIdListRef(prx), film, film,
                           proxy, 3, 4, ConverterSettings());
        int tasks = 0;
        EXPECT_EQ(head + "\t<ProcessingHost>17</ProcessingHost>\n" + middle +
                      "\t<ProxyFrames>i \n0x0444000000000201</ProxyFrames>\n" + tail +
                      "\t<ProxyFormat>1024,778,24,1.316195,2</ProxyFormat>\n" + end,
                  details(job, 17, tasks));
        // Two frames fit into one task of three.
        EXPECT_EQ(1, tasks);
    }
    {
        // Without a proxy; processing host -1 leaves the host out.
        qoBIOJob job;
        job.addVideoSubJob(QOFrameIdListRef(src), QOFrameIdListRef(dst), QOFrameIdListRef(std::vector<uint64_t>()),
                           film, film, kNoClip, 3, 4, ConverterSettings());
        int tasks = 0;
        // Without proxies the id list is just its "i " prefix and the format has no size, but
        // ProxyType in the middle part stays 262147.
        EXPECT_EQ(head + middle + "\t<ProxyFrames>i </ProxyFrames>\n" + tail +
                      "\t<ProxyFormat>0,0,PF_UNKNOWN,1.000000,2</ProxyFormat>\n" + end,
                  details(job, -1, tasks));
        EXPECT_EQ(1, tasks);
    }
}

TEST(QoBIOJob, OptionalElementsAndAttachments)
{
    const std::vector<uint64_t> src = idRun(1, 0, 1);
    // Every optional setting is filled in, with characters that XML has to escape in the LUT path
    // and the tape name.
    qoBIOVideoSubJob job(QOFrameIdListRef(src), QOFrameIdListRef(nullptr, 0), QOFrameIdListRef(nullptr, 0),
                         kNoClip, kNoClip, kNoClip, 1, 0, ConverterSettings(), 12, "/luts/a<b>.lut", 90000, 3,
                         "Tape & 1", 5, "ACES");
    std::ostringstream out;
    CoXmlWriter writer(out, CoXmlWriter::UTF8, 1, 0, "");
    job.writeXml(writer, 0);
    const std::string text = out.str();
    // Host 0 is a real host and is written; -1 is the value that leaves the element out.
    EXPECT_NE(std::string::npos, text.find("<ProcessingHost>0</ProcessingHost>\n"));
    EXPECT_NE(std::string::npos, text.find("<ProxyType>1</ProxyType>\n"));
    EXPECT_NE(std::string::npos, text.find("<StartFrame>90000</StartFrame>\n<FrameCodeMode>3</FrameCodeMode>\n"));
    EXPECT_NE(std::string::npos, text.find("<CodecID>12</CodecID>\n"));
    // Searching for the elements as one string checks their order and that nothing stands between
    // them, as well as the escapes for <, > and &.
    EXPECT_NE(std::string::npos,
              text.find("<ProxyFormat>0,0,PF_UNKNOWN,1.000000,2</ProxyFormat>\n"
                        "<LUTCTFilename>/luts/a&lt;b&gt;.lut</LUTCTFilename>\n"
                        "<TapeName>Tape &amp; 1</TapeName>\n"
                        "<LinkCriteria>5</LinkCriteria>\n"
                        "<ColorSpaceID>ACES</ColorSpaceID>\n"
                        "<DstFileFormat></DstFileFormat>\n"));
    std::set<std::string> attachments;
    job.getAttachments(attachments);
    // The attachment is the plain path, without the escapes used in the XML.
    EXPECT_EQ(std::set<std::string>{"/luts/a<b>.lut"}, attachments);

    // A clone carries every setting.
    std::unique_ptr<qoBIOSubJob> copy(job.clone());
    // A fresh stream and writer with the same arguments start from the same state, so a difference
    // in the texts can come from the clone alone.
    std::ostringstream again;
    CoXmlWriter second(again, CoXmlWriter::UTF8, 1, 0, "");
    copy->writeXml(second, 0);
    EXPECT_EQ(text, again.str());
}

TEST(QoBIOJob, SwapBytes32)
{
    unsigned char bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Ten bytes hold two whole 32-bit words, which are reversed; the two bytes left over stay as
    // they are.
    qoSwapBytes32(bytes, 10);
    const unsigned char swapped[] = {4, 3, 2, 1, 8, 7, 6, 5, 9, 10};
    EXPECT_EQ(0, std::memcmp(bytes, swapped, sizeof bytes));
    unsigned char small[] = {1, 2, 3};
    // Fewer than four bytes make no word, so nothing moves.
    qoSwapBytes32(small, 3);
    EXPECT_EQ(1, small[0]);
    EXPECT_EQ(3, small[2]);
}

TEST(QoBIOUtil, IdElementBreaksLinesEvery64Ids)
{
    // One id more than a line holds, so that the second line begins with the last id.
    std::vector<uint64_t> ids;
    for (uint64_t i = 0; i < 65; ++i)
        ids.push_back(i);
    std::ostringstream out;
    // Without the declaration the output is the element alone and can be compared whole.
    CoXmlWriter writer(out, CoXmlWriter::UTF8, 0, CoXmlWriter::FLAG_NO_DECLARATION, "\t");
    qoXmlWriteElement(writer, "Ids", ids.data(), 65);
    std::string expected = "<Ids>";
    for (int i = 0; i < 65; ++i) {
        char buffer[24];
        // This element has no "i " prefix, unlike the frame lists of the job. The last id, 64, is
        // written as 0x0000000000000040 after a newline.
        std::snprintf(buffer, sizeof buffer, "%c0x%016x", i % 64 == 0 ? '\n' : ' ', i);
        expected += buffer;
    }
    EXPECT_EQ(expected + "</Ids>\n", out.str());
    // The newlines stand before ids 0 and 64. The one after the closing tag is added in the
    // comparison and is not part of this string.
    EXPECT_EQ(2, std::count(expected.begin(), expected.end(), '\n'));
}

TEST(QoBIOUtil, SanitizeJobText)
{
    struct Case {
        const char* text;
        bool forName;
        const char* result;
    };
    const Case cases[] = {
        {"a/b:c?", true, "abc"},
        {"x:y", false, "x:y"},
        {"\"*/:<>?\\|", true, ""},
        {"\"*/:<>?\\|", false, "\"*/:<>?\\|"},
        {"tab\there\nnew", false, "tabherenew"},
        {"\x7f~ ", true, "\x7f~ "},
        {"caf\xc3\xa9", true, "caf"},  // bytes above 0x7F go (C locale: the text ends there)
        {"\xe9\xe8", false, ""},
        {"", true, ""},
        {nullptr, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(c.result, sanitizeJobText(c.text, c.forName));
    }
}

TEST(QoBIOUtil, GeneratedNamesOfOneSecondAreNumbered)
{
    Velorin::CoNetwork::Guard network;
    // The zeroed buffer and the size less one keep the name terminated even if it is cut short.
    char host[256] = {};
    ASSERT_EQ(0, ::gethostname(host, sizeof host - 1));
    // The name is the prefix, the host, and two groups of three two-digit numbers, the first
    // joined by dashes and the second by dots.
    const std::regex form(std::string("Vardo_") + host + "_[0-9]{2}-[0-9]{2}-[0-9]{2}_[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}");

    // Three names within one second; try again should a second end between
    // them (bounded).
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The clock counts microseconds; the division leaves whole seconds, the unit within which
        // names are numbered.
        const uint64_t second = Velorin::CoTime::getTime() / 1000000;
        std::string a, b, c, other;
        generateJobName("Vardo", a);
        generateJobName("Vardo", b);
        generateJobName("Vardo", c);
        generateJobName("Other", other);
        // The numbering can be judged only if all four names fell into one second, so the second
        // is read again after the last of them.
        if (Velorin::CoTime::getTime() / 1000000 != second)
            continue;
        EXPECT_TRUE(std::regex_match(a, form)) << a;
        // The first name has no number and the repeats count from 1.
        EXPECT_EQ(a + "(1)", b);
        EXPECT_EQ(a + "(2)", c);
        EXPECT_EQ(0u, other.find("Other_"));
        // Another prefix makes another name, so it starts without a number although three names
        // were already made in this second.
        EXPECT_EQ(std::string::npos, other.find('('));
        return;
    }
    FAIL() << "no three names within one second";
}
