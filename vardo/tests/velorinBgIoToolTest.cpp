// velorin_bg_io_tool: the clip-format step, and the built program against
// the test service in a network namespace (request log, job node, output
// and exit status).
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../../common/src/base/osal/tests/LogCapture.h"
#include "CoException.h"
#include "CoUmask.h"
#include "FrameResolution.h"
#include "VelorinTypes.h"
#include "bgIoTestWorld.h"
#include "qoConverter.h"
#include "velorin_bio.h"

using BgIoTest::ToolRun;
using BgIoTest::World;
using VelorinTest::NodeTree;

namespace {

// The defaults form a format that the conversion accepts for a matching tag and depth, so a case
// spells out just the properties it varies. The last two strings stay empty and the 25.0f is
// fixed, since no case here depends on them.
VelorinClipFormat clipFormat(const char* tag, int bits, int channels = 3,
                             VelorinClipFormat::ScanFormat scan = VelorinClipFormat::SCAN_FORMAT_PROGRESSIVE,
                             int width = 2048, int height = 1556, float ratio = 1.0f)
{
    return VelorinClipFormat(width, height, bits, channels, 25.0f, ratio, scan, tag, "", "");
}

} // namespace

// Runs clipFormatToResolution over tag and depth pairs with fixed geometry, then over scan formats
// with one fixed pixel format, so a failing row points at a single property.
TEST(BgIoClipFormat, PixelFormatTable)
{
    struct Case {
        const char* tag;
        int bits;
        PxlFormat format;
    };
    // Tag and depth decide together. At 48 bits "rgb" gives PF_48_3x12_BE, "rgb_le", "dpx", "sgi"
    // and "iff" give PF_48_3x12_LE, and the float tags and "exr" give a 3x16_FP format. Depths 30
    // and 32 end in the same PF_32_1010102_BE, even for a tag ending in "_le".
    const Case cases[] = {
        {"rgb_le", 24, PF_24_3x8},          {"rgb_le", 30, PF_32_1010102_BE}, {"rgb_le", 32, PF_32_1010102_BE},
        {"rgb_le", 36, PF_36_3x12_KZ},      {"rgb_le", 48, PF_48_3x12_LE},    {"rgb", 24, PF_24_3x8},
        {"rgb", 32, PF_32_1010102_BE},      {"rgb", 36, PF_36_3x12_KZ},       {"rgb", 48, PF_48_3x12_BE},
        {"rgb_float_le", 48, PF_48_3x16_FP_LE}, {"rgb_float", 48, PF_48_3x16_FP_BE},
        {"exr", 48, PF_48_3x16_FP_LE},      {"dpx", 48, PF_48_3x12_LE},       {"dpx", 30, PF_32_1010102_BE},
        {"frw", 24, PF_24_3x8},             {"jpg", 36, PF_36_3x12_KZ},       {"pict", 24, PF_24_3x8},
        {"picio", 24, PF_24_3x8},           {"sgi", 48, PF_48_3x12_LE},       {"pic", 24, PF_24_3x8},
        {"tga", 24, PF_24_3x8},             {"iff", 48, PF_48_3x12_LE},       {"tif", 32, PF_32_1010102_BE},
        {"rla", 24, PF_24_3x8},             {"psd", 24, PF_24_3x8},           {"cin", 30, PF_32_1010102_BE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.bits));
        // The size and scan checks are repeated for each row because no tag may change them: 2048
        // by 1556 progressive goes in and must come out.
        const FrameResolution r = clipFormatToResolution(clipFormat(c.tag, c.bits), "clip");
        EXPECT_EQ(c.format, r.pixelFormat());
        EXPECT_EQ(2048u, r.width());
        EXPECT_EQ(1556u, r.height());
        EXPECT_EQ(VIDEO_SCAN_PROGRESSIVE, r.scanFormat());
    }

    // Scan formats and the pixel ratio.
    struct Scan {
        VelorinClipFormat::ScanFormat scan;
        VideoScanFormat video;
    };
    // Odd and even are folded together: what survives the conversion is which field comes first,
    // so four clip values map to two video values.
    const Scan scans[] = {{VelorinClipFormat::SCAN_FORMAT_FIELD_1_ODD, VIDEO_SCAN_FIELD_1_FIRST},
                          {VelorinClipFormat::SCAN_FORMAT_FIELD_1_EVEN, VIDEO_SCAN_FIELD_1_FIRST},
                          {VelorinClipFormat::SCAN_FORMAT_FIELD_2_ODD, VIDEO_SCAN_FIELD_2_FIRST},
                          {VelorinClipFormat::SCAN_FORMAT_FIELD_2_EVEN, VIDEO_SCAN_FIELD_2_FIRST}};
    for (const Scan& s : scans) {
        const FrameResolution r = clipFormatToResolution(clipFormat("rgb", 24, 3, s.scan, 720, 486, 0.9f), "c");
        EXPECT_EQ(s.video, r.scanFormat());
        // The ratio goes in as the float 0.9f, which is about 2.4e-8 away from the double 0.9. The
        // tolerance of 1e-6 absorbs that, where an exact comparison would fail.
        EXPECT_NEAR(0.9, r.pixelRatio(), 1e-6);
    }
}

