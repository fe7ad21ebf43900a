// What the base-service and node-service clients share: the last error of a
// client, the conversion of display texts between the process locale and
// UTF-8 (servers exchange names in UTF-8), and a splitter of delimited reply
// texts.
#ifndef VELORIN_BASE_INTERFACE_H
#define VELORIN_BASE_INTERFACE_H

#include <string>
#include <vector>

class VelorinBaseInterface
{
public:
    virtual ~VelorinBaseInterface();
    virtual bool shutdown() = 0;

    void setLastError(const std::string& text) { lastError_ = text; }
    const std::string& lastError() const { return lastError_; }

    // From the current LC_CTYPE locale to UTF-8. A locale whose codeset is
    // written "UTF-8" leaves the text as it is. A byte that is no character
    // of the locale becomes '?' (with a warning) and the conversion goes on
    // after it, so the rest of a name is kept. Null gives "".
    static std::string localeToUTF8(const char* text);
    // From UTF-8 to the current LC_CTYPE locale, in place. A character the
    // locale cannot show, and a byte that starts no UTF-8 sequence, become
    // '?' (with a warning). The bytes after a lead byte are taken as its
    // continuation without checking them; a sequence cut off by the end of
    // the text reads NULs, never past it.
    static void utf8ToLocale(std::string& text);

protected:
    VelorinBaseInterface();

private:
    std::string lastError_;
};

// Splits a text on one delimiter character. It works on its own copy, never
// on the caller's text; the tokens it returns stay valid while it lives.
// Empty tokens are returned too: "a,,b" gives "a", "", "b"; "," gives two
// empty tokens; "" gives none.
class VelorinTokenizer
{
public:
    // input must not be null.
    VelorinTokenizer(const char* input, char delimiter);

    // The next token, or null when there is none left.
    const char* getNext();

private:
    const char* input_;
    std::vector<char> text_;
    char delimiter_;
    int start_;
    int end_;
    bool last_;
};

#endif
