/*
 * Each static call of the facade is passed to the one instance that CoFileMonitorImp::get()
 * returns. init() only calls get(), which builds the instance without starting it; watching begins
 * with start().
 */
#include "CoFileMonitor.h"

namespace Velorin {

CoFileMonitor::Event::Event(EventType type_, const std::string& path_)
    : type(type_), path(path_)
{
}

CoFileMonitor::Notifier::~Notifier()
{
}

CoFileMonitorImp::~CoFileMonitorImp()
{
}

void CoFileMonitor::init()
{
    CoFileMonitorImp::get();
}

void CoFileMonitor::start()
{
    CoFileMonitorImp::get().start();
}

void CoFileMonitor::stop()
{
    CoFileMonitorImp::get().stop();
}

bool CoFileMonitor::addPath(const std::string& path, Notifier* notifier)
{
    return CoFileMonitorImp::get().addPath(path, notifier);
}

void CoFileMonitor::removePath(const std::string& path, Notifier* notifier)
{
    CoFileMonitorImp::get().removePath(path, notifier);
}

} // namespace Velorin