// Each row must throw CoException with the given text. The rows also fix where the clip's name is
// reported: in the log for some refusals, in the exception's expert data for others.
TEST(BgIoClipFormat, Refusals)
{
    struct Case {
        VelorinClipFormat format;
        const char* text;
        bool posted;  // "Clip %s has unsupported format" at error level first
    };
    // Depth is judged per tag: "exr" is refused at 32 bits though the table above accepts it at
    // 48. Tags are case sensitive, so "RGB" fails where "rgb" at 24 bits passes. The row with four
    // channels uses a depth that is valid for three, so the channel count alone causes its
    // refusal.
    const Case cases[] = {
        {clipFormat("rgb_float", 24), "Invalid clip format: Unsupported frame depth", false},
        {clipFormat("exr", 32), "Invalid clip format: Unsupported frame depth", false},
        {clipFormat("rgb", 16), "Invalid clip format: Unsupported frame depth", false},
        {clipFormat("yuv", 24), "Invalid clip format: Unsupported frame depth", false},
        {clipFormat("RGB", 24), "Invalid clip format: Unsupported frame depth", false},
        {clipFormat("rgb", 32, 4), "Invalid clip format: Unsupported number of pixel channels", true},
        {clipFormat("rgb", 24, 3, VelorinClipFormat::SCAN_FORMAT_UNKNOWN), "Invalid scan format", false},
        {clipFormat("rgb", 24, 3, VelorinClipFormat::NUM_SCAN_FORMATS), "Invalid scan format", false},
        {clipFormat("rgb", 24, 3, VelorinClipFormat::SCAN_FORMAT_PROGRESSIVE, 720, 0),
         "Invalid clip format: Frame height is zero.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Declared inside the loop so that each row looks at a capture of its own; a message
        // posted for an earlier row must not satisfy this one.
        VelorinTest::LogCapture log;
        try {
            clipFormatToResolution(c.format, "clip-7");
            // Reached only when the conversion returns normally, which would otherwise let the row
            // pass without checking its text.
            ADD_FAILURE() << "no exception";
        } catch (const Velorin::CoException& e) {
            EXPECT_STREQ(c.text, e.what());
            // An unsupported depth carries the clip's name in the exception, which is why these
            // rows have posted set to false.
            if (std::string(c.text) == "Invalid clip format: Unsupported frame depth") {
                EXPECT_STREQ("Clip clip-7 has unsupported format", e.expertData());
            }
        }
        // Compared with the flag rather than just expected, so rows with posted false also prove
        // that the message was not logged.
        EXPECT_EQ(c.posted, log.has(Velorin::CoMsg::LEVEL_ERROR, "Clip clip-7 has unsupported format"));
    }
}

// ---------------------------------------------------------------- the program

namespace {

// The size is consistent with the rest: 2048 * 1556 pixels * 4 bytes = 12746752. Change it along
// with width, height or bpp. With the "dpx" tag this is the format that the job details show as
// "2048,1556,30,1.316195,2", where 1.316195 is 2048 / 1556.
NodeTree::Format film()
{
    NodeTree::Format f;
    f.width = "2048";
    f.height = "1556";
    f.bpp = "32";
    f.channels = "3";
    f.size = "12746752";
    f.ratio = "1";
    f.tag = "dpx";
    f.scan = "4";
    return f;
}

// Half of film() in each direction at three bytes a pixel: 1024 * 778 * 3 = 2390016. Channels and
// ratio keep the defaults of NodeTree::Format. The shape is the same, so the job details show
// 1.316195 for it too.
NodeTree::Format proxyFormat()
{
    NodeTree::Format f;
    f.width = "1024";
    f.height = "778";
    f.bpp = "24";
    f.size = "2390016";
    f.tag = "rgb";
    f.scan = "4";
    return f;
}

// Frame-id texts as servers write them (hexadecimal without a prefix): the
// framestore in the top ten bits.
std::vector<std::string> frameTexts(unsigned framestore, unsigned first, int count)
{
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        char buffer[32];
        // The cast comes before the shift because shifting a 32-bit unsigned by 54 is undefined.
        // Framestore 16 with first 1 gives 16 << 54 | 1, printed as "400000000000001"; framestore
        // 17 with 0x101 gives "440000000000101". The job details later show these ids padded to
        // sixteen digits.
        std::snprintf(buffer, sizeof buffer, "%llx",
                      static_cast<unsigned long long>(framestore) << 54 | (first + static_cast<unsigned>(i)));
        texts.push_back(buffer);
    }
    return texts;
}

// Builds the line that the tool is expected to write about its user, from the effective ids of the
// test process. It therefore holds as long as the tool runs under the same ids.
std::string userLine()
{
    // Null for a user id without a password entry; the element then has an empty name. In the same
    // way the Group attribute is left out for a group id without an entry.
    const passwd* pw = ::getpwuid(::geteuid());
    std::string line = "<User";
    if (const group* gr = ::getgrgid(::getegid()))
        line += std::string(" Group=\"") + gr->gr_name + "\"";
    line += " UserId=\"" + std::to_string(::geteuid()) + "\" GroupId=\"" + std::to_string(::getegid()) + "\"";
    char mask[8];
    // The leading 0 is literal and the mask has at least two octal digits: a mask of octal 22
    // becomes "022" and a mask of zero becomes "000".
    std::snprintf(mask, sizeof mask, "0%02o", Velorin::CoUmask::getInitial());
    return line + " UMask=\"" + mask + "\">" + (pw ? pw->pw_name : "") + "</User>\n";
}

// A source of two frames on framestore 16 and a destination on 17.
struct Clips {
    // Node ids as addClip returned them, ready for the command line. prx stays empty when no proxy
    // clip was asked for.
    std::string src, dst, prx;
};

// A prxFrames of 0 still creates a proxy clip, one without frames; a negative number creates none.
// Destination and proxy share framestore 17, so their frame numbers start apart, at 0x101 and
// 0x201. The ranges would meet at 257 destination frames, far above what the tests use.
Clips addClips(World& world, int srcFrames = 2, int dstFrames = 2, int prxFrames = 0)
{
    Clips c;
    c.src = world.addClip("Src", film(), frameTexts(16, 1, srcFrames));
    c.dst = world.addClip("Dst", film(), frameTexts(17, 0x101, dstFrames));
    if (prxFrames >= 0)
        c.prx = world.addClip("Prx", proxyFormat(), frameTexts(17, 0x201, prxFrames));
    return c;
}

// Lower-case letters name the source side and upper-case ones the destination side. The manager's
// address must stay the last element, because RefusedManagerPort replaces args.back().
std::vector<std::string> copyArgs(const World& world, const Clips& c)
{
    return {"-c", c.src, "-C", c.dst, "-h", world.id(), "-H", world.id(), "-m", world.id()};
}

const char* const kSuccess = "Job successfully submitted to the Orvantis manager.\n";

// The requests that matter here, in order.
std::vector<std::string> jobTraffic(const World& world)
{
    // Other requests are dropped, so the expected sequences do not depend on what else the client
    // sends while it connects.
    std::vector<std::string> out;
    for (const std::string& m : world.methods())
        if (m == "Ping" || m == "GetClipFormatEx" || m == "GetDisplayName" || m == "GetDisplayNameEx" ||
            m == "GetFramesEx" || m == "CreateNodeEx" || m == "SetMetaData" || m == "DestroyNode")
            out.push_back(m);
    return out;
}

} // namespace

