// The Linux form of a path is the path itself.
#include "CoFilePath.h"

namespace Velorin {

CoFilePath& CoFilePath::convertToNativePath()
{
    return *this;
}

} // namespace Velorin
