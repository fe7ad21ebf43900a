#include "CoStderrLogger.h"

#include "macros.h"
#include "osEnv.h"

namespace Velorin {

CoStderrLogger::CoStderrLogger() {
    KZ_ASSERT(&CoMsg::router() != this);
    CoMsg::setRouter(this);
    // Read afresh for every logger: present but empty or unknown means
    // nothing passes.
    const char* level = OsEnv::getVariable("KZ_MSG_LEVEL");
    CoMsg::setFilterLevel(level ? CoMsg::stringToLevel(level) : CoMsg::LEVEL_ERROR);
}

CoStderrLogger::~CoStderrLogger() {
    CoMsg::setRouter(nullptr);
}

void CoStderrLogger::post(const CoMsg::Msg& msg) const {
    if (msg.getLevel() <= CoMsg::filterLevel())
        Router::post(msg, stderr);
}

} // namespace Velorin
