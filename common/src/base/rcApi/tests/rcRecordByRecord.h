// The circular search of an attribute stream done record by record, as the
// format describes it: the first record of the name from the cursor on,
// else the first before the cursor. Long texts are searched through a
// sorted index of their names; the unit test and the fuzz target hold those
// searches against this one.
#pragma once

#include "rcAttrStream.h"

#include <cstdint>
#include <string>

namespace VelorinTest {

class RecordByRecord : public Velorin::rcAttrStream::ConstIterator
{
public:
    explicit RecordByRecord(const Velorin::rcAttrStream& s) : ConstIterator(s) {}

    bool search(const std::string& name, std::string& value)
    {
        const uint64_t start = pos_;
        uint64_t ns, nl, vs, vl;
        while (next(ns, nl, vs, vl))
            if (str_.compare(ns, nl, name) == 0) {
                value = str_.substr(vs, vl);
                return true;
            }
        pos_ = 0;
        while (pos_ < start && next(ns, nl, vs, vl) && ns < start)
            if (str_.compare(ns, nl, name) == 0) {
                value = str_.substr(vs, vl);
                return true;
            }
        pos_ = start;
        return false;
    }
};

} // namespace VelorinTest
