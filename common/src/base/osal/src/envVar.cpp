/*
 * Converts environment texts to typed values and back, and keeps the process-wide list of
 * registered variables. Formatting goes into buffers supplied by the caller and is cut to their
 * size. The registry holds bare pointers, so an entry must be removed before it is destroyed.
 * Entries are addressed by position: search returns positions, which getEnvVar and
 * getFieldValueAsStr accept. The dumps walk the same list in order.
 */
#include "envVar.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <new>

#include "osEnv.h"

namespace Velorin {

namespace EnvVarDetail {

// Anything but these three texts is true, the empty text included.
bool parseBool(const char* text) {
    // The comparison is exact, so "False" and "no" both count as true.
    return std::strcmp(text, "false") != 0 && std::strcmp(text, "FALSE") != 0 &&
           std::strcmp(text, "0") != 0;
}

// The leading decimal number, 0 when there is none; out-of-range numbers are
// held at the nearest end of the int range.
int parseInt(const char* text) {
    // Text after the number is ignored, so "12ms" gives 12. Where long has 64 bits, "3000000000"
    // is held at 2147483647.
    const long value = std::strtol(text, nullptr, 10);
    return static_cast<int>(std::max<long>(INT_MIN, std::min<long>(INT_MAX, value)));
}

float parseFloat(const char* text) {
    return static_cast<float>(std::strtod(text, nullptr));
}

// A null text is stored as an empty one, so the result is never null. strdup allocates with
// malloc, hence the matching free in freeText.
char* copyText(const char* text) {
    char* copy = strdup(text ? text : "");
    if (!copy)
        throw std::bad_alloc();
    return copy;
}

void freeText(const char* text) {
    std::free(const_cast<char*>(text));
}

void toText(bool value, char* buffer, int size) {
    toText(value ? "true" : "false", buffer, size);
}

void toText(int value, char* buffer, int size) {
    if (buffer && size > 0)
        std::snprintf(buffer, size, "%d", value);
}

// Three decimals are kept, so 0.12345 is written as 0.123 and does not read back unchanged.
void toText(float value, char* buffer, int size) {
    if (buffer && size > 0)
        std::snprintf(buffer, size, "%.3f", static_cast<double>(value));
}

void toText(const char* value, char* buffer, int size) {
    if (buffer && size > 0)
        std::snprintf(buffer, size, "%s", value ? value : "");
}

const char* lookup(const char* name) {
    return OsEnv::getVariable(name);
}

} // namespace EnvVarDetail

void BaseRegEnvVar::dynSetValue(bool) {
    KZ_ASSERT(0);
}

void BaseRegEnvVar::dynSetValue(int) {
    KZ_ASSERT(0);
}

void BaseRegEnvVar::dynSetValue(float) {
    KZ_ASSERT(0);
}

void BaseRegEnvVar::dynSetValue(std::string) {
    KZ_ASSERT(0);
}

EnvVarRegistryImp& EnvVarRegistryImp::getInstance() {
    // Never destroyed: registrations are removed by static destructors that
    // may run after this unit's own.
    static EnvVarRegistryImp* instance = new EnvVarRegistryImp;
    return *instance;
}

void EnvVarRegistryImp::add(BaseRegEnvVar* var) {
    _vars.push_back(var);
}

// Later entries move down by one, so positions obtained earlier may no longer fit after a removal.
// An unknown pointer is ignored.
void EnvVarRegistryImp::remove(BaseRegEnvVar* var) {
    auto it = std::find(_vars.begin(), _vars.end(), var);
    if (it != _vars.end())
        _vars.erase(it);
}

int EnvVarRegistryImp::getNumElements() const {
    return static_cast<int>(_vars.size());
}

BaseRegEnvVar* EnvVarRegistryImp::getEnvVar(int index) const {
    KZ_ASSERT(index < static_cast<int>(_vars.size()) && index >= 0);
    return _vars[index];
}

void EnvVarRegistryImp::getFieldValueAsStr(char* buffer, int field, int index) const {
    if (!buffer)
        return;
    const BaseRegEnvVar* var = getEnvVar(index);
    const int size = BaseEnvVar::MAX_STR_VALUE_LENGTH;
    switch (field) {
    case BaseEnvVar::EV_NAME:
        EnvVarDetail::toText(var->getName(), buffer, size);
        break;
    case BaseEnvVar::EV_VALUE:
        var->getValueAsStr(buffer, size);
        break;
    case BaseEnvVar::EV_DEF_VALUE:
        var->getDefaultValueAsStr(buffer, size);
        break;
    case BaseEnvVar::EV_FILE_NAME:
        EnvVarDetail::toText(var->getFileName().c_str(), buffer, size);
        break;
    default:
        KZ_ASSERT(0);
    }
}

static void toUpper(char* text) {
    for (; *text; ++text)
        *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

// A non-exact search finds the pattern anywhere in the field, ignoring case. A null or empty
// pattern finds nothing instead of everything.
std::vector<int> EnvVarRegistryImp::search(const char* pattern, int field, bool exactMatch) const {
    std::vector<int> found;
    if (!pattern || !*pattern)
        return found;
    std::string wanted(pattern);
    if (!exactMatch)
        toUpper(&wanted[0]);
    char text[BaseEnvVar::MAX_STR_VALUE_LENGTH];
    for (int i = 0; i < getNumElements(); ++i) {
        // The field arrives cut to 127 characters, so an exact pattern longer than that cannot
        // match.
        getFieldValueAsStr(text, field, i);
        if (exactMatch) {
            if (wanted == text)
                found.push_back(i);
        } else {
            toUpper(text);
            if (std::strstr(text, wanted.c_str()))
                found.push_back(i);
        }
    }
    return found;
}

void EnvVarRegistryImp::dump(std::ostream& os) const {
    for (const BaseRegEnvVar* var : _vars) {
        os << "\n";
        var->dump(os);
    }
}

void EnvVarRegistryImp::dumpHtml(std::ostream& os) const {
    os << "<html>\n<body>\n<table border=1>\n<tr>\n"
       << "<th colspan=3>Environnement Variables</th>\n"
       << "</tr>\n<tr>\n";
    for (const char* title : {"Name", "Value", "File"})
        os << "<td align=center><font size=+1>" << title << "</font></td>";
    os << "\n</tr>\n";
    // Values are cut to 127 characters in the table, while names and file names are written in
    // full.
    char value[BaseEnvVar::MAX_STR_VALUE_LENGTH];
    for (const BaseRegEnvVar* var : _vars) {
        var->getValueAsStr(value, sizeof value);
        os << "<tr>\n"
           << "<td align=left>" << var->getName() << "</td>"
           << "<td align=center>" << value << "</td>"
           << "<td align=left>" << var->getFileName() << "</td>\n"
           << "</tr>\n";
    }
    os << "</table>\n</body>\n</html>";
}

} // namespace Velorin
