// Splitting of the lists that tools read from files and options.
#ifndef VELORIN_TOOL_SPLIT_H
#define VELORIN_TOOL_SPLIT_H

#include <set>
#include <string>
#include <vector>

namespace VelorinTools {

// The lines of a path file: split at every '\n', empty pieces dropped (so
// consecutive newlines give no empty path), order kept. Nothing else is
// touched: a '\r' stays part of its line.
std::vector<std::string> splitPathLines(const std::string& text);

// Adds the names of a host list to names: names are separated by commas
// and blanks, empty names are dropped.
void addHostNames(const char* list, std::set<std::string>& names);

} // namespace VelorinTools

#endif
