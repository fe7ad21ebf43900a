/*
 * Reads and sets the process umask; initialMask holds the value from load until setCurrent
 * replaces it.
 */
#include "CoUmask.h"

#include <sys/stat.h>

namespace Velorin {

namespace {

unsigned int readMask()
{
    // umask can be read only by setting it, so a second call restores it.
    mode_t old = ::umask(0);
    if (old != 0)
        ::umask(old);
    return static_cast<unsigned int>(old);
}

unsigned int initialMask = readMask();

} // namespace

unsigned int CoUmask::getCurrent()
{
    return readMask();
}

unsigned int CoUmask::setCurrent(unsigned int mask)
{
    mode_t previous = ::umask(static_cast<mode_t>(mask));
    initialMask = mask;
    return static_cast<unsigned int>(previous);
}

unsigned int CoUmask::getInitial()
{
    return initialMask;
}

} // namespace Velorin
