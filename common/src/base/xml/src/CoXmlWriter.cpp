/*
 * Writes XML to a stream as the calls arrive, keeping only the names of the open elements and a
 * little state. A start tag stays open after its name so that attributes can follow; a child or
 * text closes it, and an immediate end turns it into an empty element. Values and text go through
 * writeEscaped, which copies runs of plain characters and passes the rest to writeCode, unless the
 * caller turns escaping off. Each endElement needs an earlier startElement.
 */
#include "CoXmlWriter.h"

#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "CoMsg.h"
#include "macros.h"

namespace Velorin {

namespace {

// The codeset of the character classification locale decides what LOCALE
// output means.
int encodingOfLocale()
{
    // A null locale argument only queries the current setting.
    const char* name = std::setlocale(LC_CTYPE, nullptr);
    const char* dot = name ? std::strchr(name, '.') : nullptr;
    // The part after the dot must match exactly. A name without a dot, such as "C", ends up as
    // ASCII, where characters above 127 are written as numeric references.
    if (dot && std::strcmp(dot + 1, "UTF-8") == 0)
        return CoXmlWriter::UTF8;
    if (dot && std::strcmp(dot + 1, "ISO-8859-1") == 0)
        return CoXmlWriter::ISO_8859_1;
    return CoXmlWriter::ASCII;
}

// Characters written as they are: printable ASCII but the markup
// characters, and tab, line feed and carriage return.
struct PlainTable {
    bool plain[256] = {};
    constexpr PlainTable()
    {
        for (int c = 0; c < 256; ++c)
            plain[c] = (c >= 32 && c < 127 && c != '<' && c != '>' && c != '&' && c != '"' && c != '\'') ||
                       c == '\t' || c == '\n' || c == '\r';
    }
};
constexpr PlainTable kPlain;

// Length of the run of plain characters at p.
size_t plainRun(const char* p)
{
    // Bytes above 127 would be negative indexes where char is signed.
    const unsigned char* q = reinterpret_cast<const unsigned char*>(p);
    size_t n = 0;
    // The terminating null is not in the table, so the scan stops there at the latest.
    while (kPlain.plain[q[n]])
        ++n;
    return n;
}

const std::string& emptyName()
{
    // Static, because callers get a reference that must outlive the call.
    static const std::string empty;
    return empty;
}

} // namespace

CoXmlWriter::CoXmlWriter(std::ostream& out, int encoding, int level, int flags,
                         const char* indentation)
    : level_(level),
      out_(&out),
      startTagOpen_(false),
      atLineStart_(true),
      compact_((flags & FLAG_COMPACT) != 0),
      encoding_(encoding),
      indentation_(indentation ? indentation : "")
{
    // Settled once, so the output encoding stays the one named in the declaration even if the
    // locale changes later.
    if (encoding_ == LOCALE)
        encoding_ = encodingOfLocale();
    // A starting level above 0 means output nested in a larger document, which must not get a
    // second declaration.
    if (level_ == 0 && !(flags & FLAG_NO_DECLARATION)) {
        if (encoding_ == UTF8) {
            *out_ << "<?xml version=\"1.0\" encoding=\"" << "UTF-8" << "\"?>";
        } else if (encoding_ == ISO_8859_1) {
            *out_ << "<?xml version=\"1.0\" encoding=\"" << "ISO-8859-1" << "\"?>";
        } else {
            KZ_ASSERT(encoding_ == ASCII);
            *out_ << "<?xml version=\"1.0\"?>";
        }
        // Makes the first element begin on a new line after the declaration.
        atLineStart_ = false;
    }
}

void CoXmlWriter::closeStartTag()
{
    if (startTagOpen_) {
        out_->put('>');
        startTagOpen_ = false;
    }
}

void CoXmlWriter::writeIndentation(int times)
{
    for (int i = 0; i < times; ++i)
        *out_ << indentation_;
}

void CoXmlWriter::startElement(const char* name)
{
    // The parent's '>' has to come out before anything of the child.
    closeStartTag();
    if (!compact_) {
        if (!atLineStart_)
            out_->put('\n');
        writeIndentation(level_);
    }
    out_->put('<');
    *out_ << name;
    startTagOpen_ = true;
    // Kept for the end tag, which is written without the caller repeating the name.
    elements_.push_back(name);
    ++level_;
    atLineStart_ = false;
}

bool CoXmlWriter::addAttribute(const char* name, const char* value, bool escape, int valueEncoding)
{
    // Once text or a child has closed the tag, nothing is written and the caller is told so.
    if (!startTagOpen_)
        return false;
    out_->put(' ');
    *out_ << name;
    *out_ << "=\"";
    // A null value still yields a well-formed attribute with an empty value.
    if (value) {
        if (escape)
            writeEscaped(value, valueEncoding);
        else
            *out_ << value;
    }
    out_->put('"');
    return true;
}

void CoXmlWriter::addText(const char* text, bool escape, int valueEncoding)
{
    // Done even for a null text, so the element then ends as "<a></a>" and not as "<a/>".
    closeStartTag();
    if (!text)
        return;
    if (escape)
        writeEscaped(text, valueEncoding);
    else
        *out_ << text;
}

void CoXmlWriter::endElement()
{
    // Lowered first, so that the end tag is indented like its start tag.
    --level_;
    KZ_ASSERT(level_ >= 0);
    KZ_ASSERT(!elements_.empty());
    if (startTagOpen_) {
        *out_ << "/>";
        startTagOpen_ = false;
    } else {
        // At a line start only after a child has ended; an element with just text keeps its end
        // tag on the same line.
        if (atLineStart_ && !compact_)
            writeIndentation(level_);
        *out_ << "</" << elements_.back();
        out_->put('>');
    }
    if (!compact_)
        out_->put('\n');
    atLineStart_ = true;
    elements_.pop_back();
}

const std::string& CoXmlWriter::currentElement() const
{
    return elements_.empty() ? emptyName() : elements_.back();
}

void CoXmlWriter::writeCode(unsigned long c)
{
    // XML 1.0 does not allow these control characters, even as references, so they are dropped
    // with a warning. Tab, line feed and carriage return pass.
    if ((c >= 1 && c <= 8) || (c >= 11 && c <= 31 && c != 13)) {
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)(
            "Filtered out ctrl-character 0x%02x from XML", static_cast<unsigned>(c));
        return;
    }
    if (c <= 127) {
        switch (c) {
        case '<': *out_ << "&lt;"; break;
        case '>': *out_ << "&gt;"; break;
        case '&': *out_ << "&amp;"; break;
        case '"': *out_ << "&quot;"; break;
        case '\'': *out_ << "&apos;"; break;
        default: out_->put(static_cast<char>(c)); break;
        }
        return;
    }
    // In ISO-8859-1 the code and the byte are the same number.
    if (c <= 255 && encoding_ == ISO_8859_1) {
        out_->put(static_cast<char>(c));
        return;
    }
    // Two bytes hold 11 bits, hence the limit of 2047. Code 233 gives 0xC0|3 = 0xC3 and 0x80|41 =
    // 0xA9. Larger codes become decimal references, such as &#8364;.
    if (c <= 2047 && encoding_ == UTF8) {
        out_->put(static_cast<char>(0xC0 | ((c >> 6) & 0x1F)));
        out_->put(static_cast<char>(0x80 | (c & 0x3F)));
        return;
    }
    *out_ << "&#" << c << ';';
}

