// Shared by the stand-in's sources: the call log and the failures on demand.
#ifndef MACSTANDIN_INTERNAL_H
#define MACSTANDIN_INTERNAL_H

#include <cstdint>
#include <string>

namespace MacStandin {
namespace detail {

// Logs one call; returns the error it must fail with, or 0.
int recordCall(const std::string& line);

// Reads a small /proc file whole; false when it cannot be read.
bool readProcFile(const std::string& path, std::string& text);
// The value of a "Key:   123 kB" line of /proc/meminfo, in bytes.
bool meminfoBytes(const std::string& text, const char* key, uint64_t& bytes);

} // namespace detail
} // namespace MacStandin

#endif
