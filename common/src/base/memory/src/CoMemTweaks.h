// The system allocator's setting made at load: with a runtime library newer
// than 2.11 the whole process allocates from a single arena.
#ifndef VELORIN_MEMORY_CO_MEM_TWEAKS_H
#define VELORIN_MEMORY_CO_MEM_TWEAKS_H

namespace Velorin {
namespace CoMemTweaks {

// Reads "major.minor" from the start of text; false when it does not parse.
bool parseVersion(const char* text, unsigned& major, unsigned& minor);

// Whether the allocator of that runtime version is limited to one arena.
bool limitsToOneArena(unsigned major, unsigned minor);

// Decides for the version text and sets the allocator options when the
// decision says so; returns the decision. A text that does not parse stops
// the process.
bool apply(const char* versionText);

// The version text of the runtime library in use (empty when unknown).
const char* runtimeVersion();

} // namespace CoMemTweaks
} // namespace Velorin

#endif
