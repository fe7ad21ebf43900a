/*
 * Converts list elements to and from the text a list stores, and posts lists to the log. The list
 * template calls toString for each element it writes and fromString for each one it reads, so both
 * must agree on the number base: decimal for int, hexadecimal for the unsigned types. The display
 * functions receive elements already read as strings, plus a flag telling whether the whole list
 * was read.
 */
#include "rcAttrList.h"

#include "CoMsg.h"
#include "rcTextNumbers.h"
#include "stringUtil.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace Velorin {
namespace rcAttrList_private {

std::string toString(const std::string& v)
{
    return v;
}

std::string toString(int v)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%d", v);
    return buf;
}

// %g keeps six significant digits: 1234567 is stored as 1.23457e+06 and reads back as 1234570.
std::string toString(float v)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
    return buf;
}

std::string toString(unsigned int v)
{
    char buf[16];
    snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

std::string toString(unsigned long v)
{
    char buf[32];
    snprintf(buf, sizeof buf, "0x%lx", v);
    return buf;
}

std::string toString(bool v)
{
    return v ? "1" : "0";
}

bool fromString(const std::string& s, std::string& v)
{
    v = s;
    return true;
}

// Text without a leading number gives 0, and trailing text is ignored: "12ab" gives 12.
bool fromString(const std::string& s, int& v)
{
    v = static_cast<int>(strtol(s.c_str(), nullptr, 10));
    return true;
}

bool fromString(const std::string& s, float& v)
{
    v = rcText::toFloat(strtod(s.c_str(), nullptr));
    return true;
}

// Base 16 takes the text with or without the 0x prefix, so a bare "10" reads as 16.
bool fromString(const std::string& s, unsigned int& v)
{
    v = static_cast<unsigned int>(strtoul(s.c_str(), nullptr, 16));
    return true;
}

// Where unsigned long has 32 bits, the cast keeps only the low half of a longer value.
bool fromString(const std::string& s, unsigned long& v)
{
    v = static_cast<unsigned long>(strtoull(s.c_str(), nullptr, 16));
    return true;
}

bool fromString(const std::string& s, bool& v)
{
    v = StringUtil::strToBool(s.c_str());
    return true;
}

// Each element quoted and cut at the width like the values of a pretty
// attribute stream; a list that did not read completely is marked.
std::string prettyList(const std::vector<std::string>& elements, bool complete, int width)
{
    const size_t w = static_cast<size_t>(width < 3 ? 3 : width);
    std::string out;
    for (const std::string& e : elements)
        rcText::appendPrettyEntry(out, std::string(), e.data(), e.size(), w);
    if (!complete)
        out += out.empty() ? "(malformed)" : " (malformed)";
    return out;
}

void dumpList(const std::vector<std::string>& elements, bool complete)
{
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postUser)("Attribute List Dump");
    for (size_t i = 0; i < elements.size(); ++i)
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postUser)("%lu: '%s'", static_cast<unsigned long>(i), elements[i].c_str());
    // getList also returns false for a count of 0, so an empty list ends up here too.
    if (!complete)
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postUser)("Attribute list is malformed or empty.");
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postUser)("Attribute List Dump Done");
}

void prettyDumpList(const std::string& pretty)
{
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postUser)("Attribute List Pretty Dump");
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postUser)("%s", pretty.c_str());
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postUser)("Attribute List Pretty Dump Done");
}

} // namespace rcAttrList_private
} // namespace Velorin
