/*
 * Sends a server's requests over a client connection and turns the text replies into version
 * numbers, path lists and translation tables. Plain requests go through call(), which turns an
 * exception from the connection into false and a last error; event registration and the daemon
 * information do the same for themselves. The reply readers in the second half need no connection:
 * they take the reply text and report through an error string, which the client methods pass on as
 * the last error. The three table getters share getTable(), which pairs a request name with its
 * reader.
 */
#include "VelorinBaseClientAPI.h"

#include "VelorinBaseClientReplies.h"
#include "VelorinEventMonitor.h"

#include "rcAttrStream.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

using namespace Velorin;

namespace {

using VelorinBaseClientReplies::LONG_TIME_OUT_MS;
// Event requests have limits of their own, 15 s and 10 s, apart from the LONG_TIME_OUT_MS used for
// shutdown, version, path and table requests.
const unsigned REGISTER_TIME_OUT_MS = 15000;
const unsigned UNREGISTER_TIME_OUT_MS = 10000;

// Also used for OsType values, which convert to their number and travel in that form.
std::string decimal(long v)
{
    return std::to_string(v);
}

// The count of a translation table; false for one that no reply of this
// length can mean (negative, or more entries than the reply has bytes).
bool tableCount(const rcAttrStream& stream, const std::string& reply, const char* key, int& count,
                std::string& error)
{
    count = 0;
    stream.getIntValue(key, count);
    // The sign is tested before the cast, which would turn a negative count into a huge one. The
    // readers add one record per index even when an entry is empty, so the count alone sets how
    // much is allocated. A reply of 40 bytes can therefore give at most 40 records.
    if (count < 0 || static_cast<size_t>(count) > reply.size()) {
        error = std::string("Invalid ") + key + " in reply: " + decimal(count);
        return false;
    }
    return true;
}

} // namespace

VelorinBaseClientAPI::VelorinBaseClientAPI(VelorinClientConnection& conn) : conn_(conn) {}

VelorinBaseClientAPI::~VelorinBaseClientAPI() {}

bool VelorinBaseClientAPI::isConnected() const
{
    return conn_.isConnected();
}

// After false, the reason is in the last error and the reply must not be used. Only exceptions
// derived from std::exception are turned into a result; others pass through to the caller.
bool VelorinBaseClientAPI::call(const char* method, const std::string& params, std::string& reply,
                                unsigned timeoutMs)
{
    try {
        conn_.callMethod(method, params.c_str(), true, reply, timeoutMs);
        return true;
    } catch (const std::exception& e) {
        setLastError(e.what());
        return false;
    }
}

bool VelorinBaseClientAPI::shutdown()
{
    std::string reply;
    return call("Shutdown", std::string(), reply, LONG_TIME_OUT_MS);
}

// The reply's content is ignored: an answer within the caller's time limit is enough.
bool VelorinBaseClientAPI::ping(unsigned timeoutMS)
{
    std::string reply;
    return call("Ping", std::string(), reply, timeoutMS);
}

// On failure major and minor keep the caller's values, because the reader assigns them only after
// both numbers were read.
bool VelorinBaseClientAPI::queryVersion(int& major, int& minor)
{
    std::string reply;
    if (!call("QueryVersion", std::string(), reply, LONG_TIME_OUT_MS))
        return false;
    std::string error;
    if (!VelorinBaseClientReplies::version(reply, major, minor, error)) {
        setLastError(error);
        return false;
    }
    return true;
}

bool VelorinBaseClientAPI::getDaemonInfo(const VelorinDaemonInfo*& info)
{
    try {
        // Kept in a member because the caller receives a pointer to it. The pointer is good as
        // long as this object lives, and the next successful call changes what it shows. On
        // failure info is left alone.
        daemonInfo_ = conn_.getDaemonInfo(false);
    } catch (const std::exception& e) {
        setLastError(e.what());
        return false;
    }
    info = &daemonInfo_;
    return true;
}

