// Reading an open directory listing, shared by the directory walks.
#ifndef VELORIN_DIR_LISTING_H
#define VELORIN_DIR_LISTING_H

#include "CoException.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>

namespace Velorin {

// The next entry of the listing other than "." and "..", or null at its end.
// A listing cut short by an error is not a complete one: that throws.
inline struct dirent* nextDirEntry(DIR* listing)
{
    for (;;) {
        errno = 0;
        struct dirent* entry = ::readdir(listing);
        if (!entry) {
            if (errno != 0)
                CoException(__LINE__, __FILE__).fire(std::strerror(errno), 0);
            return nullptr;
        }
        const char* name = entry->d_name;
        if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))))
            return entry;
    }
}

} // namespace Velorin

#endif
