#include "qoBIOUtil.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "CoTime.h"
#include "VelorinTypes.h"

using Velorin::CoXmlWriter;

void qoXmlWriteElement(CoXmlWriter& writer, const char* name, const char* text, bool escape)
{
    writer.startElement(name);
    writer.addText(text, escape, CoXmlWriter::LOCALE);
    writer.endElement();
}

void qoXmlWriteElement(CoXmlWriter& writer, const char* name, const std::string& text)
{
    qoXmlWriteElement(writer, name, text.c_str(), true);
}

void qoXmlWriteElement(CoXmlWriter& writer, const char* name, int value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    qoXmlWriteElement(writer, name, buffer, false);
}

void qoXmlWriteElement(CoXmlWriter& writer, const char* name, uint32_t value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%" PRIu32, value);
    qoXmlWriteElement(writer, name, buffer, false);
}

void qoXmlWriteElement(CoXmlWriter& writer, const char* name, const uint64_t* ids, int count)
{
    std::string text;
    if (count > 0)
        text.reserve(static_cast<size_t>(count) * 19);
    char buffer[24];
    for (int i = 0; i < count; ++i) {
        std::snprintf(buffer, sizeof buffer, "%c0x%016" PRIx64, i % 64 == 0 ? '\n' : ' ', ids[i]);
        text += buffer;
    }
    qoXmlWriteElement(writer, name, text.c_str(), false);
}

void qoXmlWriteAttribute(CoXmlWriter& writer, const char* name, const std::string& value)
{
    writer.addAttribute(name, value.c_str(), true, CoXmlWriter::LOCALE);
}

void qoXmlWriteAttribute(CoXmlWriter& writer, const char* name, int value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    writer.addAttribute(name, buffer, false, CoXmlWriter::ASCII);
}

namespace {

std::mutex s_nameMutex;
std::string s_lastName;
int s_repeat = 0;

} // namespace

void generateJobName(const char* prefix, std::string& out)
{
    const std::string when = Velorin::CoTime::getCurrentTimeStr("%y-%m-%d_%H.%M.%S");

    out = prefix ? prefix : "";
    out += "_";
    out += VelorinOS::getHostName().c_str();
    out += "_";
    out += when;

    std::lock_guard<std::mutex> lock(s_nameMutex);
    if (out == s_lastName) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "(%d)", ++s_repeat);
        out += suffix;
    } else {
        s_lastName = out;
        s_repeat = 0;
    }
}

std::string sanitizeJobText(const char* text, bool forName)
{
    std::string result;
    if (!text)
        return result;
    std::mbstate_t state;
    std::memset(&state, 0, sizeof state);
    const char* p = text;
    size_t left = std::strlen(text);
    while (left > 0) {
        wchar_t wc = 0;
        const size_t used = std::mbrtowc(&wc, p, left, &state);
        if (used == 0 || used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2))
            break;
        p += used;
        left -= used;
        const unsigned long code = static_cast<unsigned long>(static_cast<uint32_t>(wc));
        if (code < 0x20 || code > 0x7F)
            continue;
        if (forName && std::strchr("\"*/:<>?\\|", static_cast<int>(code)))
            continue;
        result += static_cast<char>(code);
    }
    return result;
}