void CoXmlWriter::writeEscaped(const char* text, int valEncoding)
{
    // Input bytes are taken one by one as character codes below, which would split UTF-8
    // sequences.
    KZ_ASSERT(valEncoding != UTF8);
    KZ_ASSERT(encoding_ != LOCALE);
    if (!text)
        return;
    if (valEncoding != LOCALE) {
        for (const char* p = text; *p;) {
            const size_t run = plainRun(p);
            if (run) {
                out_->write(p, static_cast<std::streamsize>(run));
                p += run;
            } else {
                // Without the unsigned cast a byte such as 0xE9 could turn into a huge code.
                writeCode(static_cast<unsigned char>(*p++));
            }
        }
        return;
    }
    // Whole characters of the locale: a code above U+FFFF keeps all its bits.
    std::mbstate_t state;
    // An all-zero state is the initial conversion state.
    std::memset(&state, 0, sizeof(state));
    const char* p = text;
    size_t left = std::strlen(text);
    while (left > 0) {
        // Printable ASCII stands for itself at a character boundary.
        const size_t run = std::mbsinit(&state) ? plainRun(p) : 0;
        if (run) {
            out_->write(p, static_cast<std::streamsize>(run));
            p += run;
            left -= run;
            continue;
        }
        wchar_t wc = 0;
        const size_t used = std::mbrtowc(&wc, p, left, &state);
        // A null, invalid or incomplete character ends the loop, and the rest of the text is not
        // written.
        if (used == 0 || used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2))
            break;
        // Going through 32 unsigned bits prevents sign extension where wchar_t is signed.
        writeCode(static_cast<unsigned long>(static_cast<uint32_t>(wc)));
        p += used;
        left -= used;
    }
}

} // namespace Velorin
