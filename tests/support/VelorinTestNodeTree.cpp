/*
 * Answers a test service's node requests from a tree of nodes held in memory, so a client can
 * create, rename, copy and destroy nodes and read back their formats, metadata, frame ids and
 * frame paths. The constructor puts in the root and registers one handler per method name; a
 * request then runs under the tree's mutex, is parsed, looked up by node id, and ends in reply
 * text or an error text. Requests come in two forms: positional parameters, and attribute streams
 * for many of the methods ending in "Ex". Replies differ likewise, as comma-joined or counted
 * lists. Tests fill and inspect the same nodes through the public methods, which take the same
 * mutex, and can switch on malformed lists to try the client's parsing.
 */
#include "VelorinTestNodeTree.h"

#include "rcAttrStream.h"
#include "rcParamText.h"

#include <cstdio>
#include <cstdlib>
#include <set>

namespace VelorinTest {

using Velorin::rcAttrStream;

namespace {

std::string number(long long v)
{
    return std::to_string(v);
}

// Drops the escaping backslashes that the parameter splitter keeps.
std::string unescape(const std::string& token)
{
    // One pass, so an escaped backslash yields one backslash and does not escape what follows it:
    // a\"b becomes a"b, and two backslashes become one.
    std::string out;
    for (size_t i = 0; i < token.size(); ++i) {
        // A backslash that ends the token has nothing to escape and is kept.
        if (token[i] == '\\' && i + 1 < token.size())
            ++i;
        out += token[i];
    }
    return out;
}

// The positional parameters of a request, unquoted; missing ones are empty.
std::vector<std::string> params(const std::string& value, size_t n)
{
    // n is both the limit given to the tokenizer and the exact size of the result, so callers may
    // index up to n - 1 without checking how much the request held.
    std::vector<std::string> tokens = Velorin::rcParamTokenize(value, n);
    for (std::string& t : tokens)
        t = unescape(t);
    tokens.resize(n);
    return tokens;
}

// The node id of a request whose whole value is the id form.
std::string idOf(const std::string& value)
{
    // Index 0 exists even for an empty value, because params pads to one token; the id is then
    // empty and the lookup decides.
    return params(value, 1)[0];
}

// The lookup's result is dropped, so callers can't tell a missing key from an empty value. Where
// that matters, as for "szu" or "Stream", getStringValue is called directly.
std::string value(const rcAttrStream& s, const char* key)
{
    std::string v;
    s.getStringValue(key, v);
    return v;
}

// The eleven positional values of a clip format, from position first.
NodeTree::Format formatOf(const std::vector<std::string>& p, size_t first)
{
    // The caller must have at least first + 11 tokens: createNode asks for 15 and starts at 4,
    // allocateFrames 13 at 2, setFramePaths 16 at 5. The colour space has no position and is not
    // set here.
    NodeTree::Format f;
    f.width = p[first];
    f.height = p[first + 1];
    f.bpp = p[first + 2];
    f.channels = p[first + 3];
    f.size = p[first + 4];
    f.ratio = p[first + 5];
    f.rate = p[first + 6];
    f.tag = p[first + 7];
    f.scan = p[first + 8];
    f.metaTag = p[first + 9];
    f.meta = p[first + 10];
    return f;
}

// A clip format stream; "szu" (hexadecimal) is kept in decimal.
NodeTree::Format formatOf(const std::string& text)
{
    const rcAttrStream s(text);
    NodeTree::Format f;
    f.width = value(s, "w");
    f.height = value(s, "h");
    f.bpp = value(s, "bpp");
    f.channels = value(s, "nch");
    // "szu" wins over "sz" when both are present. Keeping decimal lets the rest of the code parse
    // one form: "0x80000000" is stored as "2147483648".
    std::string szu;
    if (s.getStringValue("szu", szu))
        f.size = number(static_cast<long long>(strtoull(szu.c_str(), nullptr, 16)));
    else
        f.size = value(s, "sz");
    f.ratio = value(s, "asp");
    f.rate = value(s, "rate");
    f.tag = value(s, "fmt");
    f.scan = value(s, "scan");
    f.metaTag = value(s, "metag");
    f.meta = value(s, "meta");
    f.colourSpace = value(s, "cs");
    return f;
}

void append(std::string& stream, const std::string& key, const std::string& v)
{
    appendAttribute(stream, key, v);
}

// Reads an attribute list strictly (independent of the library's reader).
bool readList(const std::string& text, std::vector<std::string>& items)
{
    // The form is a count and a blank, then for each item its length, a blank and its bytes, with
    // nothing between items: {"a", "bcd"} is "2 1 a3 bcd" and an empty list is "0 ". Lengths
    // rather than separators mark the ends, so items may hold blanks and commas. On false, items
    // may hold what was read so far.
    items.clear();
    size_t blank = text.find(' ');
    if (blank == std::string::npos)
        return false;
    const long count = strtol(text.substr(0, blank).c_str(), nullptr, 10);
    size_t pos = blank + 1;
    for (long i = 0; i < count; ++i) {
        blank = text.find(' ', pos);
        if (blank == std::string::npos)
            return false;
        const size_t len = static_cast<size_t>(strtoul(text.substr(pos, blank - pos).c_str(), nullptr, 10));
        // blank is a valid index, so the subtraction can't wrap, whereas adding a huge len to
        // blank could.
        if (len > text.size() - blank - 1)
            return false;
        items.push_back(text.substr(blank + 1, len));
        pos = blank + 1 + len;
    }
    // Bytes left after the last counted item make the list invalid.
    return pos == text.size();
}

} // namespace

// The root goes in before the methods are registered, so the first request already finds it. The
// handlers keep a pointer to this tree, which must therefore outlive the service's use of them.
NodeTree::NodeTree(TestService& service) : storageId_(service.storageId())
{
    Node root;
    root.id = rootId();
    root.name = "Root";
    root.typeStr = "HOST";
    nodes_[root.id] = root;

    serve(service, "GetRootNode", &NodeTree::getRootNode);
    serve(service, "GetParentNode", &NodeTree::getParentNode);
    serve(service, "CanCreateNode", &NodeTree::canCreateNode);
    serve(service, "RenameNode", &NodeTree::renameNode);
    serve(service, "DuplicateNode", &NodeTree::duplicateNode);
    serve(service, "DestroyNode", &NodeTree::destroyNode);
    serve(service, "GetChildren", &NodeTree::getChildren);
    serve(service, "GetChildrenEx", &NodeTree::getChildrenEx);
    serve(service, "GetNodeType", &NodeTree::getNodeType);
    serve(service, "GetNodeTypeStr", &NodeTree::getNodeTypeStr);
    serve(service, "GetDisplayName", &NodeTree::getDisplayName);
    serve(service, "GetDisplayNameEx", &NodeTree::getDisplayNameEx);
    serve(service, "GetStorageId", &NodeTree::getStorageId);
    serve(service, "QueryNodePlugInVendor", &NodeTree::queryVendor);
    serve(service, "QueryNodePlugInProduct", &NodeTree::queryProduct);
    serve(service, "QueryNodePlugInVersion", &NodeTree::queryPlugInVersion);
    serve(service, "GetClipFormat", &NodeTree::getClipFormat);
    serve(service, "GetClipFormatEx", &NodeTree::getClipFormatEx);
    serve(service, "CreateNode", &NodeTree::createNode);
    serve(service, "CreateNodeEx", &NodeTree::createNodeEx);
    serve(service, "SetMetaData", &NodeTree::setMetaData);
    serve(service, "GetMetaData", &NodeTree::getMetaData);
    serve(service, "QueryMetaDataSupport", &NodeTree::queryMetaDataSupport);
    serve(service, "GetStreamId", &NodeTree::getStreamId);
    serve(service, "AllocateFrames", &NodeTree::allocateFrames);
    serve(service, "AllocateFramesEx", &NodeTree::allocateFramesEx);
    serve(service, "GetFrames", &NodeTree::getFrames);
    serve(service, "GetFramesEx", &NodeTree::getFramesEx);
    serve(service, "GetFramePaths", &NodeTree::getFramePaths);
    serve(service, "GetFramePathsEx", &NodeTree::getFramePathsEx);
    serve(service, "SetFramePaths", &NodeTree::setFramePaths);
    serve(service, "SetFramePathsEx", &NodeTree::setFramePathsEx);
    serve(service, "GetNbReadAheads", &NodeTree::getNbReadAheads);
}

// The mutex is held for the whole handler, so a request sees and changes the tree as one step.
// Handlers and the private helpers therefore must not take it again, nor call public methods that
// do, such as addNode or node: std::mutex is not recursive and the thread would block on itself.
void NodeTree::serve(TestService& service, const char* method, Handler handler)
{
    service.addMethod(method, [this, handler](const std::string& v, std::string& reply, std::string& error) {
        std::lock_guard<std::mutex> guard(mutex_);
        return (this->*handler)(v, reply, error);
    });
}

// An empty id asks for a generated one. The parent must already exist, since nodes_[parent] would
// otherwise insert a blank node that has no id or name.
std::string NodeTree::addNode(const std::string& parent, const std::string& name, int type,
                              const std::string& typeStr, const std::string& id)
{
    std::lock_guard<std::mutex> guard(mutex_);
    const std::string made = id.empty() ? newId() : id;
    Node n;
    n.id = made;
    n.parent = parent;
    n.name = name;
    n.type = type;
    n.typeStr = typeStr;
    // Type 1 is a clip. This flag, not the type, is what findClip tests before a format is given
    // out.
    n.hasFormat = type == 1;
    nodes_[made] = n;
    nodes_[parent].children.push_back(made);
    return made;
}

bool NodeTree::has(const std::string& id) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return nodes_.count(id) != 0;
}

