#ifndef VELORIN_RC_ATTR_STREAM_H
#define VELORIN_RC_ATTR_STREAM_H

#include "CoExport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Velorin {

struct rcAttrIndex;

// A sequence of named values held as one text. Each record is its name, a
// space, the value's length in decimal, a space and exactly that many value
// bytes; the next record's name follows right after the value. A record whose
// name is blank (its first byte is a space) is a removed record and counts
// for nothing. The text usually comes from a peer, so reading never trusts
// it: a missing space or a negative length ends the reading at that record,
// and a length that runs past the end gives the rest of the text.
//
// All reading operations share one cursor, so reading the attributes in the
// order in which they were written finds each one at the first record
// examined. A search that finds nothing between the cursor and the end of a
// long text sorts the text's names once, and every later search of that
// text looks its name up there: reading a peer's text in any order, or
// asking it for names it lacks, costs a bounded number of steps per get.
// Not safe for concurrent use, not even for concurrent reads.
class VELORIN_API rcAttrStream
{
public:
    class ConstIterator
    {
    public:
        ConstIterator();
        explicit ConstIterator(const rcAttrStream& stream);
        virtual ~ConstIterator();

        virtual void reset(const rcAttrStream& stream);

        const std::string& getData() const { return str_; }

        // Number of records (removed ones not counted); the cursor is kept.
        uint64_t getSize();

        // Reads the record at the cursor and moves past it. false at the end
        // of the text, or (after logging the error) at a malformed record.
        bool next(uint64_t& nameStart, uint64_t& nameLen, uint64_t& valueStart, uint64_t& valueLen);

        // Circular search from the cursor for a record with exactly this name.
        // On success the cursor is just after the record; on failure it is
        // back where the search began.
        bool find(const char* name, uint64_t& valueStart, uint64_t& valueLen);
        bool find(const char* name, uint64_t nameLen, uint64_t& valueStart, uint64_t& valueLen);

    protected:
        friend class rcAttrStream;
        std::string str_;
        uint64_t pos_;
        // The records of str_ sorted by name, once a search has needed them;
        // positions only, so copies of the same text share it. Dropped
        // whenever the text changes.
        std::shared_ptr<const rcAttrIndex> index_;
    };

    class Iterator : public ConstIterator
    {
    public:
        explicit Iterator(rcAttrStream& stream);
        ~Iterator() override;

        void reset(const rcAttrStream& stream) override;
        void reset(rcAttrStream& stream);

        // Blanks the name of the first record with this name in the stream.
        void remove(const char* name);

    private:
        rcAttrStream* stream_;
    };

    rcAttrStream(const char* text = "");
    rcAttrStream(const std::string& text);
    rcAttrStream(const rcAttrStream& other);
    rcAttrStream& operator=(const rcAttrStream& other);
    virtual ~rcAttrStream();

    bool isEmpty() const;

    // Replaces any attribute of that name and appends the new record at the
    // end. name and value must not be null and name must not hold a space.
    void addStringValue(const char* name, const char* value);
    void addIntValue(const char* name, int value);
    void addFloatValue(const char* name, float value);
    void addBoolValue(const char* name, bool value);
    void addUInt32Value(const char* name, uint32_t value);
    void addUInt64Value(const char* name, uint64_t value);

    // Each get returns false and leaves the output untouched when the name is
    // null or absent. The numeric getters look at the first 63 value bytes.
    bool getStringValue(const char* name, std::string& value) const;
    bool getStringValue(const char* name, char* buffer, size_t size) const;
    bool getIntValue(const char* name, int& value) const;
    bool getUIntValue(const char* name, unsigned& value) const;
    bool getUCharValue(const char* name, unsigned char& value) const;
    bool getUInt32Value(const char* name, uint32_t& value) const;
    bool getUInt64Value(const char* name, uint64_t& value) const;
    bool getFloatValue(const char* name, float& value) const;
    bool getBoolValue(const char* name, bool& value) const;

    const char* getStream() const { return stream_.c_str(); }
    const std::string& getStreamStr() const { return stream_; }
    void setStream(const std::string& text);

    // Equal when the texts are identical, or when both hold the same names
    // with the same values, whatever their order and removed records.
    bool operator==(const rcAttrStream& other) const;

    void dump() const;
    void prettyDump(int width) const;
    std::string toPrettyString(int width) const;

private:
    bool findValue(const char* name, uint64_t& valueStart, uint64_t& valueLen) const;
    bool getNumberText(const char* name, char (&buffer)[64]) const;

    std::string stream_;
    mutable ConstIterator it_;
};

// While one lives on a thread, a malformed attribute stream read on that
// thread posts "Error parsing attribute stream." only when it is the first
// since the scope began; the others are counted and the scope's end posts
// one line with their number. For the library's readers of a reply made of
// many nested streams, so that a crafted reply cannot fill the log. A scope
// inside another leaves the counting to the outer one.
class rcAttrParseErrorScope
{
public:
    rcAttrParseErrorScope();
    ~rcAttrParseErrorScope();
    rcAttrParseErrorScope(const rcAttrParseErrorScope&) = delete;
    rcAttrParseErrorScope& operator=(const rcAttrParseErrorScope&) = delete;

    // Whether the parse error just met is to be posted (counts it).
    static bool report();

private:
    rcAttrParseErrorScope* outer_;
    uint64_t errors_;
};

} // namespace Velorin

#endif
