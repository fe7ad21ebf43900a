#ifndef CO_STDERR_REDIRECT_H
#define CO_STDERR_REDIRECT_H

// Scope object for silencing standard error. Where a platform needs it the
// constructor saves the descriptor and the destructor puts it back; on POSIX
// systems standard error is left untouched for the object's life.
class CoStderrRedirect {
public:
    CoStderrRedirect();
    ~CoStderrRedirect();

    CoStderrRedirect(const CoStderrRedirect&) = delete;
    CoStderrRedirect& operator=(const CoStderrRedirect&) = delete;

private:
    [[maybe_unused]] int savedStderr_; // the saved standard error; -1 when nothing was saved
};

#endif
