#include "CoConfigFileReader.h"

#include "CoMsg.h"
#include "fileTestUtil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

using Velorin::CoConfigFileReader;
namespace CoMsg = Velorin::CoMsg;
using fileTest::readFile;
using fileTest::ScratchDir;
using fileTest::writeFile;

namespace {

// Collects the texts of the warnings posted while it is installed.
class WarningCapture : public CoMsg::Router {
public:
    WarningCapture() { CoMsg::setRouter(this); }
    ~WarningCapture() override { CoMsg::setRouter(0); }
    void post(const CoMsg::Msg& msg) const override
    {
        if (msg.getLevel() == CoMsg::LEVEL_WARN)
            texts.push_back(msg.getMsg());
    }
    mutable std::vector<std::string> texts;
};

// Reads text through a file and returns what writing it back gives.
std::string roundTrip(const ScratchDir& dir, const std::string& text)
{
    writeFile(dir / "in.cfg", text);
    CoConfigFileReader reader((dir / "in.cfg").c_str());
    EXPECT_EQ(0, reader.getLastErrno());
    EXPECT_EQ(0, reader.write((dir / "out.cfg").c_str()));
    return readFile(dir / "out.cfg");
}

std::vector<std::string> dirEntries(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}

} // namespace

TEST(ConfigFileReader, RoundTripKeepsOrderCommentsAndValues)
{
    struct Case {
        const char* input;
        const char* written;
    } cases[] = {
        // Order of first appearance, not alphabetical; comments and blank
        // lines stay with the entry that follows them or at the end.
        {"# c1\n\n[S]\nk=v\n# tail\n", "# c1\n\n[S]\nk=v\n# tail\n"},
        {"[Zeta]\nz=1\nb=2\n; about alpha\n[Alpha]\na=3\n", "[Zeta]\nz=1\nb=2\n; about alpha\n[Alpha]\na=3\n"},
        // White space around '=', at line ends and before comments goes.
        {"  # indented\n[S]\n  key   =   some value = x  \n", "# indented\n[S]\nkey=some value = x\n"},
        // An empty value is kept; a repeated name keeps its first place and
        // its last value; a reopened section collects its variables.
        {"[S]\na=\nb=1\na=2\n[T]\nt=1\n[S]\nc=3\n", "[S]\na=2\nb=1\nc=3\n[T]\nt=1\n"},
        // The last character of a header is dropped unchecked.
        {"[Local\nx=1\n", "[Loca]\nx=1\n"},
        // '#' and ';' inside a line are ordinary text.
        {"[S]\nurl=http://h/#x;y\n", "[S]\nurl=http://h/#x;y\n"},
        // Carriage returns end lines too: each CR LF adds a blank line.
        {"[S]\r\nk=v\r\n", "[S]\n\nk=v\n\n"},
        {"[S]\rk=v", "[S]\nk=v\n"},
        // No line feed at the end of the last line.
        {"[S]\nk=v", "[S]\nk=v\n"},
        {"", ""},
    };
    ScratchDir dir;
    for (const Case& c : cases)
        EXPECT_EQ(c.written, roundTrip(dir, c.input)) << "input: " << c.input;
}

TEST(ConfigFileReader, InvalidLinesAreWarnedAndSkipped)
{
    ScratchDir dir;
    const std::string file = dir / "network.cfg";
    writeFile(file, "a=1\n# kept\n[S]\nno value here\n= 5\nk=v\n");
    WarningCapture capture;
    CoConfigFileReader reader(file.c_str());
    EXPECT_EQ(0, reader.getLastErrno());
    const std::string suffix = " of '" + file + "'";
    ASSERT_EQ(3u, capture.texts.size());
    EXPECT_EQ("Invalid syntax: Not in section. Ignoring line 1" + suffix, capture.texts[0]);
    EXPECT_EQ("Invalid syntax: No variable value. Ignoring line 4" + suffix, capture.texts[1]);
    EXPECT_EQ("Invalid syntax: No variable name. Ignoring line 5" + suffix, capture.texts[2]);
    EXPECT_EQ("v", reader.get("S", "k", "none"));
    EXPECT_FALSE(reader.isDefined("S", ""));

    // From a stream there is no file name in the text; a CR LF input counts
    // every line ender, so its second line is line 3.
    capture.texts.clear();
    std::istringstream crlf("[S]\r\nbad line\r\nk=v\r\n");
    CoConfigFileReader fromStream(0);
    EXPECT_EQ(0, fromStream.read(crlf, 0));
    ASSERT_EQ(1u, capture.texts.size());
    EXPECT_EQ("Invalid syntax: No variable value. Ignoring line 3", capture.texts[0]);
}

