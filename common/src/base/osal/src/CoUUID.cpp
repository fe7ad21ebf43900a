#include "CoUUID.h"

#include <strings.h>

namespace Velorin {
namespace CoUUID {

int compare(const char* a, const char* b)
{
    return strcasecmp(a ? a : "", b ? b : "");
}

} // namespace CoUUID
} // namespace Velorin
