// The Windows build of the signal handlers: each object records its signal
// number and installs nothing, so the system's default handling stays (an
// interrupt at the console ends the program). There is no broken-pipe
// signal: writes to a closed socket fail with an error.
#include "CoSignalHandler.h"

namespace Velorin {

namespace {

// The broken-pipe signal's number on the systems that have it.
const int BROKEN_PIPE_SIGNAL = 13;

} // namespace

CoSignalHandler::CoSignalHandler() : _callBack(nullptr) {}

CoSignalHandler::CoSignalHandler(int sig, Handler) : _callBack(new CallBack(sig)) {}

CoSignalHandler::CoSignalHandler(int sig, ExtendedHandler) : _callBack(new CallBack(sig)) {}

CoSignalHandler::~CoSignalHandler()
{
    delete _callBack;
}

CoSignalHandler_SIGPIPE::CoSignalHandler_SIGPIPE(Handler handler) : CoSignalHandler(BROKEN_PIPE_SIGNAL, handler) {}

CoSignalHandler_SIGPIPE::~CoSignalHandler_SIGPIPE() = default;

bool CoSignalHandlerSafeGuard::initialized = false;

CoSignalHandlerSafeGuard::CoSignalHandlerSafeGuard()
{
    initialized = true;
}

CoSignalHandlerSafeGuard::~CoSignalHandlerSafeGuard()
{
    initialized = false;
}

} // namespace Velorin