TEST(ConfigFileReader, OnlyLineOutsideSectionLeavesReaderEmpty)
{
    ScratchDir dir;
    writeFile(dir / "one.cfg", "a=1");
    WarningCapture capture;
    CoConfigFileReader reader((dir / "one.cfg").c_str());
    EXPECT_EQ(1u, capture.texts.size());
    EXPECT_FALSE(reader.isDefined("", "a"));
    EXPECT_EQ(0, reader.write((dir / "out.cfg").c_str()));
    EXPECT_EQ("", readFile(dir / "out.cfg"));
}

TEST(ConfigFileReader, LongLinesAreSplitAfter2047Characters)
{
    const int max = CoConfigFileReader::MAX_LINE_LENGTH;
    // 3000 characters: the first 2047 are one line, the other 953 the next.
    std::string first = "k=" + std::string(max - 2, 'a');
    std::string second = "j=" + std::string(3000 - max - 2, 'b');
    // A line of exactly 2047 characters keeps its line feed.
    std::string exact = "e=" + std::string(max - 2, 'c');
    std::istringstream in("[S]\n" + first + second + "\n" + exact + "\nafter=1\n");
    CoConfigFileReader reader(0);
    ASSERT_EQ(0, reader.read(in, 0));
    EXPECT_EQ(first.substr(2), reader.get("S", "k", ""));
    EXPECT_EQ(second.substr(2), reader.get("S", "j", ""));
    EXPECT_EQ(exact.substr(2), reader.get("S", "e", ""));
    ScratchDir dir;
    ASSERT_EQ(0, reader.write((dir / "out.cfg").c_str()));
    EXPECT_EQ("[S]\n" + first + "\n" + second + "\n" + exact + "\nafter=1\n", readFile(dir / "out.cfg"));
}

TEST(ConfigFileReader, TypedGetters)
{
    std::istringstream in("[S]\nnum=42x\nneg=-7\ntext=abc\nyes=Yes\non=ON\ntwo=2\nreal=2.5e1\n");
    CoConfigFileReader r(0);
    ASSERT_EQ(0, r.read(in, 0));

    int i = -1;
    EXPECT_TRUE(r.get("S", "num", i, 9));
    EXPECT_EQ(42, i);
    EXPECT_TRUE(r.get("S", "text", i, 9)); // unparsable int: 0, still found
    EXPECT_EQ(0, i);
    EXPECT_FALSE(r.get("S", "missing", i, 9));
    EXPECT_EQ(9, i);
    EXPECT_FALSE(r.get("Other", "num", i, 8));
    EXPECT_EQ(8, i);

    unsigned u = 0;
    EXPECT_TRUE(r.get("S", "num", u, 7555u));
    EXPECT_EQ(42u, u);
    EXPECT_FALSE(r.get("S", "text", u, 7555u)); // unparsable unsigned: default
    EXPECT_EQ(7555u, u);

    bool b = false;
    EXPECT_TRUE(r.get("S", "yes", b, false));
    EXPECT_TRUE(b);
    EXPECT_TRUE(r.get("S", "on", b, false));
    EXPECT_TRUE(b);
    EXPECT_TRUE(r.get("S", "two", b, true));
    EXPECT_FALSE(b);
    EXPECT_FALSE(r.get("S", "missing", b, true));
    EXPECT_TRUE(b);

    double d = 0;
    EXPECT_TRUE(r.get("S", "real", d, 1.0));
    EXPECT_DOUBLE_EQ(25.0, d);
    EXPECT_TRUE(r.get("S", "text", d, 1.0));
    EXPECT_DOUBLE_EQ(0.0, d);

    std::string s = "x";
    EXPECT_FALSE(r.get("S", "missing", s, static_cast<const char*>(0)));
    EXPECT_EQ("", s);

    EXPECT_EQ("abc", r.get("S", "text", "dflt"));
    EXPECT_EQ("dflt", r.get("S", "missing", "dflt"));
    EXPECT_EQ(-7, r.get("S", "neg", 3));
    EXPECT_EQ(3, r.get("S", "missing", 3));
    EXPECT_TRUE(r.get("S", "yes", false));
    EXPECT_DOUBLE_EQ(1.5, r.get("S", "missing", 1.5));
    // Getters create nothing.
    EXPECT_FALSE(r.isDefined("S", "missing"));
    EXPECT_FALSE(r.isDefined("Other", "num"));
}

TEST(ConfigFileReader, SettersAppendAndFormat)
{
    ScratchDir dir;
    std::istringstream in("[Old]\n# about a\na=1\n");
    CoConfigFileReader r(0);
    ASSERT_EQ(0, r.read(in, 0));
    r.put("Old", "a", 5, 0);               // keeps the comment
    r.put("Old", "flag", true, "# flag\n"); // new variable with a comment
    r.put("New", "x", 1.5, 0);
    r.put("New", "name", "value", 0);
    ASSERT_EQ(0, r.write((dir / "out.cfg").c_str()));
    EXPECT_EQ("[Old]\n# about a\na=5\n# flag\nflag=1\n[New]\nx=1.500000\nname=value\n", readFile(dir / "out.cfg"));
}