// Returns a copy, so a test can read it after the lock is gone while requests go on changing the
// tree. An unknown id gives a default Node; has() tells the two apart.
NodeTree::Node NodeTree::node(const std::string& id) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = nodes_.find(id);
    return it == nodes_.end() ? Node() : it->second;
}

void NodeTree::setReadAheads(const std::string& id, int count)
{
    std::lock_guard<std::mutex> guard(mutex_);
    nodes_[id].readAheads = count;
}

// Also marks the node as having a format, so the clip format requests accept it whatever its type.
// The format is stored as given, without the size that received() may fill in.
void NodeTree::setFormat(const std::string& id, const Format& format)
{
    std::lock_guard<std::mutex> guard(mutex_);
    nodes_[id].format = format;
    nodes_[id].hasFormat = true;
}

// The fault stays on for later replies until another value is set; it is not used up by one reply.
void NodeTree::setListFault(ListFault fault)
{
    std::lock_guard<std::mutex> guard(mutex_);
    listFault_ = fault;
}

// Affects formats that arrive after the call; those already stored keep their size.
void NodeTree::setServerFrameSizes(bool on)
{
    std::lock_guard<std::mutex> guard(mutex_);
    serverFrameSizes_ = on;
}

// When switched on, fills in a frame size that the client left empty, zero or not a number, as a
// server that works out sizes itself. The size is width * height * bpp / 8: 1920 x 1080 at 24
// gives 49766400 bits, so "6220800". A size that was sent is kept.
NodeTree::Format NodeTree::received(const Format& f) const
{
    Format out = f;
    if (serverFrameSizes_ && strtoull(f.size.c_str(), nullptr, 10) == 0) {
        const unsigned long long bits = strtoull(f.width.c_str(), nullptr, 10) *
                                        strtoull(f.height.c_str(), nullptr, 10) *
                                        strtoull(f.bpp.c_str(), nullptr, 10);
        out.size = number(static_cast<long long>(bits / 8));
    }
    return out;
}