// The parameters are host and OS number for each side, then the quoted paths joined by commas, for
// example "a" 1 "b" 2 "/x","/y". An empty source list still sends a request, with nothing after
// the second number. dstPaths changes only on success.
bool VelorinBaseClientAPI::translatePaths(const VelorinStrList& srcPaths, VelorinStrList& dstPaths,
                                          const char* srcHost, const char* dstHost, VelorinOS::OsType srcOS,
                                          VelorinOS::OsType dstOS)
{
    if (!srcHost || !*srcHost) {
        setLastError("Invalid source host name given");
        return false;
    }
    if (!dstHost || !*dstHost) {
        setLastError("Invalid destination host name given");
        return false;
    }
    std::string params;
    params += '"';
    params += srcHost;
    params += "\" ";
    params += decimal(srcOS);
    params += " \"";
    params += dstHost;
    params += "\" ";
    params += decimal(dstOS);
    params += ' ';
    for (unsigned i = 0; i < srcPaths.size(); ++i) {
        const char* path = srcPaths.getStr(i);
        // Commas separate the paths and quotes enclose them, with no way to escape either. Such a
        // path would be split or cut short at the other end, so it is refused before anything is
        // sent.
        if (strpbrk(path, ",\"")) {
            setLastError(std::string("Invalid source path given (a comma or a double quote cannot be sent): ") +
                         path);
            return false;
        }
        if (i > 0)
            params += ',';
        params += '"';
        params += path;
        params += '"';
    }

    std::string reply;
    if (!call("TranslatePaths", params, reply, LONG_TIME_OUT_MS))
        return false;

    std::string error;
    // The number of sources is an upper limit only. Fewer paths are accepted, so a caller that
    // pairs both lists by index has to compare their sizes.
    if (!VelorinBaseClientReplies::paths(reply, srcPaths.size(), dstPaths, error)) {
        setLastError(error);
        return false;
    }
    return true;
}

// Emptied first, so a failed request or a refused count leaves no records from an earlier call in
// the caller's vector. The template's body is in this source file, so getters that use it belong
// here as well.
template <class Record>
bool VelorinBaseClientAPI::getTable(const VelorinBaseClientReplies::Table<Record>& table, std::vector<Record>& out)
{
    out.clear();
    std::string reply;
    if (!call(table.method, std::string(), reply, LONG_TIME_OUT_MS))
        return false;
    std::string error;
    if (!table.read(reply, out, error)) {
        setLastError(error);
        return false;
    }
    return true;
}

bool VelorinBaseClientAPI::getTranslationGroups(std::vector<VelorinPathTranslationGroup>& groups)
{
    return getTable(VelorinBaseClientReplies::GROUPS, groups);
}

bool VelorinBaseClientAPI::getHostTranslations(std::vector<VelorinHostTranslation>& hostTranslations)
{
    return getTable(VelorinBaseClientReplies::HOST_TRANSLATIONS, hostTranslations);
}

bool VelorinBaseClientAPI::getOsTypeTranslations(std::vector<VelorinOsTypeTranslation>& osTypeTranslations)
{
    return getTable(VelorinBaseClientReplies::OS_TYPE_TRANSLATIONS, osTypeTranslations);
}

// The format and metadata filters are sent only when set, so the server can tell a subject without
// them from one with an empty text. Building the attributes is inside the try as well, so an
// exception there also becomes a last error.
bool VelorinBaseClientAPI::registerEventsOn(unsigned port, int connectionId, const VelorinEventSubject& subject)
{
    try {
        rcAttrStream stream;
        stream.addIntValue("Port", static_cast<int>(port));
        stream.addIntValue("Connection", connectionId);
        stream.addStringValue("Subject", subject.nodeId.id());
        if (!subject.streamFormat.empty())
            stream.addStringValue("Fmt", subject.streamFormat.c_str());
        if (!subject.metaData.empty())
            stream.addStringValue("Meta", subject.metaData.c_str());
        std::string reply;
        conn_.callMethod("RegisterEvents", stream.getStream(), true, reply, REGISTER_TIME_OUT_MS);
        return true;
    } catch (const std::exception& e) {
        setLastError(e.what());
        return false;
    }
}

// Only port, connection and node id are sent. Unlike registration it names no format or metadata,
// so it cannot single out one of several registrations on a node that differ only in those.
bool VelorinBaseClientAPI::unregisterEventsOn(unsigned port, int connectionId, const VelorinNodeId& subject)
{
    try {
        rcAttrStream stream;
        stream.addIntValue("Port", static_cast<int>(port));
        stream.addIntValue("Connection", connectionId);
        stream.addStringValue("Subject", subject.id());
        std::string reply;
        conn_.callMethod("UnregisterEvents", stream.getStream(), true, reply, UNREGISTER_TIME_OUT_MS);
        return true;
    } catch (const std::exception& e) {
        setLastError(e.what());
        return false;
    }
}

void VelorinBaseClientAPI::addConnectCallback(VelorinClientConnection::ConnectCallback* cb)
{
    conn_.addConnectCallback(cb);
}

void VelorinBaseClientAPI::removeConnectCallback(VelorinClientConnection::ConnectCallback* cb)
{
    conn_.removeConnectCallback(cb);
}

// --- replies ----------------------------------------------------------------

