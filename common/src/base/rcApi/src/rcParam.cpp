/*
 * Turns request text into typed parameters and typed values back into text. An Array allocates one
 * parameter per table entry through the entry's type object, then hands each its text through the
 * virtual setStringValue(), so the conversion rules stay in the subclasses.
 */
#include "rcParam.h"

#include "stringUtil.h"
#include "rcTextNumbers.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace Velorin {

rcParam::Array::Array(const Info* table, const char* value)
{
    try {
        // A null table is taken as one without entries.
        for (const Info* info = table; info && info->type_; ++info) {
            // The smart pointer owns the parameter until push_back() has succeeded, since growing
            // the vector may throw.
            std::unique_ptr<rcParam> p(info->type_->alloc());
            params_.push_back(p.get());
            p.release();
        }
        if (value == nullptr || params_.empty())
            return;
        if (params_.size() == 1) {
            params_[0]->setStringValue(value);
            return;
        }
        std::vector<std::string> tokens = rcParamTokenize(value, params_.size());
        for (size_t i = 0; i < tokens.size() && i < params_.size(); ++i)
            params_[i]->setStringValue(tokens[i]);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the parameters
        // made so far are freed here.
        for (rcParam* p : params_)
            delete p;
        throw;
    }
}

rcParam::Array::~Array()
{
    for (rcParam* p : params_)
        delete p;
}

// The type instances are created on first use; function-local statics make
// that thread-safe.
const rcParamInt::IntType& rcParamInt::getType()
{
    static const IntType type;
    return type;
}

const rcParamLong::LongType& rcParamLong::getType()
{
    static const LongType type;
    return type;
}

const rcParamFloat::FloatType& rcParamFloat::getType()
{
    static const FloatType type;
    return type;
}

const rcParamBool::BoolType& rcParamBool::getType()
{
    static const BoolType type;
    return type;
}

const rcParamString::StringType& rcParamString::getType()
{
    static const StringType type;
    return type;
}

const rcParamVoid::VoidType& rcParamVoid::getType()
{
    static const VoidType type;
    return type;
}

void rcParamInt::setStringValue(const char* text)
{
    // Leading digits count and the rest is ignored: "12x" gives 12, "x" gives 0.
    i_ = static_cast<int32_t>(strtol(text ? text : "", nullptr, 10));
}

std::string rcParamInt::stringValue() const
{
    char buf[16];
    snprintf(buf, sizeof buf, "%d", i_);
    return buf;
}

void rcParamLong::setStringValue(const char* text)
{
    // strtoll reads 64 bits even where long has 32, and stops at the limits of its range on
    // overflow.
    l_ = strtoll(text ? text : "", nullptr, 10);
}

std::string rcParamLong::stringValue() const
{
    char buf[32];
    snprintf(buf, sizeof buf, "%lld", static_cast<long long>(l_));
    return buf;
}

void rcParamFloat::setStringValue(const char* text)
{
    f_ = rcText::toFloat(strtod(text ? text : "", nullptr));
}

std::string rcParamFloat::stringValue() const
{
    std::string s;
    // "%f" writes six decimals, 0.5 as "0.500000"; the largest float has 39 digits before the
    // point, too many for a small buffer like those above.
    StringUtil::sprintf(s, "%f", static_cast<double>(f_));
    return s;
}

void rcParamBool::setStringValue(const char* text)
{
    b_ = StringUtil::strToBool(text ? text : "");
}

} // namespace Velorin
