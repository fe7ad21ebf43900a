// Local sockets do not exist on Windows: the descriptors stay closed and
// open() fails with "Not implemented".
#include "CoIoMsgQDescriptor.h"
#include "CoIoMsgQServerHandler.h"

namespace Velorin {

CoIoMsgQDescriptor::CoIoMsgQDescriptor()
{
}

// The number passed in is not stored, so an object built this way wraps nothing.
CoIoMsgQDescriptor::CoIoMsgQDescriptor(int)
{
}

CoIoMsgQDescriptor::~CoIoMsgQDescriptor()
{
}

bool CoIoMsgQDescriptor::open(const std::string&)
{
    // The text is a fixed string because no system call ran that could have left an error code to
    // report.
    setLastError(std::string("Not implemented"));
    return false;
}

void CoIoMsgQDescriptor::getSocketIP(std::string& ipAddress) const
{
    ipAddress = "127.0.0.1";
}

void CoIoMsgQDescriptor::getPeerIP(std::string& ipAddress) const
{
    ipAddress = "127.0.0.1";
}

void CoIoMsgQDescriptor::setIdAndOptions(int)
{
}

CoIoMsgQServerDescriptor::CoIoMsgQServerDescriptor(const std::string&, mode_t)
{
}

CoIoMsgQServerDescriptor::~CoIoMsgQServerDescriptor()
{
}

// It registers the same event mask as the POSIX handler, and a null descriptor is accepted.
CoIoMsgQServerHandler::CoIoMsgQServerHandler(CoIoMsgQServerDescriptor* descriptor)
    : CoIoHandler(READ | EXCEPTION), _descriptor(descriptor)
{
}

CoIoMsgQServerHandler::~CoIoMsgQServerHandler()
{
}

void CoIoMsgQServerHandler::setDescriptor(CoIoMsgQServerDescriptor* descriptor)
{
    _descriptor = descriptor;
}

std::string CoIoMsgQServerHandler::getPath() const
{
    // The null test matters because setDescriptor may not have been called yet.
    return _descriptor ? _descriptor->getPath() : std::string();
}

bool CoIoMsgQServerHandler::handleRead()
{
    // No connection can arrive, so handleConnection is not called from here.
    return false;
}

} // namespace Velorin
