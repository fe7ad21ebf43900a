// The I/O loop handler of a listening local socket: accepts each connection
// and hands it to the subclass.
#pragma once

#include <string>

#include "CoIoHandler.h"
#include "CoIoMsgQDescriptor.h"

namespace Velorin {

class CoIoMsgQServerHandler : public CoIoHandler {
public:
    // Serves the given descriptor (not owned; may be null and set later).
    explicit CoIoMsgQServerHandler(CoIoMsgQServerDescriptor* descriptor);

    const CoIoDescriptor* descriptor() const override { return _descriptor; }
    CoIoDescriptor* descriptor() override { return _descriptor; }

    // Accepts one connection. A failure that passes keeps the handler
    // listening; any other failure drops it.
    bool handleRead() override;

    ~CoIoMsgQServerHandler() override;

    // The subclass takes ownership of the accepted connection.
    virtual bool handleConnection(CoIoMsgQDescriptor* descriptor) = 0;

    // Only once, on a handler built without a descriptor.
    void setDescriptor(CoIoMsgQServerDescriptor* descriptor);
    // The served descriptor's path (empty without one).
    std::string getPath() const;

private:
    CoIoMsgQServerDescriptor* _descriptor;
};

}  // namespace Velorin
