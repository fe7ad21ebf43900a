#ifndef VELORIN_RC_ATTR_LIST_H
#define VELORIN_RC_ATTR_LIST_H

#include "rcTextNumbers.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Velorin {

// Element conversions of rcAttrList. Every fromString succeeds.
namespace rcAttrList_private {

std::string toString(const std::string& v);
std::string toString(int v);
std::string toString(float v);
std::string toString(unsigned int v);
std::string toString(unsigned long v);
std::string toString(bool v);

bool fromString(const std::string& s, std::string& v);
bool fromString(const std::string& s, int& v);
bool fromString(const std::string& s, float& v);
bool fromString(const std::string& s, unsigned int& v);
bool fromString(const std::string& s, unsigned long& v);
bool fromString(const std::string& s, bool& v);

} // namespace rcAttrList_private

// A list of unnamed values held as one text: the element count in decimal and
// a space, then per element its length in decimal, a space and exactly that
// many bytes, with nothing between an element and the next length.
template <class ElemType>
class rcAttrList
{
public:
    rcAttrList(const char* text = "") : stream_(text ? text : "") {}
    rcAttrList(const std::string& text) : stream_(text) {}
    // Writes the list text of the elements.
    explicit rcAttrList(const std::vector<ElemType>& elements) { setList(elements); }
    rcAttrList(const rcAttrList& other) = default;
    rcAttrList& operator=(const rcAttrList& other) = default;
    virtual ~rcAttrList() {}

    const char* getStream() const { return stream_.c_str(); }
    const std::string& getStreamStr() const { return stream_; }
    void setStream(const std::string& text) { stream_ = text; }

    template <class Container>
    void setList(const Container& elements)
    {
        std::string text = std::to_string(static_cast<unsigned long long>(elements.size()));
        text += ' ';
        for (const auto& e : elements) {
            std::string s = rcAttrList_private::toString(static_cast<const ElemType&>(e));
            text += std::to_string(static_cast<unsigned long long>(s.size()));
            text += ' ';
            text += s;
        }
        stream_.swap(text);
    }

    // Empties the container and reads the elements into it. false when the
    // text is malformed (elements read so far stay in the container), when
    // the count is 0, or when the number of elements read differs from the
    // count. A length that runs past the end gives the rest of the text.
    template <class Container>
    bool getList(Container& elements) const
    {
        elements.clear();
        const char* base = stream_.data();
        const uint64_t size = stream_.size();
        const char* sp = static_cast<const char*>(memchr(base, ' ', size));
        if (sp == nullptr)
            return false;
        const int64_t count = rcText::parseDecimal(base, sp);
        if (count == 0)
            return false;
        int64_t read = 0;
        uint64_t pos = static_cast<uint64_t>(sp - base) + 1;
        while (pos < size) {
            const char* lenEnd = static_cast<const char*>(memchr(base + pos, ' ', size - pos));
            if (lenEnd == nullptr)
                return false;
            const int64_t len = rcText::parseDecimal(base + pos, lenEnd);
            if (len < 0)
                return false;
            const uint64_t start = static_cast<uint64_t>(lenEnd - base) + 1;
            const uint64_t take = static_cast<uint64_t>(len) < size - start ? static_cast<uint64_t>(len) : size - start;
            ElemType e;
            rcAttrList_private::fromString(std::string(base + start, static_cast<size_t>(take)), e);
            elements.push_back(e);
            ++read;
            pos = start + take;
        }
        return read == count;
    }

    // Shows the elements as a count and the quoted elements.
    std::string toPrettyString(int width) const;
    void dump() const;
    void prettyDump(int width) const;

private:
    std::string stream_;
};

// The list's display helpers, shared by every element type.
namespace rcAttrList_private {
std::string prettyList(const std::vector<std::string>& elements, bool complete, int width);
void dumpList(const std::vector<std::string>& elements, bool complete);
void prettyDumpList(const std::string& pretty);
} // namespace rcAttrList_private

template <class ElemType>
std::string rcAttrList<ElemType>::toPrettyString(int width) const
{
    rcAttrList<std::string> texts(stream_);
    std::vector<std::string> elements;
    bool complete = texts.getList(elements);
    return rcAttrList_private::prettyList(elements, complete, width);
}

template <class ElemType>
void rcAttrList<ElemType>::dump() const
{
    rcAttrList<std::string> texts(stream_);
    std::vector<std::string> elements;
    bool complete = texts.getList(elements);
    rcAttrList_private::dumpList(elements, complete);
}

template <class ElemType>
void rcAttrList<ElemType>::prettyDump(int width) const
{
    rcAttrList_private::prettyDumpList(toPrettyString(width));
}

} // namespace Velorin

#endif
