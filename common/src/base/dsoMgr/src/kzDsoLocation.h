#ifndef VELORIN_KZDSOLOCATION_H
#define VELORIN_KZDSOLOCATION_H

#include <string>

namespace Velorin {

// The platform half of KzDsoMgr::getDsoLocation: searches the libraries
// mapped into the process for one whose path contains `name` and stores the
// directory in `location` (the last match wins); false when none does.
bool findDsoLocation(const char* name, std::string& location);

} // namespace Velorin

#endif