namespace {

// The four fields of a nested translation record.
void readRecord(const rcAttrStream& stream, int index, const char* a, const char* b, const char* c, const char* d,
                std::string& va, std::string& vb, std::string& vc, std::string& vd)
{
    // Entries are stored under their index in decimal, "0" for the first one.
    std::string value;
    if (!stream.getStringValue(decimal(index).c_str(), value) || value.empty())
        return; // every field empty
    // The entry's value is itself an attribute stream, so it is parsed a second time to reach the
    // four named fields.
    const rcAttrStream record(value);
    record.getStringValue(a, va);
    record.getStringValue(b, vb);
    record.getStringValue(c, vc);
    record.getStringValue(d, vd);
}

} // namespace

bool VelorinBaseClientReplies::version(const std::string& reply, int& major, int& minor, std::string& error)
{
    // Read into locals so that a half-read reply changes nothing. "5 2" gives 5 and 2; "5.2" stops
    // at the dot after one number and is refused.
    int a = 0;
    int b = 0;
    if (sscanf(reply.c_str(), "%d %d", &a, &b) != 2) {
        error = "Invalid version reply: '" + reply + "'";
        return false;
    }
    major = a;
    minor = b;
    return true;
}

bool VelorinBaseClientReplies::paths(const std::string& reply, unsigned sources, VelorinStrList& out,
                                     std::string& error)
{
    // Collected in a local list and copied at the end, so out keeps its contents when the reply is
    // refused.
    VelorinStrList paths;
    paths.reserve(static_cast<int>(sources));
    VelorinTokenizer tokens(reply.c_str(), ',');
    for (const char* piece = tokens.getNext(); piece; piece = tokens.getNext()) {
        // Tested before adding: with two sources, a third piece fails here and the list never
        // grows past the number sent.
        if (paths.size() == sources) {
            error = "TranslatePaths returned more paths than were sent (" + decimal(sources) + ")";
            return false;
        }
        paths.push_back(piece);
    }
    out = paths;
    return true;
}

bool VelorinBaseClientReplies::groups(const std::string& reply, std::vector<VelorinPathTranslationGroup>& groups,
                                      std::string& error)
{
    groups.clear();
    // One line for all the malformed nested records of the table.
    rcAttrParseErrorScope parseErrors;
    const rcAttrStream stream(reply);
    int count = 0;
    if (!tableCount(stream, reply, "numGroups", count, error))
        return false;
    for (int i = 0; i < count; ++i) {
        std::string value;
        stream.getStringValue(decimal(i).c_str(), value);
        VelorinPathTranslationGroup group;
        VelorinTokenizer tokens(value.c_str(), ',');
        int index = 0;
        // The position decides the meaning: "film,2,hostA,hostB" gives the name "film", OS type 2
        // and two hosts. A type that is no number becomes 0, as strtol returns for it.
        for (const char* piece = tokens.getNext(); piece; piece = tokens.getNext(), ++index) {
            if (index == 0)
                group.groupName_ = piece;
            else if (index == 1)
                group.osType_ = static_cast<VelorinOS::OsType>(strtol(piece, nullptr, 10));
            else
                group.hosts_.push_back(piece);
        }
        // Added even when the entry was empty, so the group at index i always belongs to entry i
        // of the reply.
        groups.push_back(std::move(group));
    }
    return true;
}

bool VelorinBaseClientReplies::hostTranslations(const std::string& reply, std::vector<VelorinHostTranslation>& out,
                                                std::string& error)
{
    out.clear();
    // One line for all the malformed nested records of the table.
    rcAttrParseErrorScope parseErrors;
    const rcAttrStream stream(reply);
    int count = 0;
    if (!tableCount(stream, reply, "numHostTranslations", count, error))
        return false;
    for (int i = 0; i < count; ++i) {
        VelorinHostTranslation t;
        readRecord(stream, i, "srcHost", "srcPath", "dstHost", "dstPath", t.srcHost_, t.srcPath_, t.dstHost_,
                   t.dstPath_);
        // An entry without a value is kept as a record with empty fields, so out ends with exactly
        // count records.
        out.push_back(std::move(t));
    }
    return true;
}

bool VelorinBaseClientReplies::osTypeTranslations(const std::string& reply,
                                                  std::vector<VelorinOsTypeTranslation>& out, std::string& error)
{
    out.clear();
    // One line for all the malformed nested records of the table.
    rcAttrParseErrorScope parseErrors;
    const rcAttrStream stream(reply);
    int count = 0;
    if (!tableCount(stream, reply, "numOsTypeTranslations", count, error))
        return false;
    for (int i = 0; i < count; ++i) {
        VelorinOsTypeTranslation t;
        // The OS types stay as the text found in the reply; only groups() converts its type to an
        // OsType.
        readRecord(stream, i, "srcType", "srcPath", "dstType", "dstPath", t.srcType_, t.srcPath_, t.dstType_,
                   t.dstPath_);
        out.push_back(std::move(t));
    }
    return true;
}
