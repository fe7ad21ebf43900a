// Writes XML in one pass onto a stream: an optional declaration, nested
// elements with attributes and text, one element per line with a chosen
// indentation (or compact), and text escaped for the output encoding.
//
//     std::ostringstream out;
//     CoXmlWriter xml(out, CoXmlWriter::UTF8, 0, 0, "\t");
//     xml.startElement("Job");
//     xml.addAttribute("id", "7", true, CoXmlWriter::ASCII);
//     xml.addText(name, true, CoXmlWriter::LOCALE);
//     xml.endElement();
//
// Only the stack of open element names is kept; nothing is read back or
// checked beyond the nesting depth.
#ifndef VELORIN_XML_COXMLWRITER_H
#define VELORIN_XML_COXMLWRITER_H

#include <deque>
#include <ostream>
#include <string>

namespace Velorin {

class CoXmlWriter {
public:
    // Output encodings, and encodings of the values handed to the writer.
    enum Encoding {
        LOCALE = 0,      // the process locale's multibyte text
        ASCII = 1,
        ISO_8859_1 = 2,
        UTF8 = 3
    };
    enum Flags {
        FLAG_COMPACT = 1,         // no line breaks and no indentation
        FLAG_NO_DECLARATION = 2
    };

    // encoding LOCALE picks UTF8 or ISO_8859_1 from the character
    // classification locale's codeset, ASCII otherwise. The declaration is
    // written at level 0 unless FLAG_NO_DECLARATION is set.
    CoXmlWriter(std::ostream& out, int encoding, int level, int flags, const char* indentation);

    void startElement(const char* name);
    // False, and nothing written, when no start tag is open.
    bool addAttribute(const char* name, const char* value, bool escape, int valueEncoding);
    void addText(const char* text, bool escape, int valueEncoding);
    void endElement();

    // Writes text with markup characters replaced by entities, characters
    // the output encoding lacks as character references, and control
    // characters other than tab, line feed and carriage return dropped (with
    // a warning). valueEncoding is LOCALE, ASCII or ISO_8859_1.
    void writeEscaped(const char* text, int valEncoding);

    // The innermost open element; empty when none is open.
    const std::string& currentElement() const;
    int level() const { return level_; }
    int encoding() const { return encoding_; }

private:
    void closeStartTag();
    void writeIndentation(int times);
    void writeCode(unsigned long code);

    int level_;
    std::ostream* out_;
    std::deque<std::string> elements_;
    bool startTagOpen_;
    bool atLineStart_;
    bool compact_;
    int encoding_;
    std::string indentation_;
};

} // namespace Velorin

#endif
