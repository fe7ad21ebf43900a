// Runs a function when the scope ends, unless dismissed:
//   int fd = open(...);
//   Velorin::ScopeGuard<void> closeFd(close, fd);
//   ...                   // an early return or exception closes fd
//   closeFd.dismiss();    // keep it open
#pragma once

#include <functional>
#include <utility>

namespace Velorin {

template <typename T>
class ScopeGuard;

template <>
class ScopeGuard<void> {
public:
    explicit ScopeGuard(const std::function<void()>& leaveScopeFunc) : _leaveScopeFunc(leaveScopeFunc) {}

    // Binds a function of one argument and the argument.
    template <typename Func, typename Arg>
    ScopeGuard(Func func, Arg arg) : _leaveScopeFunc([func, arg]() { func(arg); })
    {
    }

    ~ScopeGuard()
    {
        if (_leaveScopeFunc) {
            _leaveScopeFunc();
            _leaveScopeFunc = nullptr;
        }
    }

    // Forget the function without calling it.
    void dismiss() { _leaveScopeFunc = nullptr; }

    // Call the function now; it is dropped also when it throws, so it never
    // runs twice.
    void execute()
    {
        std::function<void()> func;
        func.swap(_leaveScopeFunc);
        if (func)
            func();
    }

    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    std::function<void()> _leaveScopeFunc;
};

}  // namespace Velorin