// The third parameter of the latest GetMetaData request whose node was found, kept so that a test
// can check what the client sent.
std::string NodeTree::lastFilter() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return lastFilter_;
}

std::string NodeTree::lastDepth() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return lastDepth_;
}

// The caller must hold the mutex. The pointer goes into a std::map, so it stays good while other
// nodes are added and ends when its own node is erased. On null, error holds the text for the
// reply.
NodeTree::Node* NodeTree::find(const std::string& id, std::string& error)
{
    auto it = nodes_.find(id);
    if (it == nodes_.end()) {
        error = "No such node: '" + id + "'";
        return nullptr;
    }
    return &it->second;
}

// An unknown id and a node without a format both give null, with different error texts.
NodeTree::Node* NodeTree::findClip(const std::string& id, std::string& error)
{
    Node* n = find(id, error);
    if (n && !n->hasFormat) {
        error = "Not a clip";
        return nullptr;
    }
    return n;
}

// The counter only goes up, so the id of a destroyed node is not handed out again. Nothing
// compares the result with ids that tests chose for addNode.
std::string NodeTree::newId()
{
    return "n" + number(nextNode_++);
}

// Callers check the parent with find first, because nodes_[parent] would insert a missing one. The
// extended type is kept as text and as a number, which is 0 when the text doesn't start with one.
std::string NodeTree::create(const std::string& parent, const std::string& name, int type, const std::string& extType)
{
    Node n;
    n.id = newId();
    n.parent = parent;
    n.name = name;
    n.type = type;
    n.extTypeText = extType;
    n.extType = atoi(extType.c_str());
    // The extended type's text wins when there is one; otherwise type 1 gives "CLIP" and other
    // types "FOLDER".
    n.typeStr = !extType.empty() ? extType : type == 1 ? "CLIP" : "FOLDER";
    n.hasFormat = type == 1;
    const std::string id = n.id;
    nodes_[id] = n;
    nodes_[parent].children.push_back(id);
    return id;
}

