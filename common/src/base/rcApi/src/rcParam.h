#ifndef VELORIN_RC_PARAM_H
#define VELORIN_RC_PARAM_H

#include "rcParamText.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Velorin {

// A typed parameter or result of a served method, with a text form. The base
// ignores every set operation and answers 0, 0.0, "" and false.
class rcParam
{
public:
    // The type of a parameter: one shared, immutable instance per subclass.
    class Type
    {
    public:
        virtual ~Type() {}
        // A new parameter of this type, owned by the caller.
        virtual rcParam* alloc() const = 0;
        virtual const char* name() const = 0;
    };

    // One declared parameter; a table of them ends with a null type_.
    struct Info
    {
        const Type* type_;
        const char* varName_;
    };

    // The parameters of one call, one per declared entry, in table order.
    class Array
    {
    public:
        // With two or more declared parameters the value is split into
        // tokens (rcParamTokenize); a single parameter receives the whole
        // value unchanged. Parameters that get no text keep their initial
        // values, as do all of them when value is null.
        Array(const Info* table, const char* value);
        virtual ~Array();

        Array(const Array&) = delete;
        Array& operator=(const Array&) = delete;

        rcParam& operator[](int index) { return *params_.at(static_cast<size_t>(index)); }
        const rcParam& operator[](int index) const { return *params_.at(static_cast<size_t>(index)); }
        int size() const { return static_cast<int>(params_.size()); }

    private:
        std::vector<rcParam*> params_;
    };

    virtual ~rcParam() {}
    virtual void setIntValue(int) {}
    virtual void setLongValue(long) {}
    virtual void setFloatValue(float) {}
    virtual void setStringValue(const char*) {}
    virtual void setStringValue(const std::string& text) { setStringValue(text.c_str()); }
    virtual void setBoolValue(bool) {}
    virtual int intValue() const { return 0; }
    virtual long longValue() const { return 0; }
    virtual float floatValue() const { return 0.0f; }
    virtual std::string stringValue() const { return std::string(); }
    virtual bool boolValue() const { return false; }
};

class rcParamInt : public rcParam
{
public:
    class IntType : public rcParam::Type
    {
    public:
        rcParam* alloc() const override { return new rcParamInt; }
        const char* name() const override { return "int"; }
    };
    static const IntType& getType();

    using rcParam::setStringValue;
    void setIntValue(int v) override { i_ = v; }
    void setStringValue(const char* text) override;
    int intValue() const override { return i_; }
    std::string stringValue() const override;

private:
    int32_t i_ = 0;
};

class rcParamLong : public rcParam
{
public:
    class LongType : public rcParam::Type
    {
    public:
        rcParam* alloc() const override { return new rcParamLong; }
        const char* name() const override { return "long"; }
    };
    static const LongType& getType();

    using rcParam::setStringValue;
    void setLongValue(long v) override { l_ = v; }
    void setStringValue(const char* text) override;
    long longValue() const override { return static_cast<long>(l_); }
    std::string stringValue() const override;

private:
    int64_t l_ = 0;
};

class rcParamFloat : public rcParam
{
public:
    class FloatType : public rcParam::Type
    {
    public:
        rcParam* alloc() const override { return new rcParamFloat; }
        const char* name() const override { return "float"; }
    };
    static const FloatType& getType();

    using rcParam::setStringValue;
    void setFloatValue(float v) override { f_ = v; }
    void setStringValue(const char* text) override;
    float floatValue() const override { return f_; }
    std::string stringValue() const override;

private:
    float f_ = 0.0f;
};

class rcParamBool : public rcParam
{
public:
    class BoolType : public rcParam::Type
    {
    public:
        rcParam* alloc() const override { return new rcParamBool; }
        const char* name() const override { return "bool"; }
    };
    static const BoolType& getType();

    using rcParam::setStringValue;
    void setBoolValue(bool v) override { b_ = v; }
    void setStringValue(const char* text) override;
    bool boolValue() const override { return b_; }
    std::string stringValue() const override { return b_ ? "true" : "false"; }

private:
    bool b_ = false;
};

class rcParamString : public rcParam
{
public:
    class StringType : public rcParam::Type
    {
    public:
        rcParam* alloc() const override { return new rcParamString; }
        const char* name() const override { return "const char *"; }
    };
    static const StringType& getType();

    void setStringValue(const char* text) override { str_ = text ? text : ""; }
    void setStringValue(const std::string& text) override { str_ = text; }
    std::string stringValue() const override { return str_; }

private:
    std::string str_;
};

class rcParamVoid : public rcParam
{
public:
    class VoidType : public rcParam::Type
    {
    public:
        rcParam* alloc() const override { return new rcParamVoid; }
        const char* name() const override { return "void"; }
    };
    static const VoidType& getType();
};

} // namespace Velorin

#endif