TEST(ConfigFileReader, ReadFlagsAndErrors)
{
    ScratchDir dir;
    writeFile(dir / "more.cfg", "[S]\n# before k\nk=2\nm=3\n[T]\nt=1\n");

    // NO_OVERWRITE keeps defined values; the comment before the skipped line
    // goes to the next variable.
    std::istringstream base("[S]\nk=1\n");
    CoConfigFileReader r(0);
    ASSERT_EQ(0, r.read(base, 0));
    ASSERT_EQ(0, r.read((dir / "more.cfg").c_str(), CoConfigFileReader::APPEND | CoConfigFileReader::NO_OVERWRITE));
    EXPECT_EQ("1", r.get("S", "k", ""));
    EXPECT_EQ("3", r.get("S", "m", ""));
    ASSERT_EQ(0, r.write((dir / "out.cfg").c_str()));
    EXPECT_EQ("[S]\nk=1\n# before k\nm=3\n[T]\nt=1\n", readFile(dir / "out.cfg"));

    // APPEND alone overwrites; without APPEND the content is replaced.
    ASSERT_EQ(0, r.read((dir / "more.cfg").c_str(), CoConfigFileReader::APPEND));
    EXPECT_EQ("2", r.get("S", "k", ""));
    writeFile(dir / "other.cfg", "[U]\nu=1\n");
    ASSERT_EQ(0, r.read((dir / "other.cfg").c_str(), 0));
    EXPECT_FALSE(r.isDefined("S", "k"));
    EXPECT_TRUE(r.isDefined("U", "u"));

    // A missing file: ENOENT and an empty reader.
    EXPECT_EQ(ENOENT, r.read((dir / "missing.cfg").c_str(), 0));
    EXPECT_FALSE(r.isDefined("U", "u"));
    CoConfigFileReader missing((dir / "missing.cfg").c_str());
    EXPECT_EQ(ENOENT, missing.getLastErrno());

    // No name: nothing read, no error.
    EXPECT_EQ(0, r.read(static_cast<const char*>(0), 0));
    EXPECT_EQ(0, CoConfigFileReader("").getLastErrno());

    // A directory cannot be read as a file.
    EXPECT_NE(0, r.read(dir.path().c_str(), 0));
}

TEST(ConfigFileReader, WriteReplacesTheFileAtomically)
{
    ScratchDir dir;
    const std::string file = dir / "net.cfg";
    const std::string original = "[Keep]\nold=1\n";
    writeFile(file, original);
#ifndef _WIN32
    // Linux only: a file-size limit in a forked child, modes and links.
    ::chmod(file.c_str(), 0640);

    CoConfigFileReader big(0);
    for (int i = 0; i < 2000; ++i)
        big.put("Big", ("key" + std::to_string(i)).c_str(), std::string(100, 'v').c_str(), 0);

    // A file-size limit makes the write fail part way, as a full disk would:
    // the original stays whole and no temporary file is left behind.
    int rc = fileTest::inChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0)
            return 10;
        return big.write(file.c_str()) == EFBIG ? 0 : 11;
    });
    EXPECT_EQ(0, rc);
    EXPECT_EQ(original, readFile(file));
    EXPECT_EQ(std::vector<std::string>{"net.cfg"}, dirEntries(dir.path()));
#endif

    // A successful write replaces the file and keeps its mode.
    CoConfigFileReader small(0);
    small.put("S", "k", "v", 0);
    ASSERT_EQ(0, small.write(file.c_str()));
    EXPECT_EQ("[S]\nk=v\n", readFile(file));
    EXPECT_EQ(std::vector<std::string>{"net.cfg"}, dirEntries(dir.path()));
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(0, ::stat(file.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(std::vector<std::string>{"net.cfg"}, dirEntries(dir.path()));

    // Writing through a symbolic link replaces the file it names and keeps
    // the link.
    ASSERT_EQ(0, ::symlink("net.cfg", (dir / "link.cfg").c_str()));
    small.put("S", "k", "w", 0);
    ASSERT_EQ(0, small.write((dir / "link.cfg").c_str()));
    struct stat lst;
    ASSERT_EQ(0, ::lstat((dir / "link.cfg").c_str(), &lst));
    EXPECT_TRUE(S_ISLNK(lst.st_mode));
    EXPECT_EQ("[S]\nk=w\n", readFile(file));
#endif

    // An unwritable place reports the error number.
    EXPECT_EQ(ENOENT, small.write((dir / "no/such/dir.cfg").c_str()));
}
