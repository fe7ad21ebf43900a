/*
 * Converts between discovery messages and attribute-stream text. A request is an outer stream of
 * version, type and data, where the data is itself a stream stored as one string; create builds
 * this envelope and parse checks and opens it. Server lists use a second layout, a count followed
 * by numbered node entries, written by encode and read back by decode. No state is kept between
 * calls, and bad input is logged rather than thrown by the checks here.
 */
#include "VelorinMulticastProtocol.h"

#include "CoMsg.h"
#include "VelorinLogText.h"
#include "VelorinRecordCheck.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

using Velorin::CoMsgBuilder;
using Velorin::rcAttrStream;

namespace {

const char* const KEY_VERSION = "Version";
const char* const KEY_TYPE = "Type";
const char* const KEY_DATA = "Data";
const char* const KEY_COUNT = "Count";
const char* const KEY_NODE = "Node";

const int PROTOCOL_VERSION = 1;
const int DEFAULT_NODE_PORT = 7549;


} // namespace

// The payload goes in as a single string value, so its keys cannot clash with the envelope's own
// version, type and data keys.
std::string VelorinMulticastProtocol::create(RequestType type, const rcAttrStream& data)
{
    rcAttrStream stream;
    stream.addIntValue(KEY_VERSION, PROTOCOL_VERSION);
    stream.addIntValue(KEY_TYPE, static_cast<int>(type));
    stream.addStringValue(KEY_DATA, data.getStream());
    return stream.getStreamStr();
}

// Checks version, type and data in that order and returns false at the first fault. The outputs
// count only when it returns true: with a valid type but no data, type has already been
// overwritten while data is untouched.
bool VelorinMulticastProtocol::parse(const char* text, RequestType& type, rcAttrStream& data)
{
    // Null is read as empty text, so the stream and the log messages below always get a valid
    // string.
    if (!text)
        text = "";
    const rcAttrStream stream(text);

    int version = 0;
    if (!stream.getIntValue(KEY_VERSION, version)) {
        CoMsgBuilder<false>(__FILE__, __LINE__, Velorin::CoMsg::postError)(
            "Request is lacking a version tag: %s.", velorinEscapedText(text).c_str());
        return false;
    }
    if (version == 0) {
        CoMsgBuilder<false>(__FILE__, __LINE__, Velorin::CoMsg::postError)(
            "Request's version is incompatible: %d", version);
        return false;
    }

    int value = 0;
    if (!stream.getIntValue(KEY_TYPE, value)) {
        CoMsgBuilder<false>(__FILE__, __LINE__, Velorin::CoMsg::postError)(
            "Request is lacking a type tag: %s.", velorinEscapedText(text).c_str());
        return false;
    }
    // Both bounds are themselves accepted. The check must precede the cast, so that callers never
    // receive a number outside the request range.
    if (value < REQUEST_START_OF_SERVICES || value > REQUEST_END_OF_SERVICES) {
        CoMsgBuilder<false>(__FILE__, __LINE__, Velorin::CoMsg::postError)("Unknown request type: %d.", value);
        return false;
    }
    type = static_cast<RequestType>(value);

    std::string inner;
    if (!stream.getStringValue(KEY_DATA, inner)) {
        CoMsgBuilder<false>(__FILE__, __LINE__, Velorin::CoMsg::postError)("Request is lacking data: %s.", velorinEscapedText(text).c_str());
        return false;
    }
    data = rcAttrStream(inner);
    return true;
}

// Replaces text. Keys are numbered from 0 without gaps, as decode expects: two servers give a
// count of 2 with Node0 and Node1.
void VelorinMulticastProtocol::encode(const VelorinDaemonInfoList& list, std::string& text)
{
    rcAttrStream stream;
    stream.addIntValue(KEY_COUNT, static_cast<int>(list.size()));
    unsigned index = 0;
    for (const VelorinDaemonInfo& info : list) {
        char key[255];
        snprintf(key, sizeof key, "%s%u", KEY_NODE, index++);
        stream.addStringValue(key, info.toAttrStream().getStream());
    }
    text = stream.getStreamStr();
}