void NodeTree::destroy(const std::string& id)
{
    auto it = nodes_.find(id);
    if (it == nodes_.end())
        return;
    // A copy, because each recursive call removes its child from this node's own list, which would
    // upset a loop over that list. It also keeps the id passed down alive until the call returns.
    const std::vector<std::string> children = it->second.children;
    for (const std::string& c : children)
        destroy(c);
    // Unlinked from the parent before the node is erased, since the parent's id is read from the
    // node. Without this the parent would go on listing an id that no longer exists.
    Node& parent = nodes_[nodes_[id].parent];
    for (auto c = parent.children.begin(); c != parent.children.end(); ++c) {
        if (*c == id) {
            parent.children.erase(c);
            break;
        }
    }
    nodes_.erase(id);
}

std::string NodeTree::duplicate(const std::string& id, const std::string& parent, const std::string& name)
{
    // Copies the format, metadata, frame paths and frame ids too, so the duplicate names the same
    // frames as the original; no new frames are made.
    Node copy = nodes_[id];
    copy.id = newId();
    copy.parent = parent;
    copy.name = name;
    // The copied list still names the original's children. It is emptied here and filled again by
    // the recursive calls with the ids of the children's own copies.
    copy.children.clear();
    const std::string made = copy.id;
    nodes_[made] = copy;
    nodes_[parent].children.push_back(made);
    // Only the top node takes the requested name; nodes below keep theirs.
    for (const std::string& c : nodes_[id].children)
        duplicate(c, made, nodes_[c].name);
    return made;
}

// The list form of the positional methods: items are written as they are, without quoting, and an
// empty list is an empty string.
std::string NodeTree::join(const std::vector<std::string>& items)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        out += items[i];
    }
    return out;
}

std::string NodeTree::list(const std::vector<std::string>& items) const
{
    // Writes the counted form that readList reads, then bends it as the fault says. For {"a",
    // "bcd"} the sound reply is "2 1 a3 bcd"; LIST_SHORT promises a third item with "3 1 a3 bcd",
    // and LIST_NEGATIVE_COUNT starts with "-1".
    long count = static_cast<long>(items.size());
    if (listFault_ == LIST_SHORT)
        ++count;
    if (listFault_ == LIST_NEGATIVE_COUNT)
        count = -1;
    std::string out = number(count);
    // The reply ends right after the count, so there is no blank to find and no items.
    if (listFault_ == LIST_NO_BLANK)
        return out;
    out += ' ';
    for (size_t i = 0; i < items.size(); ++i) {
        size_t len = items[i].size();
        // The last item claims five bytes more than follow, "2 1 a8 bcd" in the example above. An
        // empty list has no item to bend.
        if (listFault_ == LIST_LONG_ITEM && i + 1 == items.size())
            len += 5;
        out += number(static_cast<long long>(len));
        out += ' ';
        out += items[i];
    }
    if (listFault_ == LIST_TRAILING)
        out += 'x';
    return out;
}

