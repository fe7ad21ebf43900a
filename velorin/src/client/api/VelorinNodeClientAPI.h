// The node service client: every operation on a server's node tree is one
// synchronous remote call through the server's shared connection. Newer
// servers are asked the Ex methods (attribute streams and lists), older ones
// the plain methods (positional texts and comma-separated lists); the caller
// chooses by the server's version.
//
// Conventions of every method:
// - a failed call returns false with the connection's failure text as
//   lastError(); a success never clears lastError();
// - a node id travels in its id form: the text itself, or, when it holds a
//   blank, quoted (a backslash before every double quote and backslash);
//   the Ex methods send the id text unchanged inside their streams;
// - the methods whose parameters or replies are comma-separated lists refuse
//   a node id that holds a comma before sending anything;
// - getStorageId, getNodeTypeStr, getDisplayName(Ex), queryNodePlugInVendor,
//   queryNodePlugInProduct and getMetaData receive the reply in the caller's
//   string, which may hold the failure text after a failure;
// - display names sent by renameNode, duplicateNode and createNodeEx are
//   converted from the process locale to UTF-8, those received by
//   getDisplayNameEx and getChildrenEx from UTF-8 to the locale; the plain
//   methods pass names through unchanged.
//
// The request texts and the reply readers are in VelorinNodeWire, free of
// any connection, so that they can be tested and fuzzed on their own.
#ifndef VELORIN_NODE_CLIENT_API_H
#define VELORIN_NODE_CLIENT_API_H

#include "VelorinNodeInterface.h"
#include "VelorinTypes.h"

#include <string>
#include <vector>

class VelorinClientConnection;

namespace VelorinNodeWire {

typedef VelorinNodeInterface::NodeInfo NodeInfo;
typedef VelorinNodeInterface::NodeType NodeType;

// The local host as the frame-path methods describe it.
struct HostDescription {
    std::string hostName;
    int osType = 0;
    std::string osVersion;
};
// This host (the library must be initialised: the host name needs networking).
HostDescription localHost();

// --- request texts -----------------------------------------------------------
// Builders that can refuse their input throw Velorin::CoException with the
// reason; nothing is sent then.

// The id text, or its quoted form when it holds a blank.
std::string idForm(const VelorinNodeId& node);
// Throws "Invalid node id: '<id>'." when the id holds a comma.
void checkNoCommas(const VelorinNodeId& node);

// Positional form: "%d %d %d %d %zu %g %g %s %d %s " (width, height, bits per
// pixel, channels, frame buffer size, pixel ratio, frame rate, format tag,
// scan format, metadata tag), then the quoted metadata.
std::string clipFormatText(const VelorinClipFormat& format);
// Attribute-stream form: "w", "h", "bpp", "nch", "sz" (or "szu" in hex above
// 2147483647), "asp", "rate", "fmt", "scan", "metag", "meta", "cs".
std::string clipFormatStream(const VelorinClipFormat& format);
// The attribute-list text: the count and a blank, then per item its length,
// a blank and its bytes.
std::string attrListText(const std::vector<std::string>& items);

std::string createNodeParams(const VelorinNodeId& parent, const char* displayName, NodeType type,
                             const char* extendedType, const VelorinClipFormat& format);
// displayNameUTF8 is sent as given (the caller converts it).
std::string createNodeExParams(const VelorinNodeId& parent, const std::string& displayNameUTF8, NodeType type,
                               const char* extendedType, const char* stream, const char* metaData,
                               const VelorinClipFormat& format);
// Refuses a null stream name or text, and a stream name holding a blank, a
// double quote or a backslash.
std::string setMetaDataParams(const VelorinNodeId& node, const char* streamName, const char* metaData);
// A null stream name or filter is empty; the filter is quoted when it holds
// a blank, a double quote or a backslash. Refuses a stream name holding one.
std::string getMetaDataParams(const VelorinNodeId& node, const char* streamName, const char* filter, int depth);
std::string allocateFramesParams(const VelorinNodeId& node, int numFrames, const VelorinClipFormat& format);
std::string allocateFramesExParams(const VelorinNodeId& node, int numFrames, const VelorinClipFormat& format);
std::string getFramePathsParams(const VelorinNodeId& node, const HostDescription& host);
std::string getFramePathsExParams(const VelorinNodeId& node, const HostDescription& host);
// The paths travel unquoted between commas: a path holding a comma, a
// double quote, a blank or a NUL byte is refused.
std::string setFramePathsParams(const VelorinNodeId& node, const std::vector<std::string>& paths,
                                const HostDescription& host, const VelorinClipFormat& format);
// Refuses a path holding a NUL byte (the request line would end there).
std::string setFramePathsExParams(const VelorinNodeId& node, const std::vector<std::string>& paths,
                                  const HostDescription& host, const VelorinClipFormat& format);

// --- reply readers -------------------------------------------------------------

// "GetChildren": id,name pairs separated by commas; a last id without a
// name is dropped. Appends.
void readChildren(const std::string& reply, std::vector<NodeInfo>& children);
// "GetChildrenEx": a stream of entries, each a stream with "Id" and "Displ"
// (converted from UTF-8 to the locale). An empty reply has no children.
// Appends every entry before a bad one; false with "Invalid children list".
bool readChildrenEx(const std::string& reply, std::vector<NodeInfo>& children, std::string& error);
// "%d %d". A type that is missing or not a known type is TYPE_NODE; a
// missing extended type leaves extendedType as it was.
void readNodeType(const std::string& reply, NodeType& type, int& extendedType);
// The positional clip format. The nine values up to the scan format must
// be there (false otherwise, format untouched); the metadata tag and the
// metadata (the rest of the reply, at most 4095 bytes, taken unchanged)
// may be missing. The colour space is left as it was.
bool readClipFormat(const std::string& reply, VelorinClipFormat& format, std::string& error);
// The clip format stream. false, format untouched, with "Missing
// GetClipFormatEx parameter: <key>" or "GetClipFormatEx: Invalid scan format".
bool readClipFormatEx(const std::string& reply, VelorinClipFormat& format, std::string& error);
// A complete attribute list: the count holds digits only, every item length
// holds digits only and fits the text, exactly count items and nothing
// after the last. "0 " is the empty list. items is replaced on success and
// untouched on failure.
bool readAttrList(const std::string& reply, std::vector<std::string>& items);
// A comma-separated list; an empty reply is no item. Appends.
void readCommaList(const std::string& reply, std::vector<std::string>& items);
// "TRUE" in any case.
bool readCanCreate(const std::string& reply);
// Two decimal numbers; false when the reply has fewer.
bool readVersion(const std::string& reply, int& major, int& minor);
// A decimal number; 0 without digits.
int readReadAheads(const std::string& reply);

} // namespace VelorinNodeWire