// Runs the same copy twice in one world, without and with a proxy, and compares the output, the
// request order and the metadata of the new job with complete expected texts.
TEST(BgIoTool, CopyWithAndWithoutProxy)
{
    World world;
    BGIO_WORLD_OR_SKIP(world);
    // The proxy clip has one frame against two in the copy. The tool accepts that, and FrameCount
    // stays 2 while ProxyFrames lists the single id.
    const Clips clips = addClips(world, 2, 2, 1);
    const std::string id = world.id();

    // The expected details for both runs, with PROXY and PROXYFORMAT as placeholders filled in per
    // case. ProcessingHost is 17 because no -p is given and the destination's frame ids carry 17
    // in their top ten bits.
    const std::string details =
        "\n<MetaDataFormat>200</MetaDataFormat>\n" + userLine() +
        "<SubJobsCount>1</SubJobsCount>\n"
        "<SubJob0>\n"
        "\t<Operation>1</Operation>\n"
        "\t<MetaDataFormat>200</MetaDataFormat>\n"
        "\t<ProcessingHost>17</ProcessingHost>\n"
        "\t<ClientVersion>45</ClientVersion>\n"
        "\t<FrameCount>2</FrameCount>\n"
        "\t<ProxyType>262147</ProxyType>\n"
        "\t<NbFramesPerTask>3</NbFramesPerTask>\n"
        "\t<StartFrame>0</StartFrame>\n"
        "\t<FrameCodeMode>0</FrameCodeMode>\n"
        "\t<SrcFrames>i \n0x0400000000000001 0x0400000000000002</SrcFrames>\n"
        "\t<DstFrames>i \n0x0440000000000101 0x0440000000000102</DstFrames>\n"
        "\t<ProxyFrames>PROXY</ProxyFrames>\n"
        "\t<Converter>3,2,1,0,0,1,-1,-1</Converter>\n"
        "\t<CodecID>4294967295</CodecID>\n"
        "\t<SrcFormat>2048,1556,30,1.316195,2</SrcFormat>\n"
        "\t<DstFormat>2048,1556,30,1.316195,2</DstFormat>\n"
        "\t<ProxyFormat>PROXYFORMAT</ProxyFormat>\n"
        "\t<LinkCriteria>7</LinkCriteria>\n"
        "\t<DstFileFormat></DstFileFormat>\n"
        "\t<ProxyFileFormat></ProxyFileFormat>\n"
        "</SubJob0>\n";

    struct Case {
        bool proxy;
        const char* proxyFrames;
        const char* proxyFormat;
        const char* descriptionEnd;
    };
    const Case cases[] = {
        {false, "i ", "0,0,PF_UNKNOWN,1.000000,2", "&apos;"},
        {true, "i \n0x0440000000000201", "1024,778,24,1.316195,2", "&apos; with proxy generation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proxy ? "with proxy" : "without proxy");
        world.service().clearLog();
        std::vector<std::string> args = copyArgs(world, clips);
        if (c.proxy) {
            args.push_back("-P");
            args.push_back(clips.prx);
        }
        args.push_back("-j");
        // The slash, colon and question mark are not kept in a job name, so the second run must
        // create "copywithproxy".
        args.push_back(c.proxy ? "copy/with:proxy?" : "copy");
        const ToolRun run = world.run(args);
        EXPECT_EQ(0, run.exitCode) << run.output;
        const std::string name = c.proxy ? "copywithproxy" : "copy";
        EXPECT_NE(std::string::npos,
                  run.output.find("Submitting job '" + name + "' to 1 Orvantis Server(s): .\n")) << run.output;
        EXPECT_NE(std::string::npos, run.output.find(kSuccess)) << run.output;

        // Each clip is asked for its format, name and frames, source first and the proxy last.
        // Ping follows only then, so a clip that cannot be read is noticed before the manager is
        // contacted.
        std::vector<std::string> expected = {"GetClipFormatEx", "GetDisplayName", "GetFramesEx",
                                             "GetClipFormatEx", "GetDisplayName", "GetFramesEx"};
        if (c.proxy)
            expected.insert(expected.end(), {"GetClipFormatEx", "GetDisplayName", "GetFramesEx"});
        expected.insert(expected.end(), {"Ping", "CreateNodeEx", "SetMetaData", "SetMetaData"});
        std::vector<std::string> traffic = jobTraffic(world);
        // The display name may be fetched with either request; both are counted as one so that the
        // comparison accepts either.
        for (std::string& m : traffic)
            if (m == "GetDisplayNameEx")
                m = "GetDisplayName";
        EXPECT_EQ(expected, traffic);

        // The job node: its name, the information XML given at creation,
        // then "xmlDetails" and last "state".
        const std::vector<std::string> jobs = world.jobs();
        // An assertion that ends the test, because back() on an empty list is undefined. Jobs pile
        // up over the runs in one world, so the last one belongs to this run.
        ASSERT_FALSE(jobs.empty());
        const NodeTree::Node job = world.tree().node(jobs.back());
        EXPECT_EQ(name, job.name);
        EXPECT_EQ("JOB", job.extTypeText);
        const std::string info = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<description>Copy clip &apos;Src&apos; from host &apos;" + id +
                                 "&apos; to &apos;Dst&apos; on host &apos;" + id + c.descriptionEnd +
                                 "</description>\n"
                                 "<numTasks>1</numTasks>\n"
                                 "<servers></servers>\n"
                                 "<serverCount>1</serverCount>\n"
                                 "<pluginName>Vardo</pluginName>\n"
                                 "<priority>50</priority>\n";
        // A node without the stream compares as "(none)", which gives a readable failure where
        // at() would throw.
        EXPECT_EQ(info, job.metadata.count("info") ? job.metadata.at("info") : std::string("(none)"));

        std::string golden = details;
        // The lengths 11 and 5 are those of the placeholders. PROXY is also the start of
        // PROXYFORMAT, but find returns the first match, and ProxyFrames stands before ProxyFormat
        // in the text.
        golden.replace(golden.find("PROXYFORMAT"), 11, c.proxyFormat);
        golden.replace(golden.find("PROXY"), 5, c.proxyFrames);
        const std::vector<World::MetaWrite> writes = world.writes();
        // Guards the index below: with fewer than two writes, size() - 2 would wrap around to a
        // huge number.
        ASSERT_LE(2u, writes.size());
        const World::MetaWrite& d = writes[writes.size() - 2];
        const World::MetaWrite& s = writes.back();
        EXPECT_EQ(jobs.back(), d.node);
        EXPECT_EQ("xmlDetails", d.stream);
        EXPECT_EQ(golden, d.text);
        // The state must be the very last write. By the time the node says "waiting" its details
        // are already there for whoever picks the job up.
        EXPECT_EQ(jobs.back(), s.node);
        EXPECT_EQ("state", s.stream);
        EXPECT_EQ("waiting", s.text);
    }
}

TEST(BgIoTool, NoticeFollowsTheToolsOwnFilter)
{
    World world;
    BGIO_WORLD_OR_SKIP(world);
    const Clips clips = addClips(world);
    // The library lowers its own filter to "user" when it starts: the
    // tool's notice shows all the same, and goes with KZ_MSG_LEVEL=user.
    const ToolRun shown = world.run(copyArgs(world, clips));
    EXPECT_EQ(0, shown.exitCode) << shown.output;
    // No -j is given, so the name is a generated one. Only its "Vardo_" prefix can be predicted,
    // hence the two partial matches around the variable part.
    EXPECT_NE(std::string::npos, shown.output.find("Submitting job 'Vardo_")) << shown.output;
    EXPECT_NE(std::string::npos, shown.output.find("' to 1 Orvantis Server(s): .\n")) << shown.output;

    const ToolRun quiet = world.run(copyArgs(world, clips), {"KZ_MSG_LEVEL=user"});
    EXPECT_EQ(0, quiet.exitCode) << quiet.output;
    EXPECT_EQ(std::string::npos, quiet.output.find("Submitting job")) << quiet.output;
    // The success line does not go through the filter that hides the notice: a quiet run still
    // says that the job was submitted.
    EXPECT_NE(std::string::npos, quiet.output.find(kSuccess)) << quiet.output;
}

// Makes the submission fail at three successive steps: creating the node, writing its details,
// writing its state. The last two fail when a node already exists, so the tool has to take it away
// again.
TEST(BgIoTool, FaultsLeaveNoJob)
{
    World world;
    BGIO_WORLD_OR_SKIP(world);
    const Clips clips = addClips(world);
    struct Case {
        const char* what;
        // Deferred in a function because a fault may be armed only when its row runs. The lambdas
        // refer to the local world and must not outlive it.
        std::function<void()> arm;
        std::string text;
    };
    const Case cases[] = {
        {"creation", [&] { world.service().setFault("CreateNodeEx", VelorinTest::TestService::FAULT_ERROR_REPLY, -1, "no room for jobs"); },
         "Cannot create job j: no room for jobs"},
        {"details", [&] { world.failStream("xmlDetails", "details refused"); },
         "Cannot set job details: details refused"},
        {"state", [&] { world.failStream("state", "state refused"); }, "Cannot set job state: state refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Everything from the previous row is cleared before arming. A creation fault left in
        // place would stop the run before the details are written, and an old log would blur the
        // check for DestroyNode.
        world.service().clearFaults();
        world.clearStreamFaults();
        world.service().clearLog();
        c.arm();
        std::vector<std::string> args = copyArgs(world, clips);
        args.insert(args.end(), {"-j", "j"});
        const ToolRun run = world.run(args);
        EXPECT_EQ(1, run.exitCode) << run.output;
        // Posted by the submitter, then by the builder, then by main.
        EXPECT_NE(std::string::npos,
                  run.output.find(c.text + "\nFailed job submission to " + world.id() + "\n" + c.text + "\n"))
            << run.output;
        EXPECT_EQ(std::string::npos, run.output.find("successfully")) << run.output;
        EXPECT_TRUE(world.jobs().empty());
        const std::vector<std::string> traffic = jobTraffic(world);
        // DestroyNode has to be the last relevant request, not merely present, so nothing more is
        // sent for a node that was removed.
        const bool destroyed = !traffic.empty() && traffic.back() == "DestroyNode";
        // A refused creation leaves no node behind, so that row expects no DestroyNode; the other
        // two require it.
        EXPECT_EQ(std::string(c.what) != "creation", destroyed);
    }
}

TEST(BgIoTool, RefusedManagerPort)
{
    World world;
    BGIO_WORLD_OR_SKIP(world);
    const Clips clips = addClips(world);
    std::vector<std::string> args = copyArgs(world, clips);
    // Overwrites the value of -m, which copyArgs puts last. The source and destination servers
    // stay reachable, so the failure can come only from the manager. The test relies on nothing
    // listening on port 1.
    args.back() = "127.0.0.1:1";
    const ToolRun run = world.run(args);
    EXPECT_EQ(1, run.exitCode) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Cannot connect to 127.0.0.1:1\n")) << run.output;
    EXPECT_TRUE(world.jobs().empty());
}

TEST(BgIoTool, ClipLengthsAndProcessingHost)
{
    World world;
    BGIO_WORLD_OR_SKIP(world);
    {
        SCOPED_TRACE("10 against 9 frames");
        // The -1 leaves out the proxy clip, which these cases do not need.
        const Clips c = addClips(world, 10, 9, -1);
        const ToolRun run = world.run(copyArgs(world, c));
        EXPECT_EQ(1, run.exitCode) << run.output;
        EXPECT_NE(std::string::npos, run.output.find("Clip length mismatch: 10 versus 9.\nClip length mismatch\n"))
            << run.output;
        // The conditional yields npos when no Ping was logged and 0 otherwise, so this expects an
        // empty list: unequal lengths end the run before the manager is contacted.
        EXPECT_EQ(std::string::npos, world.service().lines("Ping").empty() ? std::string::npos : 0u);
    }
    {
        SCOPED_TRACE("a proxy of another length; -p -1");
        // Five proxy frames against three are accepted: the lengths compared are those of source
        // and destination. FrameCount must still be 3.
        const Clips c = addClips(world, 3, 3, 5);
        std::vector<std::string> args = copyArgs(world, c);
        // "-1" is taken as the value of -p although it starts with a dash. It means no processing
        // host at all: the job counts 0 servers and the details have no ProcessingHost element.
        args.insert(args.end(), {"-P", c.prx, "-p", "-1"});
        const ToolRun run = world.run(args);
        EXPECT_EQ(0, run.exitCode) << run.output;
        EXPECT_NE(std::string::npos, run.output.find("to 0 Orvantis Server(s): .\n")) << run.output;
        const NodeTree::Node job = world.tree().node(world.jobs().back());
        EXPECT_NE(std::string::npos, job.metadata.at("info").find("<serverCount>0</serverCount>\n"));
        const std::string details = world.writes()[world.writes().size() - 2].text;
        EXPECT_EQ(std::string::npos, details.find("ProcessingHost")) << details;
        EXPECT_NE(std::string::npos, details.find("<FrameCount>3</FrameCount>")) << details;
    }
    {
        SCOPED_TRACE("processing host from the top bits, and as given");
        const Clips c = addClips(world, 1, 1, -1);
        // A null entry stands for a run without -p. "abc" and "0" behave like it and fall back to
        // the destination's framestore, 17; "5" is used as given.
        const char* given[] = {nullptr, "abc", "0", "5"};
        for (const char* p : given) {
            std::vector<std::string> args = copyArgs(world, c);
            if (p)
                args.insert(args.end(), {"-p", p});
            const ToolRun run = world.run(args);
            EXPECT_EQ(0, run.exitCode) << run.output;
            const std::string details = world.writes()[world.writes().size() - 2].text;
            // The null test comes first because constructing a std::string from a null pointer is
            // undefined.
            const std::string host = p && std::string(p) == "5" ? "5" : "17";
            EXPECT_NE(std::string::npos, details.find("<ProcessingHost>" + host + "</ProcessingHost>")) << details;
        }
    }
    {
        // Two lengths of zero match, so the length check passes. The run fails one step later,
        // where the host would be taken from a destination frame that does not exist.
        SCOPED_TRACE("two empty clips");
        const Clips c = addClips(world, 0, 0, -1);
        // The blocks above created jobs in this same world; without clearing, their CreateNodeEx
        // lines would fail the check below.
        world.service().clearLog();
        const ToolRun run = world.run(copyArgs(world, c));
        EXPECT_EQ(1, run.exitCode) << run.output;
        EXPECT_NE(std::string::npos,
                  run.output.find("Cannot derive processing host: destination clip has no frames\n"))
            << run.output;
        EXPECT_TRUE(world.service().lines("CreateNodeEx").empty());
        // With a host named on the command line the copy goes ahead.
        std::vector<std::string> args = copyArgs(world, c);
        args.insert(args.end(), {"-p", "3"});
        EXPECT_EQ(0, world.run(args).exitCode);
    }
}

// Feeds the program good and bad argument lists. A bad one must print exactly the usage text and
// send nothing; a good one must add exactly one job.
TEST(BgIoTool, CommandLines)
{
    World world;
    BGIO_WORLD_OR_SKIP(world);
    const Clips c = addClips(world, 1, 1, -1);
    const std::string id = world.id();
    const std::string tool = BgIoTest::toolPath();
    // Compared as the whole output, so a change to any option text in the program has to be
    // repeated here character for character. The program names itself by the path it was started
    // with.
    const std::string usage = "Usage for " + tool +
                              ": \n"
                              "   -c <Source clip node ID>\n"
                              "   -C <Destination clip node ID>\n"
                              "  [-h <Source Velorin server id> (default = localhost:QUARN)]\n"
                              "  [-H <Destination Velorin server id> (default = localhost:QUARN)]\n"
                              "  [-m <Orvantis Manager host name> (default = localhost)]\n"
                              "  [-p <Processing host's Q+O framestore id> (default = destination host)]\n"
                              "  [-P <Destination proxy clip node ID> (defaut is no proxy generation)]\n"
                              "  [-j <Unique Job name> (default name is generated and unique)]\n"
                              "  [-J \"<Job description>\" (default is empty)]\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool submits;
        const char* extra;  // a line the run prints
    };
    // Options end at the first argument that is not one, and at "--": in both rows -c and -C are
    // never read, so the result is the usage text. A slash works like a dash, and a value may be
    // joined to its letter. When -c is repeated, the unusable "nothing" is replaced before
    // anything looks it up.
    const std::vector<Case> cases = {
        {"none", {}, false, nullptr},
        {"unknown letter", {"-c", c.src, "-C", c.dst, "-x", "1"}, false, nullptr},
        {"-c without value", {"-C", c.dst, "-c"}, false, nullptr},
        {"-c alone", {"-c", c.src}, false, nullptr},
        {"-C alone", {"-C", c.dst}, false, nullptr},
        {"first argument no option", {"clip", "-c", c.src, "-C", c.dst}, false, nullptr},
        {"-- before -c", {"--", "-c", c.src, "-C", c.dst}, false, nullptr},
        {"slashes", {"/c", c.src, "/C", c.dst, "/h", id, "/H", id, "/m", id}, true, nullptr},
        {"joined values", {"-c" + c.src, "-C" + c.dst, "-h" + id, "-H" + id, "-m" + id}, true, nullptr},
        {"-d 5", {"-d", "5", "-c", c.src, "-C", c.dst, "-h", id, "-H", id, "-m", id}, true,
         "Obsolete -d option ignored.\n"},
        {"-p abc", {"-p", "abc", "-c", c.src, "-C", c.dst, "-h", id, "-H", id, "-m", id}, true, nullptr},
        {"later value wins", {"-c", "nothing", "-c", c.src, "-C", c.dst, "-h", id, "-H", id, "-m", id}, true,
         nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        world.service().clearLog();
        // Jobs from earlier rows remain in the world, so a row is judged by the difference and not
        // by the total.
        const size_t jobsBefore = world.jobs().size();
        const ToolRun run = world.run(k.args);
        if (!k.submits) {
            EXPECT_EQ(1, run.exitCode);
            EXPECT_EQ(usage, run.output);
            // Bad arguments are found before any connection is used: not even a clip's format is
            // requested.
            EXPECT_TRUE(world.service().requests().empty());
            EXPECT_EQ(jobsBefore, world.jobs().size());
            continue;
        }
        EXPECT_EQ(0, run.exitCode) << run.output;
        EXPECT_NE(std::string::npos, run.output.find(kSuccess)) << run.output;
        EXPECT_EQ(jobsBefore + 1, world.jobs().size());
        if (k.extra) {
            // Position 0 means that the notice must be the first thing printed, ahead of the
            // submission messages.
            EXPECT_EQ(0u, run.output.find(k.extra)) << run.output;
        }
    }
}

TEST(BgIoTool, DefaultsFindTheLocalServers)
{
    // The service is the QUARN server of this host, found by discovery:
    // -c and -C alone are enough.
    World world("QUARN");
    BGIO_WORLD_OR_SKIP(world);
    const Clips c = addClips(world, 2, 2, -1);
    const ToolRun run = world.run({"-c", c.src, "-C", c.dst});
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_NE(std::string::npos, run.output.find(kSuccess)) << run.output;
    // Ends the test unless there is exactly one job, since the next check indexes the list.
    ASSERT_EQ(1u, world.jobs().size());
    // The description repeats the default server name as "localhost:QUARN", not the id under which
    // the test world knows its service.
    EXPECT_NE(std::string::npos,
              world.tree().node(world.jobs()[0]).metadata.at("info").find(
                  "<description>Copy clip &apos;Src&apos; from host &apos;localhost:QUARN&apos; to &apos;Dst&apos; on host "
                  "&apos;localhost:QUARN&apos;</description>"));
}

// Lists the dynamic symbols that the built program defines, with readable C++ names, and checks
// that nothing of namespace Velorin is among them.
TEST(BgIoTool, ExportsNoBaseLayerNames)
{
    // Error output is discarded, so a missing or failing nm shows up as an empty list, which is
    // handled below.
    FILE* p = ::popen(("nm -DC --defined-only " + BgIoTest::toolPath() + " 2>/dev/null").c_str(), "r");
    ASSERT_TRUE(p);
    std::vector<std::string> names;
    char line[4096];
    while (std::fgets(line, sizeof line, p))
        names.push_back(line);
    ::pclose(p);
    // An empty list proves nothing about the exports, so the test is skipped and not passed.
    if (names.empty())
        GTEST_SKIP() << "cannot list the tool's symbols";
    // Finding one name that must be exported shows that the listing is real and demangled. Without
    // it, the absence of the other names could be an accident. "VelorinTools::" does not contain
    // "Velorin::", so this name passes the check in the loop.
    bool getopt = false;
    for (const std::string& n : names) {
        getopt = getopt || n.find("VelorinTools::getopt(") != std::string::npos;
        // The base layer's names: Velorin::Co..., the registry, strings,
        // time; every name of namespace Velorin.
        EXPECT_EQ(std::string::npos, n.find("Velorin::")) << n;
    }
    EXPECT_TRUE(getopt);
}