// --- tree and nodes -------------------------------------------------------------------

bool NodeTree::getRootNode(const std::string&, std::string& reply, std::string&)
{
    reply = rootId();
    return true;
}

bool NodeTree::getParentNode(const std::string& v, std::string& reply, std::string& error)
{
    Node* n = find(value(rcAttrStream(v), "Node"), error);
    if (!n)
        return false;
    reply = n->parent;
    return true;
}

bool NodeTree::canCreateNode(const std::string& v, std::string& reply, std::string& error)
{
    const rcAttrStream s(v);
    Node* n = find(value(s, "Node"), error);
    if (!n)
        return false;
    // A clip takes no children; other types do. The reply is advice to the client, as the creating
    // methods check only that the parent exists.
    reply = n->type == 1 ? "FALSE" : "TRUE";
    return true;
}

bool NodeTree::renameNode(const std::string& v, std::string& reply, std::string& error)
{
    const rcAttrStream s(v);
    Node* n = find(value(s, "Node"), error);
    if (!n)
        return false;
    n->name = value(s, "Displ");
    reply = n->id;
    return true;
}

bool NodeTree::duplicateNode(const std::string& v, std::string& reply, std::string& error)
{
    const rcAttrStream s(v);
    const std::string parent = value(s, "ParentNodeId");
    const std::string dupe = value(s, "DupeNodeId");
    // Both ids are checked before anything changes, because duplicate reaches nodes through
    // nodes_[] and would insert missing ones. The parent's error is reported first.
    if (!find(parent, error) || !find(dupe, error))
        return false;
    reply = duplicate(dupe, parent, value(s, "DisplayName"));
    return true;
}

bool NodeTree::destroyNode(const std::string& v, std::string& reply, std::string& error)
{
    const std::string id = idOf(v);
    if (!find(id, error))
        return false;
    // Tested after the lookup, so an unknown id gets its own error. The root has to stay, since
    // GetRootNode answers with its id without looking it up.
    if (id == rootId()) {
        error = "The root cannot be destroyed";
        return false;
    }
    destroy(id);
    reply.clear();
    return true;
}

bool NodeTree::getChildren(const std::string& v, std::string& reply, std::string& error)
{
    Node* n = find(idOf(v), error);
    if (!n)
        return false;
    // One flat list in which ids and names alternate, such as "n1,A,n2,B" for two children.
    std::vector<std::string> pieces;
    for (const std::string& c : n->children) {
        pieces.push_back(c);
        pieces.push_back(nodes_[c].name);
    }
    reply = join(pieces);
    return true;
}

bool NodeTree::getChildrenEx(const std::string& v, std::string& reply, std::string& error)
{
    // The whole value is taken as the id here, with no unquoting, unlike in getChildren.
    Node* n = find(v, error);
    if (!n)
        return false;
    reply.clear();
    for (size_t i = 0; i < n->children.size(); ++i) {
        const Node& c = nodes_[n->children[i]];
        std::string entry;
        append(entry, "Id", c.id);
        // With CHILD_NO_DISPL the last child's entry lacks its name while the earlier ones are
        // complete, so the client meets the gap after good entries.
        if (!(listFault_ == CHILD_NO_DISPL && i + 1 == n->children.size()))
            append(entry, "Displ", c.name);
        // Each child is itself an attribute stream, nested as the value of Child0, Child1 and so
        // on in child order.
        append(reply, "Child" + number(static_cast<long long>(i)), entry);
    }
    return true;
}

