/*
 * Holds translatable strings in one process-wide vector that entries join as they are constructed.
 * Loading a language overwrites the texts of the stored copies, which look-ups and dumps then
 * read. An Entry object elsewhere in the program keeps its default text, so translated text has to
 * be fetched by tag.
 */
#include "CoLocale.h"

#include "CoConfigFileReader.h"
#include "CoException.h"
#include "CoFileIO.h"
#include "CoMsg.h"
#include "macros.h"

#include <algorithm>
#include <cstring>

namespace Velorin {
namespace CoLocale {

namespace {

std::string textOf(const char* text)
{
    return text ? std::string(text) : std::string();
}

} // namespace

Entry::Entry() = default;

Entry::Entry(const char* tag, const char* defaultStr) : tag_(textOf(tag)), str_(textOf(defaultStr))
{
    // Only this constructor registers; the copy made here, and those made when the vector grows,
    // use the copy constructor and add nothing.
    registry().push_back(*this);
}

Entry::Entry(const Entry& other) = default;

Entry& Entry::operator=(const Entry& other) = default;

Entry::~Entry() = default;

void Entry::setStr(const char* str)
{
    str_ = textOf(str);
}

bool Entry::operator==(const Entry& other) const
{
    return tag_ == other.tag_ && str_ == other.str_;
}

bool operator<(const Entry& lhs, const Entry& rhs)
{
    // Text is ignored here but not in operator==, so two entries with one tag and different texts
    // are neither ordered nor equal.
    return lhs.getTag() < rhs.getTag();
}

Registry& registry()
{
    // Creation on first call lets static entries in any source file register, whatever their
    // initialisation order.
    static Registry* s_registry = new Registry;
    return *s_registry;
}

std::string lookupTag(const char* tag)
{
    KZ_ASSERT(tag != 0);
    for (const Entry& entry : registry()) {
        if (entry.getTag() == tag)
            return entry.getStr();
    }
    return "Unknown";
}

void populateRegistry(const char* resourceFile, const char* lang)
{
    Registry& entries = registry();
    if (entries.size() >= 2)
        std::stable_sort(entries.begin(), entries.end());

    if (!resourceFile || !*resourceFile || !lang || !*lang)
        return;

    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postNotice)(
        "Loading localized '%s' strings from resource file '%s'.", lang, resourceFile);

    CoConfigFileReader reader;
    int err = reader.read(resourceFile, 0);
    if (err != 0)
        CoException(__LINE__, __FILE__).fire(std::strerror(err), "Could not read \"%s\"", resourceFile);

    for (Entry& entry : entries) {
        std::string text;
        // Changing only the text leaves the tag order intact; entries sharing a tag all receive
        // the same translation.
        if (reader.get(lang, entry.getTag().c_str(), text, ""))
            entry.setStr(text.c_str());
    }
}

void dumpRegistry(const char* filename)
{
    if (!filename || !*filename)
        return;

    CoFileIO file(filename);
    file.openFile("wb");
    for (const Entry& entry : registry()) {
        file.putStr(entry.getTag().c_str());
        file.putChar('=');
        file.putStr(entry.getStr().c_str());
        file.putChar('\n');
    }
    file.closeFile();

    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postUser)(
        "Locale registry successfully written to '%s'", filename);
}

} // namespace CoLocale
} // namespace Velorin
