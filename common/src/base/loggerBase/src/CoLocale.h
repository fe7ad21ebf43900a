// The process-wide registry of translatable strings.
//
// Code declares each string once as an Entry with a tag and a default text
// (usually an object with static storage, so registration happens at load).
// A program may then load the texts of one language from a resource file (a
// key/value file with one section per language, the tags as variable
// names), look texts up by tag, and dump the registry as "tag=text" lines.
//
// The registry has no lock: registration, loading, dumping and look-ups must
// not run at the same time.
#ifndef VELORIN_CO_LOCALE_H
#define VELORIN_CO_LOCALE_H

#include <string>
#include <vector>

namespace Velorin {
namespace CoLocale {

class Entry {
public:
    Entry();
    // Appends a copy of itself to the registry (destroying the entry does
    // not take the copy out again).
    Entry(const char* tag, const char* defaultStr);
    Entry(const Entry& other);
    Entry& operator=(const Entry& other);
    virtual ~Entry();

    const std::string& getTag() const { return tag_; }
    const std::string& getStr() const { return str_; }
    void setStr(const char* str);

    bool operator==(const Entry& other) const;

private:
    std::string tag_;
    std::string str_;
};

// Byte-wise order of the tags.
bool operator<(const Entry& lhs, const Entry& rhs);

// In registration order until the first populateRegistry, sorted by tag
// after it.
typedef std::vector<Entry> Registry;

// Created empty on first use, never destroyed.
Registry& registry();

// The text of the first entry registered with exactly this tag, or
// "Unknown". The tag must not be null.
std::string lookupTag(const char* tag);

// Sorts the registry by tag (a stable sort), then, when both are given,
// sets each entry's text to the variable named by its tag in the section
// lang of resourceFile; entries without such a variable keep their text.
// Throws CoException when the file cannot be read.
void populateRegistry(const char* resourceFile, const char* lang);

// Writes one "tag=text" line per entry, in registry order, without a
// section header (so the file loads only once a "[lang]" line is put in
// front). A null or empty name does nothing; file errors throw.
void dumpRegistry(const char* filename);

} // namespace CoLocale
} // namespace Velorin

#endif
