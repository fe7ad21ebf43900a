// Number output and the failure hook of the numeric range checks.
#pragma once

#include <ostream>

#include "floatUtil.inline"

// Write the value as plain decimal text: the stream's number base, sign and
// locale settings do not apply (width and fill do, as for text).
//
// These compete with std::ostream's own members for `os << value`, which the
// compiler then rejects as ambiguous; call them by name:
//   ::operator<<(os, value);
std::ostream& operator<<(std::ostream& os, const long& value);
std::ostream& operator<<(std::ostream& os, const unsigned long& value);
