/*
 * Puts three fixed nodes under the root of a test's node tree, then answers questions about what
 * clients did to it. Writes and destructions are decoded afresh from the service's request log on
 * each call, so clearing that log forgets them, while children come from the tree's present state.
 */
#include "VelorinTestToolNodes.h"

#include "rcParamText.h"
#include "rcValue.h"

namespace VelorinTest {

namespace {

// Drops the escaping backslashes that the parameter splitter keeps.
std::string unquote(const std::string& token)
{
    std::string out;
    for (size_t i = 0; i < token.size(); ++i) {
        if (token[i] == '\\' && i + 1 < token.size())
            ++i;
        out += token[i];
    }
    return out;
}

} // namespace

// Only references are kept, so the service and the tree must outlive this object.
ToolNodes::ToolNodes(TestService& service, NodeTree& tree) : service_(service), tree_(tree)
{
    tree_.setServerFrameSizes(true);
    tree_.addNode(NodeTree::rootId(), "braskfs", 0, "VOLUME", volume());
    tree_.addNode(NodeTree::rootId(), "jobs", 0, "FOLDER", jobs());
    tree_.addNode(NodeTree::rootId(), "tintara", 0, "FOLDER", tintara());
}

std::string ToolNodes::requestValue(const std::string& line)
{
    size_t start = 0;
    // Skips three words, as in "sync 0 Ping "; a line with fewer blanks gives an empty value.
    for (int word = 0; word < 3; ++word) {
        const size_t blank = line.find(' ', start);
        if (blank == std::string::npos)
            return std::string();
        start = blank + 1;
    }
    Velorin::rcValue value;
    for (size_t i = start; i < line.size() && line[i] != '\n'; ++i)
        value.appendEscapedChar(line[i]);
    return value.value();
}

std::vector<std::string> ToolNodes::requestParams(const std::string& line, size_t n)
{
    // The line's escapes must go before the split, and each parameter's own after it.
    std::vector<std::string> tokens = Velorin::rcParamTokenize(requestValue(line), n);
    for (std::string& t : tokens)
        t = unquote(t);
    // Pads missing parameters with empty texts, so callers can index up to n - 1 even on a short
    // request.
    tokens.resize(n);
    return tokens;
}

std::vector<ToolNodes::MetaWrite> ToolNodes::metadataWrites(const std::string& node) const
{
    std::vector<MetaWrite> out;
    for (const std::string& line : service_.lines("SetMetaData")) {
        const std::vector<std::string> p = requestParams(line, 3);
        if (node.empty() || p[0] == node)
            out.push_back(MetaWrite{p[0], p[1], p[2]});
    }
    return out;
}

std::vector<std::string> ToolNodes::tintaraWrites() const
{
    std::vector<std::string> out;
    for (const MetaWrite& w : metadataWrites(tintara()))
        if (w.stream == "XML")
            out.push_back(w.value);
    return out;
}

std::vector<std::string> ToolNodes::children(const std::string& node) const
{
    return tree_.node(node).children;
}

std::vector<std::string> ToolNodes::destroyed() const
{
    std::vector<std::string> out;
    for (const std::string& line : service_.lines("DestroyNode"))
        out.push_back(requestParams(line, 1)[0]);
    return out;
}

} // namespace VelorinTest
