// Replies of the node service, as a server (or anything answering in its
// place) may send them: attribute lists of frame ids and paths, comma lists,
// children streams, positional and stream clip formats, node types and
// version numbers. No reader may fail on any text; a list read as complete
// written again reads back the same items, and a clip format read from a server
// carries a scan format the client knows.

#include "CoMsg.h"
#include "VelorinNodeClientAPI.h"
#include "fuzzCheck.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Velorin::CoMsg::setFilterLevel(Velorin::CoMsg::LEVEL_UNKNOWN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VelorinNodeWire;
    const std::string reply(reinterpret_cast<const char*>(data), size);

    std::vector<std::string> items{"kept"};
    if (readAttrList(reply, items)) {
        std::vector<std::string> again;
        check(readAttrList(attrListText(items), again) && again == items);
    } else
        check(items.size() == 1 && items[0] == "kept");

    std::vector<std::string> pieces;
    readCommaList(reply, pieces);

    std::vector<NodeInfo> children;
    readChildren(reply, children);
    children.clear();
    std::string error;
    if (!readChildrenEx(reply, children, error))
        check(error == "Invalid children list");

    VelorinClipFormat format;
    error.clear();
    if (readClipFormat(reply, format, error))
        check(format.scanFormat() >= VelorinClipFormat::SCAN_FORMAT_UNKNOWN &&
              format.scanFormat() <= VelorinClipFormat::SCAN_FORMAT_PROGRESSIVE &&
              strlen(format.metaData()) <= 4095);
    VelorinClipFormat streamFormat;
    error.clear();
    if (readClipFormatEx(reply, streamFormat, error))
        check(streamFormat.scanFormat() >= VelorinClipFormat::SCAN_FORMAT_FIELD_1_ODD &&
              streamFormat.scanFormat() <= VelorinClipFormat::SCAN_FORMAT_PROGRESSIVE);
    else
        check(!error.empty());

    VelorinNodeInterface::NodeType type = VelorinNodeInterface::TYPE_CLIP;
    int ext = 0;
    readNodeType(reply, type, ext);
    check(type == VelorinNodeInterface::TYPE_NODE || type == VelorinNodeInterface::TYPE_CLIP);

    int major = 0, minor = 0;
    readVersion(reply, major, minor);
    readReadAheads(reply);
    readCanCreate(reply);
    return 0;
}
