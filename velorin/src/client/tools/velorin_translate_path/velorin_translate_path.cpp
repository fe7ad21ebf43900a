// velorin_translate_path: asks one server to translate file paths, given on
// the command line or in a file (one per line), for a destination host and
// operating system, and prints the translated paths one per line.
#include "VelorinClientAPI.h"
#include "VelorinGetopt.h"
#include "VelorinToolSplit.h"
#include "VelorinTypes.h"

#include "CoFileIO.h"
#include "CoFilePath.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

// The options fill these variables, and an empty string means that the option was not given. An
// empty argument therefore counts as absent, which the checks in main rely on.
VelorinStr s_host;
VelorinStr s_dstHost;
VelorinStr s_path;
VelorinStr s_pathFile;
// Stays OS_UNKNOWN without -O and is passed to the server like that.
VelorinOS::OsType s_dstOs = VelorinOS::OS_UNKNOWN;

int usage(const char* program)
{
    printf("Usage: %s\n", program);
    printf("  [-h <host name or IP of Velorin server> (default = localhost)]\n");
    printf("  [-p <path on Velorin server host to translate>]\n");
    printf("  [-f <file containing paths on remote host to translate to \n");
    printf("      path on the local host, delimited by new lines>]\n");
    printf("  [-H <destination host name> (default = localhost)]\n");
    printf("  [-O <destination operating system> (Irix,Linux,WindowsNT,MacOSX)]\n\n");
    printf("  Either -p or -f must be specified, but not both.\n");
    printf("\n");
    return 1;
}

// The whole file as text (up to its first NUL byte).
std::string readPathFile(const char* name)
{
    const Velorin::CoFilePath path(name);
    const int64_t size = path.size();
    // Filled with zeros and one byte longer than the file, so the text is terminated however much
    // is read. If 8 of 10 bytes arrive, index 8 is still zero, and the count returned by read is
    // not needed.
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
    Velorin::CoFileIO file(path);
    file.openFile("r");
    file.read(buffer.data(), 1, static_cast<size_t>(size));
    file.closeFile();
    return std::string(buffer.data());
}

} // namespace

int main(int argc, char** argv)
{
    const char* program = argc > 0 && argv[0] ? argv[0] : "velorin_translate_path";
    int c;
    while ((c = VelorinTools::getopt(argc, argv, "h:p:f:H:O:")) != -1) {
        const char* arg = VelorinTools::optarg;
        switch (c) {
        case 'h':
            s_host = arg;
            break;
        case 'p':
            s_path = arg;
            break;
        case 'f':
            s_pathFile = arg;
            break;
        case 'H':
            s_dstHost = arg;
            break;
        case 'O':
            s_dstOs = VelorinOS::strToOsType(arg);
            break;
        default:
            return usage(program);
        }
    }
    // The two sides are equal both when neither option was given and when both were, so one
    // comparison enforces exactly one of -p and -f.
    if (s_path.isEmpty() == s_pathFile.isEmpty())
        return usage(program);

    VelorinClient client;
    if (!client.init()) {
        printf("Unable to initialize Velorin client API.\n");
        return 1;
    }
    // The order of these two defaults matters, since the destination falls back to the server host
    // after that has been settled. With -h alpha and no -H, paths are translated for alpha; with
    // neither, both are the local host name.
    if (s_host.isEmpty())
        s_host = VelorinOS::getHostName();
    if (s_dstHost.isEmpty())
        s_dstHost = s_host;

    VelorinServerHandle server{VelorinServerId(s_host.c_str())};
    VelorinStrList sources;
    // After the check above exactly one of the two is set, so the other branch can rely on a file
    // name.
    if (!s_path.isEmpty()) {
        sources.push_back(s_path.c_str());
    } else {
        std::string text;
        // The file is read completely before anything is split or sent, so a read error never
        // leads to a request with only part of the paths.
        try {
            text = readPathFile(s_pathFile.c_str());
        } catch (const std::exception& e) {
            printf("Cannot read path file '%s': %s\n", s_pathFile.c_str(), e.what());
            return 1;
        }
        for (const std::string& piece : VelorinTools::splitPathLines(text))
            sources.push_back(piece.c_str());
    }

    VelorinStrList results;
    // Sends all paths in one request. The source system is passed as unknown and only the
    // destination system can be chosen. If the call fails, no path is printed.
    if (!server.translatePaths(sources, results, nullptr, s_dstHost.c_str(), VelorinOS::OS_UNKNOWN, s_dstOs)) {
        printf("Unable to translate paths on server '%s' to local path: %s\n", s_host.c_str(), server.lastError());
        return 1;
    }
    // Runs over the number of results, not of sources, so it prints just what the server returned.
    for (unsigned i = 0; i < results.size(); ++i)
        printf("%s\n", results.getStr(i));
    return 0;
}
