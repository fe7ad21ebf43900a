// Signal handlers installed with sigaction.
//
// A CoSignalHandler installs an action for one signal; destroying the object
// leaves the action in force. The extended form hands its handler the
// signal, the sender's process id, the error number and the signal code,
// through one dispatcher shared by all extended handlers.
// CoSignalHandler_SIGPIPE(nullptr) makes writes to a closed connection fail
// with an error instead of ending the process.
// CoSignalHandlerSafeGuard saves the dispositions of all signals and puts
// them back when it ends. The Windows build records the signal numbers and
// installs nothing (CoSignalHandler_WinNT.cpp).
#ifndef VELORIN_CO_SIGNAL_HANDLER_H
#define VELORIN_CO_SIGNAL_HANDLER_H

#include "CoExport.h"

#include <signal.h>

namespace Velorin {

class VELORIN_API CoSignalHandler {
public:
    typedef void (*Handler)(int sig);
    // (signal, sender's process id, error number, signal code)
    typedef void (*ExtendedHandler)(int sig, int pid, int err, int code);

#ifdef _WIN32
    // The record of one handler: on Windows only its signal number; nothing
    // is installed.
    class CallBack {
    public:
        explicit CallBack(int sig) : _sig(sig) {}
        void registerCallBack() {}

    protected:
        int _sig;
    };
#else
    // The record of one installed action.
    class CallBack {
    public:
        CallBack(int sig, const struct sigaction& action) : _sig(sig), _action(action) {}
        // Installs the action; a failure other than an interruption stops
        // the process.
        void registerCallBack();

    protected:
        int _sig;
        struct sigaction _action;
    };
#endif

    CoSignalHandler();
    // A null handler ignores the signal.
    CoSignalHandler(int sig, Handler handler);
    CoSignalHandler(int sig, ExtendedHandler handler);
    virtual ~CoSignalHandler();

    CoSignalHandler(const CoSignalHandler&) = delete;
    CoSignalHandler& operator=(const CoSignalHandler&) = delete;

private:
    CallBack* _callBack;
};

class VELORIN_API CoSignalHandler_SIGPIPE : public CoSignalHandler {
public:
    // nullptr ignores SIGPIPE.
    explicit CoSignalHandler_SIGPIPE(Handler handler);
    ~CoSignalHandler_SIGPIPE() override;
};

class CoSignalHandlerSafeGuard {
public:
    CoSignalHandlerSafeGuard();
    ~CoSignalHandlerSafeGuard();
    CoSignalHandlerSafeGuard(const CoSignalHandlerSafeGuard&) = delete;
    CoSignalHandlerSafeGuard& operator=(const CoSignalHandlerSafeGuard&) = delete;

    // True from the end of a guard's construction to the end of its
    // destruction.
    static bool initialized;
};

} // namespace Velorin

#endif