bool NodeTree::getNodeType(const std::string& v, std::string& reply, std::string& error)
{
    Node* n = find(idOf(v), error);
    if (!n)
        return false;
    // Type and extended type, parted by a blank: a clip made with an empty extended type replies
    // "1 0".
    reply = number(n->type) + " " + number(n->extType);
    return true;
}

bool NodeTree::getNodeTypeStr(const std::string& v, std::string& reply, std::string& error)
{
    Node* n = find(idOf(v), error);
    if (!n)
        return false;
    reply = n->typeStr;
    return true;
}

bool NodeTree::getDisplayName(const std::string& v, std::string& reply, std::string& error)
{
    Node* n = find(idOf(v), error);
    if (!n)
        return false;
    reply = n->name;
    return true;
}

bool NodeTree::getDisplayNameEx(const std::string& v, std::string& reply, std::string& error)
{
    // As in getChildrenEx, the value is the bare id and is not unquoted.
    Node* n = find(v, error);
    if (!n)
        return false;
    reply = n->name;
    return true;
}

bool NodeTree::getStorageId(const std::string&, std::string& reply, std::string&)
{
    reply = storageId_;
    return true;
}

bool NodeTree::queryVendor(const std::string&, std::string& reply, std::string&)
{
    reply = "Quenvale";
    return true;
}

bool NodeTree::queryProduct(const std::string&, std::string& reply, std::string&)
{
    reply = "Velorin Test Node Service";
    return true;
}

bool NodeTree::queryPlugInVersion(const std::string&, std::string& reply, std::string&)
{
    reply = "3 7";
    return true;
}

// --- clip formats, creation, metadata ------------------------------------------------------

bool NodeTree::getClipFormat(const std::string& v, std::string& reply, std::string& error)
{
    Node* n = findClip(idOf(v), error);
    if (!n)
        return false;
    const Format& f = n->format;
    // The order must match the positional formatOf, which reads the same eleven values. The colour
    // space has no place in this form and is sent only by getClipFormatEx.
    reply = f.width + " " + f.height + " " + f.bpp + " " + f.channels + " " + f.size + " " + f.ratio + " " + f.rate +
            " " + f.tag + " " + f.scan + " " + f.metaTag + " " + f.meta;
    return true;
}

bool NodeTree::getClipFormatEx(const std::string& v, std::string& reply, std::string& error)
{
    Node* n = findClip(idOf(v), error);
    if (!n)
        return false;
    const Format& f = n->format;
    reply.clear();
    append(reply, "w", f.width);
    append(reply, "h", f.height);
    append(reply, "bpp", f.bpp);
    append(reply, "nch", f.channels);
    const unsigned long long size = strtoull(f.size.c_str(), nullptr, 10);
    // A size beyond the range of a signed 32-bit number goes out in hexadecimal under "szu":
    // 2147483647 is still sent as "sz", while 2147483648 becomes "szu" with 0x80000000. The stream
    // formatOf reads either key back to the same decimal text.
    if (size > 2147483647ULL) {
        char hex[32];
        snprintf(hex, sizeof hex, "0x%llx", size);
        append(reply, "szu", hex);
    } else {
        append(reply, "sz", f.size);
    }
    append(reply, "asp", f.ratio);
    append(reply, "rate", f.rate);
    append(reply, "fmt", f.tag);
    append(reply, "scan", f.scan);
    append(reply, "metag", f.metaTag);
    append(reply, "meta", f.meta);
    append(reply, "cs", f.colourSpace);
    return true;
}

bool NodeTree::createNode(const std::string& v, std::string& reply, std::string& error)
{
    // Parent, name, type and extended type, then the eleven format values from position 4.
    const std::vector<std::string> p = params(v, 15);
    if (!find(p[0], error))
        return false;
    reply = create(p[0], p[1], atoi(p[2].c_str()), p[3]);
    // The format is stored for any type, but a node that isn't a clip keeps hasFormat false, so
    // the clip format requests still refuse it.
    nodes_[reply].format = received(formatOf(p, 4));
    return true;
}

