// The file monitor on Windows watches nothing: addPath refuses every path,
// so notifiers are never called (a changed configuration file is not read
// again while the process runs).
#include "CoFileMonitor.h"

namespace Velorin {

namespace {

class CoFileMonitorWin : public CoFileMonitorImp {
public:
    void stop() override {}
    void start() override {}
    bool addPath(const std::string&, CoFileMonitor::Notifier*) override { return false; }
    void removePath(const std::string&, CoFileMonitor::Notifier*) override {}
};

} // namespace

CoFileMonitorImp& CoFileMonitorImp::get()
{
    static CoFileMonitorWin monitor;
    return monitor;
}

} // namespace Velorin
