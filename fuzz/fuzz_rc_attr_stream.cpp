// Attribute streams and attribute lists from a peer. Reading must stay inside
// the text and end; a stream whose readable records carry distinct names and
// no NUL bytes must rebuild, through the add operations, into an equal stream.

#include "CoMsg.h"
#include "rcAttrList.h"
#include "rcAttrStream.h"
#include "fuzzCheck.h"
#include "../common/src/base/rcApi/tests/rcRecordByRecord.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace Velorin;
using VelorinTest::RecordByRecord;

namespace {

typedef std::vector<std::pair<std::string, std::string>> Records;

// Copies each record's name and value out as strings, in stream order. The checks run before
// substr: a name is never empty, both ranges end within the text, and at least one byte separates
// a name from its value.
Records records(const rcAttrStream& s)
{
    Records out;
    rcAttrStream::ConstIterator it(s);
    const uint64_t size = it.getData().size();
    uint64_t ns, nl, vs, vl;
    while (it.next(ns, nl, vs, vl)) {
        check(nl > 0 && ns + nl <= size && vs + vl <= size && ns + nl < vs);
        out.emplace_back(it.getData().substr(ns, nl), it.getData().substr(vs, vl));
    }
    return out;
}

// Names and values go to the stream as C strings, which end at the first NUL, so text holding one
// can't be looked up or added whole.
bool hasNul(const std::string& s)
{
    return s.find('\0') != std::string::npos;
}

// Searches of a long text (the input repeated; long texts are searched
// through a sorted index of their names) find what a search record by
// record finds, in any order, for names present, repeated or absent.
void checkSearches(const std::string& text)
{
    std::string big = text;
    // An empty text must skip this loop, since appending nothing would never reach 1500. A
    // 400-byte text ends up as four copies, 1600 bytes.
    while (!text.empty() && big.size() < 1500)
        big += text;
    const rcAttrStream s(big);
    const Records recs = records(s);
    RecordByRecord reference(s);
    std::vector<std::string> names;
    for (const auto& r : recs)
        if (!hasNul(r.first))
            names.push_back(r.first);
    // Also keeps the list non-empty, so the modulo below never divides by zero.
    names.push_back("absent");
    unsigned pick = static_cast<unsigned>(text.size());
    for (size_t i = 0; i < 4 * names.size() && i < 300; ++i) {
        // The sequence depends only on the text's length, so a failing input replays identically.
        // Unsigned arithmetic wraps, and the shift drops the low bits, which vary least in such a
        // generator.
        pick = pick * 1103515245u + 12345u;
        const std::string& name = names[(pick >> 8) % names.size()];
        std::string want, got;
        check(reference.search(name, want) == s.getStringValue(name.c_str(), got));
        check(want == got);
    }
    check(rcAttrStream::ConstIterator(s).getSize() == recs.size());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CoMsg::setFilterLevel(CoMsg::LEVEL_UNKNOWN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    rcAttrStream s(text);
    const Records recs = records(s);
    rcAttrStream::ConstIterator counter(s);
    check(counter.getSize() == recs.size());
    check(s.isEmpty() == recs.empty());
    check(s == s);

    std::set<std::string> names;
    bool clean = true;
    for (const auto& r : recs) {
        // After the first repeated name or NUL, clean stays false and the short-circuit stops
        // filling the set.
        clean = clean && names.insert(r.first).second && !hasNul(r.first) && !hasNul(r.second);
        std::string v;
        int i;
        float f;
        bool b;
        uint64_t u64;
        if (!hasNul(r.first)) {
            check(s.getStringValue(r.first.c_str(), v));
            // Results of the typed reads are ignored, because a value may be any text and need not
            // convert.
            s.getIntValue(r.first.c_str(), i);
            s.getFloatValue(r.first.c_str(), f);
            s.getBoolValue(r.first.c_str(), b);
            s.getUInt64Value(r.first.c_str(), u64);
        }
    }
    s.toPrettyString(size % 40);

    if (clean) {
        rcAttrStream rebuilt;
        for (const auto& r : recs)
            rebuilt.addStringValue(r.first.c_str(), r.second.c_str());
        check(records(rebuilt) == recs);
        check(rebuilt == s && s == rebuilt);
        for (const auto& r : recs) {
            std::string v;
            check(rebuilt.getStringValue(r.first.c_str(), v) && v == r.second);
        }
        if (!recs.empty()) {
            // The iterator is a temporary, but it edits rebuilt itself. As names are distinct
            // here, one removal must make the name unfindable and lower the count by exactly one.
            rcAttrStream::Iterator(rebuilt).remove(recs.front().first.c_str());
            std::string v;
            check(!rebuilt.getStringValue(recs.front().first.c_str(), v));
            check(rcAttrStream::ConstIterator(rebuilt).getSize() == recs.size() - 1);
        }
    }

    // Runs for unclean texts too, and repeating the text gives the duplicate names that the
    // rebuild above excludes.
    checkSearches(text);

    std::vector<std::string> elements;
    // Only a list that reads successfully has to survive being written and read again.
    if (rcAttrList<std::string>(text).getList(elements)) {
        rcAttrList<std::string> again(elements);
        std::vector<std::string> back;
        check(again.getList(back) && back == elements);
    }
    return 0;
}
