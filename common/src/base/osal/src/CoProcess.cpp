/*
 * Holds a process id in which 0 stands for the calling process, looked up at each request and so
 * still right after a fork.
 */
#include "CoProcess.h"

#include <unistd.h>

namespace Velorin {

CoProcess::CoProcess()
    : _processId(0)
{
}

CoProcess::CoProcess(pid_t id)
    : _processId(id)
{
}

CoProcess::~CoProcess()
{
}

pid_t CoProcess::getCurrentProcessId()
{
    return ::getpid();
}

pid_t CoProcess::getProcessId() const
{
    return _processId != 0 ? _processId : getCurrentProcessId();
}

bool CoProcess::getId(pid_t& id) const
{
    id = getProcessId();
    return id != 0;
}

} // namespace Velorin
