// A router that writes to standard error. While it exists it is the current
// router; it sets the filter from the raw KZ_MSG_LEVEL (the error level when
// the variable is absent).
#ifndef VELORIN_LOGGERBASE_COSTDERRLOGGER_H
#define VELORIN_LOGGERBASE_COSTDERRLOGGER_H

#include "CoMsg.h"

namespace Velorin {

class CoStderrLogger : public CoMsg::Router {
public:
    CoStderrLogger();
    ~CoStderrLogger() override;
    void post(const CoMsg::Msg& msg) const override;

private:
    CoStderrLogger(const CoStderrLogger&) = delete;
    CoStderrLogger& operator=(const CoStderrLogger&) = delete;
};

} // namespace Velorin

#endif