// Appends to list without clearing it; a null or empty database turns the filter off. A bad entry
// is skipped and the rest are still read.
void VelorinMulticastProtocol::decode(const std::string& text, VelorinDaemonInfoList& list, const char* database)
{
    // One line for all the malformed descriptions of the list.
    Velorin::rcAttrParseErrorScope parseErrors;
    const rcAttrStream stream(text);
    int count = 0;
    if (!stream.getIntValue(KEY_COUNT, count) || count == 0) {
        CoMsgBuilder<false>(__FILE__, __LINE__, Velorin::CoMsg::postDebug)("Stream does not have any nodes.");
        return;
    }
    if (count < 0)
        return;

    // Each entry is one record of the text: a count beyond the records it
    // holds is a lie and is not looked up.
    rcAttrStream::ConstIterator records(stream);
    const uint64_t present = records.getSize();
    // The count entry is a record too, so an honest list is never cut: 2 nodes make 3 records and
    // last stays 2. A count of 1000000 over the same 3 records gives 3 look-ups.
    const int last = present < static_cast<uint64_t>(count) ? static_cast<int>(present) : count;

    // Only whole descriptions are taken (a half-read server is never listed).
    int incomplete = 0;
    std::string firstFault;
    // The first missing entry is named; the others are only counted, so that
    // a list of junk records cannot flood the log.
    int missing = 0;
    for (int i = 0; i < last; ++i) {
        char key[255];
        snprintf(key, sizeof key, "%s%d", KEY_NODE, i);
        std::string entry;
        if (!stream.getStringValue(key, entry)) {
            if (missing++ == 0)
                CoMsgBuilder<false>(__FILE__, __LINE__, Velorin::CoMsg::postError)(
                    "Stream is missing node %d of %d.", i, count);
            continue;
        }
        std::string why;
        if (!velorinWholeDescription(entry, why)) {
            if (incomplete++ == 0)
                firstFault = why;
            continue;
        }
        // Built in its place in the list (a description is a large record).
        list.emplace_back(rcAttrStream(entry));
        VelorinDaemonInfo& info = list.back();
        // The entry was already appended, so a mismatch takes it off again; info is dangling after
        // that.
        if (database && *database && strcmp(database, info.getDatabase()) != 0) {
            list.pop_back();
            continue;
        }
        if (info.getNodePort() == 0)
            info.setNodePort(DEFAULT_NODE_PORT);
    }
    if (incomplete > 0)
        CoMsgBuilder<false>(__FILE__, __LINE__, Velorin::CoMsg::postError)(
            "Skipped %d incomplete server descriptions of %d (first: %s).", incomplete, count, firstFault.c_str());
    // The first gap was logged in the loop, so 3 missing nodes are reported here as 2 more.
    if (missing > 1)
        CoMsgBuilder<false>(__FILE__, __LINE__, Velorin::CoMsg::postError)(
            "Stream is missing %d more nodes of %d.", missing - 1, count);
}

const char* VelorinMulticastProtocol::getRequestTypeStr(RequestType type)
{
    // Switching on the int lets values without a label fall through to the final return.
    switch (static_cast<int>(type)) {
    case REQUEST_INVALID: return "INVALID";
    case REQUEST_START_OF_SERVICES: return "START_OF_SERVICES";
    case REQUEST_DISCOVER_SERVERS: return "DISCOVER_SERVERS";
    case REQUEST_DISCOVER_SERVERS_REPLY: return "DISCOVER_SERVERS_REPLY";
    case REQUEST_REMOVE_SERVER: return "REMOVE_SERVER";
    case REQUEST_FIND_SERVERS: return "FIND_SERVERS";
    case REQUEST_END_OF_SERVICES: return "END_OF_SERVICES";
    }
    return "UNKNOWN";
}
