// The system methods that every remote-call server offers on object 0:
// "_login" (the connection record, which must come first on a connection)
// and "_ping".
#ifndef VELORIN_RC_SYS_CALLS_H
#define VELORIN_RC_SYS_CALLS_H

#include "rcParam.h"

#include <string>

namespace Velorin {

class rcServerContext;
class rcMethod;

class rcSysCalls {
public:
    static const char* const CALL_LOGIN;
    static const char* const CALL_PING;

    // The parameters of "_login": one string, the record.
    static const rcParam::Info* loginParamList();

    // Registers "_ping" and "_login" with a server.
    static void registerSysCallHandler(rcServerContext& server);

private:
    rcSysCalls() = delete;

    static bool sysLogin(void* object, const rcMethod& method, rcParam::Array& params, rcParam& result);
};

} // namespace Velorin

#endif