class VelorinNodeClientAPI : public VelorinNodeInterface {
public:
    // Nothing is sent; the connection must outlive the client.
    explicit VelorinNodeClientAPI(VelorinClientConnection& conn);
    ~VelorinNodeClientAPI() override;

    using VelorinNodeInterface::createNode;

    bool getRootNode(VelorinNodeId& node) override;
    bool getParentNode(const VelorinNodeId& node, VelorinNodeId& parent) override;
    bool canCreateNode(const VelorinNodeId& parentNode, const char* extendedType, bool& canCreate) override;
    bool renameNode(VelorinNodeId& node, const char* displayName) override;
    bool destroyNode(const VelorinNodeId& node) override;
    bool duplicateNode(const VelorinNodeId& parentNode, const VelorinNodeId& dupeNode, const char* displayName,
                       VelorinNodeId& newChild) override;
    bool getChildren(const VelorinNodeId& node, std::vector<NodeInfo>& children) override;
    bool getNodeType(const VelorinNodeId& node, NodeType& type, int& extendedType) override;
    bool getNodeTypeStr(const VelorinNodeId& node, std::string& type) override;
    bool getDisplayName(const VelorinNodeId& node, std::string& name) override;
    bool allocateFrames(const VelorinNodeId& node, int numFrames, const VelorinClipFormat& format,
                        std::vector<VelorinFrameId>& frames) override;
    bool getFrames(const VelorinNodeId& node, std::vector<VelorinFrameId>& frameIdList) override;
    bool getFramePaths(const VelorinNodeId& node, std::vector<std::string>& paths) override;
    bool setFramePaths(const VelorinNodeId& node, const std::vector<std::string>& paths,
                       const VelorinClipFormat& format) override;
    bool getClipFormat(const VelorinNodeId& node, VelorinClipFormat& format) override;
    bool getNbReadAheads(const VelorinNodeId& node, int& nbReadAhead) override;
    bool getMetaData(const VelorinNodeId& node, const char* streamName, const char* filter, int depth,
                     std::string& metaData) override;
    bool setMetaData(const VelorinNodeId& node, const char* streamName, const char* metaData) override;
    bool queryMetaDataSupport(const VelorinNodeId& node, std::vector<std::string>& availStreams) override;
    bool getStreamId(const VelorinNodeId& node, VelorinStr& streamId) override;

    // "CreateNode": the extended type as text; no metadata stream.
    virtual bool createNode(const VelorinNodeId& parentNode, const char* displayName, NodeType type,
                            const char* extendedType, const VelorinClipFormat& format, VelorinNodeId& newChild);
    // The Ex forms: a false result leaves the output as it was.
    virtual bool allocateFramesEx(const VelorinNodeId& node, int numFrames, const VelorinClipFormat& format,
                                  std::vector<VelorinFrameId>& frames);
    virtual bool getFramesEx(const VelorinNodeId& node, std::vector<VelorinFrameId>& frameIdList);
    virtual bool getFramePathsEx(const VelorinNodeId& node, std::vector<std::string>& paths);
    virtual bool setFramePathsEx(const VelorinNodeId& node, const std::vector<std::string>& paths,
                                 const VelorinClipFormat& format);
    virtual bool getStorageId(std::string& id);

    bool createNodeEx(const VelorinNodeId& parentNode, const char* displayName, NodeType type,
                      const char* extendedType, const char* stream, const char* metaData,
                      const VelorinClipFormat& format, VelorinNodeId& newChild);
    bool getClipFormatEx(const VelorinNodeId& node, VelorinClipFormat& format);
    bool getChildrenEx(const VelorinNodeId& node, std::vector<NodeInfo>& children);
    bool getDisplayNameEx(const VelorinNodeId& node, std::string& name);
    bool queryNodePlugInVendor(std::string& vendor);
    bool queryNodePlugInProduct(std::string& product);
    // false when the reply does not hold two numbers.
    bool queryNodePlugInVersion(int& major, int& minor);

private:
    VelorinNodeClientAPI(const VelorinNodeClientAPI&) = delete;
    VelorinNodeClientAPI& operator=(const VelorinNodeClientAPI&) = delete;

    // One call; false with the failure as last error.
    bool call(const char* method, const std::string& params, std::string& reply);
    // One call whose reply is an attribute list; false with invalidText as
    // last error when the reply is not a complete list.
    bool callForList(const char* method, const std::string& params, std::vector<std::string>& items,
                     const char* invalidText);
    // One call whose reply is a node id, set into node.
    bool callForId(const char* method, const std::string& params, VelorinNodeId& node);

    VelorinClientConnection& conn_;
};

#endif
