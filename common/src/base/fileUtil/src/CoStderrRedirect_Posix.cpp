/*
 * Leaves standard error alone; savedStderr_ stays -1 because nothing is saved.
 */
#include "CoStderrRedirect.h"

CoStderrRedirect::CoStderrRedirect()
    : savedStderr_(-1)
{
}

CoStderrRedirect::~CoStderrRedirect()
{
}
