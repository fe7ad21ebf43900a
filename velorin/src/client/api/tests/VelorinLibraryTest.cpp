// What libvelorinClientAPI.so exports: the public classes, not the client
// layer's helpers nor the base layer's internals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <set>
#include <string>

namespace {

// The dynamic symbols the library defines, by mangled name.
std::set<std::string> exportedSymbols(std::string& library)
{
    // readlink writes no terminating zero, so the length it returns delimits the path.
    char exe[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    // If readlink fails, dir stays empty and the library path becomes "/libvelorinClientAPI.so".
    std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    // Cuts the program's own name: "/b/tests/run" gives "/b/tests", so the library is looked for
    // beside the test program.
    dir = dir.substr(0, dir.rfind('/'));
    library = dir + "/libvelorinClientAPI.so";

    std::set<std::string> symbols;
    // With its errors discarded, an nm that is absent or cannot read the library yields no lines,
    // hence an empty set.
    FILE* p = ::popen(("nm -D --defined-only " + library + " 2>/dev/null").c_str(), "r");
    if (!p)
        return symbols;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        std::string text(line);
        // A line end left on the name would make every exact lookup miss.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // nm puts the name last, after address and type: "0000000000001139 T _Z3foov" gives
        // "_Z3foov".
        const size_t space = text.rfind(' ');
        symbols.insert(space == std::string::npos ? text : text.substr(space + 1));
    }
    ::pclose(p);
    return symbols;
}

TEST(VelorinLibraryTest, ExportsOnlyThePublicClasses)
{
    std::string library;
    const std::set<std::string> symbols = exportedSymbols(library);
    // An empty set would fail every exported name and pass every hidden one, proving nothing about
    // the library, so the test skips.
    if (symbols.empty())
        GTEST_SKIP() << "cannot list the symbols of " << library;

    const char* exported[] = {
        "_ZNK15VelorinServerId5getIdEv",           // VelorinServerId::getId() const
        "_ZN10VelorinStrC1EPKc",                   // VelorinStr::VelorinStr(const char*)
        "_ZN17VelorinDaemonInfoC1Ev",              // VelorinDaemonInfo::VelorinDaemonInfo()
        "_ZN9VelorinOS9isLocalIPEPKc",             // VelorinOS::isLocalIP(const char*)
        "_ZN15VelorinMetaData4BlobC1EPKc",         // VelorinMetaData::Blob::Blob(const char*)
        "_ZTI17VelorinClipFormat",                 // typeinfo for VelorinClipFormat
        "_ZN19VelorinServerHandleC1ERK15VelorinServerId",  // VelorinServerHandle(const VelorinServerId&)
        "_ZN17VelorinNodeHandleC1Ev",              // VelorinNodeHandle()
        "_Z16VelorinFindChildRK17VelorinNodeHandlePKcRS_",
        "_Z25VelorinResolveDisplayPathRK19VelorinServerHandlePKcR17VelorinNodeHandle",
    };
    for (const char* name : exported)
        EXPECT_EQ(1u, symbols.count(name)) << name;

    // Names are compared exactly, so an entry must follow its function's signature: a stale one is
    // absent whatever the library exports. The last two are also defined by the program in
    // VelorinInterposeTest.cpp.
    const char* hidden[] = {
        "_ZN16VelorinTokenizer7getNextEv",         // VelorinTokenizer::getNext()
        "_ZN20VelorinBaseInterface12localeToUTF8EPKc",
        "_ZN16VelorinServerImp4initEv",            // VelorinServerImp::init()
        "_ZN19VelorinVersionGates8supportsERK17VelorinDaemonInfoNS_4GateE",
        "_ZN23VelorinClientConnection10disconnectEv",  // VelorinClientConnection::disconnect()
        "_ZN7Velorin9CoNetwork4initEv",            // Velorin::CoNetwork::init()
        "_ZN7Velorin11CoThreadMgr9_instanceE",     // Velorin::CoThreadMgr::_instance
    };
    for (const char* name : hidden)
        EXPECT_EQ(0u, symbols.count(name)) << name;
}

} // namespace
