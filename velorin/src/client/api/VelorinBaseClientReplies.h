// The readers of the base service's replies, apart from the calls so that
// they can be tested and fuzzed on their own. Each returns false with the
// reason in error for a reply it refuses.
#ifndef VELORIN_BASE_CLIENT_REPLIES_H
#define VELORIN_BASE_CLIENT_REPLIES_H

#include "VelorinBaseClientAPI.h"

#include <string>
#include <vector>

namespace VelorinBaseClientReplies {

// The time-out of every call that has no time-out of its own (about 28 h).
const unsigned LONG_TIME_OUT_MS = 100000000;

// "QueryVersion": two decimal numbers; outputs untouched on failure.
bool version(const std::string& reply, int& major, int& minor, std::string& error);
// "TranslatePaths": paths separated by commas, at most one per source;
// out untouched on failure.
bool paths(const std::string& reply, unsigned sources, VelorinStrList& out, std::string& error);
// The translation tables: emptied first; a negative count, or one larger
// than the reply has bytes, fails.
bool groups(const std::string& reply, std::vector<VelorinPathTranslationGroup>& groups, std::string& error);
bool hostTranslations(const std::string& reply, std::vector<VelorinHostTranslation>& out, std::string& error);
bool osTypeTranslations(const std::string& reply, std::vector<VelorinOsTypeTranslation>& out, std::string& error);

// A translation table: the remote method that answers it and the reader of
// its reply.
template <class Record>
struct Table {
    const char* method;
    bool (*read)(const std::string& reply, std::vector<Record>& records, std::string& error);
};
inline const Table<VelorinPathTranslationGroup> GROUPS = {"GetTranslationGroups", groups};
inline const Table<VelorinHostTranslation> HOST_TRANSLATIONS = {"GetHostTranslations", hostTranslations};
inline const Table<VelorinOsTypeTranslation> OS_TYPE_TRANSLATIONS = {"GetOsTypeTranslations", osTypeTranslations};

} // namespace VelorinBaseClientReplies

#endif