bool NodeTree::createNodeEx(const std::string& v, std::string& reply, std::string& error)
{
    const rcAttrStream s(v);
    const std::string parent = value(s, "Parent");
    if (!find(parent, error))
        return false;
    reply = create(parent, value(s, "Displ"), atoi(value(s, "Type").c_str()), value(s, "ExType"));
    Node& n = nodes_[reply];
    n.format = received(formatOf(value(s, "Fmt")));
    std::string stream;
    std::string meta;
    // Metadata is optional and is stored only when both the stream's name and its text are
    // present; otherwise the node is created without it.
    if (s.getStringValue("Stream", stream) && s.getStringValue("Meta", meta)) {
        // The metadata travels quoted inside the stream.
        if (meta.size() >= 2 && meta.front() == '"' && meta.back() == '"')
            meta = meta.substr(1, meta.size() - 2);
        // The outer quotes are gone by now, and unescape restores the inner ones: "say \"hi\"" is
        // stored as say "hi".
        n.metadata[stream] = unescape(meta);
    }
    return true;
}

bool NodeTree::setMetaData(const std::string& v, std::string& reply, std::string& error)
{
    const std::vector<std::string> p = params(v, 3);
    Node* n = find(p[0], error);
    if (!n)
        return false;
    // Replaces what the stream held; a missing third parameter stores empty text, which
    // getMetaData returns as a success.
    n->metadata[p[1]] = p[2];
    reply.clear();
    return true;
}

bool NodeTree::getMetaData(const std::string& v, std::string& reply, std::string& error)
{
    const std::vector<std::string> p = params(v, 4);
    Node* n = find(p[0], error);
    if (!n)
        return false;
    // Recorded before the stream is looked up, so a test can check them even when the request then
    // fails for want of the stream. They don't change the reply: the stored text comes back whole.
    lastFilter_ = p[2];
    lastDepth_ = p[3];
    auto it = n->metadata.find(p[1]);
    if (it == n->metadata.end()) {
        error = "No metadata stream '" + p[1] + "'";
        return false;
    }
    reply = it->second;
    return true;
}

bool NodeTree::queryMetaDataSupport(const std::string& v, std::string& reply, std::string& error)
{
    Node* n = find(idOf(v), error);
    if (!n)
        return false;
    // These two are listed for every node, whether or not it holds such metadata. The set sorts
    // and drops duplicates, so a node with "NOTE" and "XML" replies "BLOB,NOTE,XML".
    std::set<std::string> streams{"BLOB", "XML"};
    for (const auto& m : n->metadata)
        streams.insert(m.first);
    reply = join(std::vector<std::string>(streams.begin(), streams.end()));
    return true;
}

bool NodeTree::getStreamId(const std::string& v, std::string& reply, std::string& error)
{
    Node* n = find(idOf(v), error);
    if (!n)
        return false;
    // Made from the node's id alone, so the same node gives the same answer each time.
    reply = "stream-" + n->id;
    return true;
}

// --- frames and frame paths ----------------------------------------------------------------

std::vector<std::string> NodeTree::addClip(const std::string& parent, const std::string& name,
                                           const std::string& id, const Format& format, int count)
{
    // addNode takes and releases the mutex itself, so it must run before the lock below; under
    // that lock it would block for good.
    const std::string made = addNode(parent, name, 1, "CLIP", id);
    std::lock_guard<std::mutex> guard(mutex_);
    std::string error;
    Node* n = find(made, error);
    return n ? allocate(*n, format, count) : std::vector<std::string>();
}

std::vector<std::string> NodeTree::allocate(Node& n, const Format& format, int count)
{
    // The new format replaces the node's old one even when count is zero or less and no frame is
    // made. Setting hasFormat makes the node answer clip format requests whatever its type.
    n.format = received(format);
    n.hasFormat = true;
    std::vector<std::string> made;
    // One counter serves the whole tree, so new frame ids don't repeat between nodes.
    for (int i = 0; i < count; ++i)
        made.push_back("f" + number(nextFrame_++));
    // New frames go after those of earlier calls, while only the new ids are returned for the
    // reply.
    n.frames.insert(n.frames.end(), made.begin(), made.end());
    return made;
}

