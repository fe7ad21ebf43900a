/*
 * Accepts connections on a listening local socket, wraps each one in a new CoIoMsgQDescriptor and
 * passes it to handleConnection, whose result becomes the result of handleRead. The listening
 * descriptor comes from the constructor or from one later setDescriptor call, and until then
 * handleRead returns false.
 */
#include "CoIoMsgQServerHandler.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "CoAcceptErrors.h"
#include "CoMsg.h"
#include "macros.h"

namespace Velorin {

CoIoMsgQServerHandler::CoIoMsgQServerHandler(CoIoMsgQServerDescriptor* descriptor)
    : CoIoHandler(READ | EXCEPTION), _descriptor(descriptor) {}

CoIoMsgQServerHandler::~CoIoMsgQServerHandler() {}

void CoIoMsgQServerHandler::setDescriptor(CoIoMsgQServerDescriptor* descriptor) {
    KZ_DEV_ASSERT(_descriptor == NULL);
    _descriptor = descriptor;
}

std::string CoIoMsgQServerHandler::getPath() const {
    return _descriptor ? _descriptor->getPath() : std::string();
}

bool CoIoMsgQServerHandler::handleRead() {
    if (!_descriptor)
        return false;
    sockaddr_un peer;
    socklen_t peerLen = sizeof peer;
    int socket = ::accept(_descriptor->id(), reinterpret_cast<sockaddr*>(&peer), &peerLen);
    if (socket < 0) {
        // errno is copied first because building the log message may change it before
        // isPassingAcceptError looks at it.
        int err = errno;
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)("Can't accept client connection: %s.",
                                                                  strerror(err));
        return isPassingAcceptError(err);
    }
    return handleConnection(new CoIoMsgQDescriptor(socket));
}

}  // namespace Velorin
