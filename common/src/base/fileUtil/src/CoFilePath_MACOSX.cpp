// A macOS path is already in the native form: it is kept as it is.
#include "CoFilePath.h"

namespace Velorin {

CoFilePath& CoFilePath::convertToNativePath()
{
    return *this;
}

} // namespace Velorin