bool NodeTree::allocateFrames(const std::string& v, std::string& reply, std::string& error)
{
    // Node id and number of frames, then the eleven format values from position 2.
    const std::vector<std::string> p = params(v, 13);
    Node* n = find(p[0], error);
    if (!n)
        return false;
    reply = join(allocate(*n, formatOf(p, 2), atoi(p[1].c_str())));
    return true;
}

bool NodeTree::allocateFramesEx(const std::string& v, std::string& reply, std::string& error)
{
    const rcAttrStream s(v);
    Node* n = find(value(s, "Node"), error);
    if (!n)
        return false;
    reply = list(allocate(*n, formatOf(value(s, "Fmt")), atoi(value(s, "NumFrames").c_str())));
    return true;
}

bool NodeTree::getFrames(const std::string& v, std::string& reply, std::string& error)
{
    Node* n = find(idOf(v), error);
    if (!n)
        return false;
    reply = join(n->frames);
    return true;
}

bool NodeTree::getFramesEx(const std::string& v, std::string& reply, std::string& error)
{
    Node* n = find(value(rcAttrStream(v), "Node"), error);
    if (!n)
        return false;
    reply = list(n->frames);
    return true;
}

bool NodeTree::getFramePaths(const std::string& v, std::string& reply, std::string& error)
{
    const std::vector<std::string> p = params(v, 4);
    Node* n = find(p[0], error);
    if (!n)
        return false;
    // Paths are kept per pair of host name and OS type, joined by a slash. The setters must build
    // the key the same way. A pair that was not set gives an empty list rather than an error.
    reply = join(n->framePaths[p[1] + "/" + p[2]]);
    return true;
}

bool NodeTree::getFramePathsEx(const std::string& v, std::string& reply, std::string& error)
{
    const rcAttrStream s(v);
    Node* n = find(value(s, "Parent"), error);
    if (!n)
        return false;
    // Reads the same entries as getFramePaths, so paths set through either form can be fetched
    // through the other.
    reply = list(n->framePaths[value(s, "HostName") + "/" + value(s, "OSType")]);
    return true;
}

bool NodeTree::setFramePaths(const std::string& v, std::string& reply, std::string& error)
{
    const std::vector<std::string> p = params(v, 16);
    Node* n = find(p[0], error);
    if (!n)
        return false;
    std::vector<std::string> paths;
    size_t start = 0;
    // Splits at commas: "/a,/b" gives "/a" from position 0 and, with start at 3, "/b". An empty
    // parameter skips the loop and stores no paths, where splitting it would have stored one empty
    // path.
    while (!p[1].empty()) {
        const size_t comma = p[1].find(',', start);
        paths.push_back(p[1].substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // The key is at positions 2 and 3 here, one further than in getFramePaths, because the path
    // list comes before it.
    n->framePaths[p[2] + "/" + p[3]] = paths;
    // Stored as sent, without going through received(), so no frame size is filled in.
    n->format = formatOf(p, 5);
    reply.clear();
    return true;
}

bool NodeTree::setFramePathsEx(const std::string& v, std::string& reply, std::string& error)
{
    const rcAttrStream s(v);
    Node* n = find(value(s, "Parent"), error);
    if (!n)
        return false;
    std::vector<std::string> paths;
    // Read in full before the node is touched, so an invalid list leaves the old paths and format
    // in place.
    if (!readList(value(s, "Paths"), paths)) {
        error = "Invalid path list";
        return false;
    }
    n->framePaths[value(s, "HostName") + "/" + value(s, "OSType")] = paths;
    n->format = formatOf(value(s, "Fmt"));
    reply.clear();
    return true;
}

bool NodeTree::getNbReadAheads(const std::string& v, std::string& reply, std::string& error)
{
    Node* n = find(idOf(v), error);
    if (!n)
        return false;
    // The count comes from the test through setReadAheads; nothing in the tree changes it as
    // requests arrive.
    reply = number(n->readAheads);
    return true;
}

} // namespace VelorinTest
